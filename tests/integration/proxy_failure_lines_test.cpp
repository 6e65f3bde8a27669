// The real program tells each failure on standard error, one line with its
// reason, and stays quiet while requests succeed.
#include <gtest/gtest.h>

#include "support/net.h"
#include "support/nginx.h"
#include "support/proxy_program.h"

using namespace testsupport;

namespace {

TEST(ProxyFailureLines, ARefusedConnectionIsToldAndASuccessIsNot) {
  Nginx nginx;
  WriteFile(nginx.docroot() / "media/ok.flv", RandomBytes(5000, 7));
  ProxyProgram proxy;
  const std::string before = proxy.Stderr();

  const std::string target = nginx.Target("media/ok.flv");
  ASSERT_NE(proxy.Get(target).find("200 OK"), std::string::npos);
  proxy.Get(target);  // replayed after a revalidation
  EXPECT_EQ(proxy.Stderr(), before);

  const int port = FreePort();
  const std::string refused = "127.0.0.1:" + std::to_string(port) + "/x.flv";
  EXPECT_NE(proxy.Get(refused).find("No Internet Connection!"), std::string::npos);
  const std::string line = "[" + proxy.Hash(refused) + "] TRANSFER FAILED [http://" + refused + "] FullDownload: ";
  const std::string err = proxy.Stderr().substr(before.size());
  const size_t at = err.find("stremora: " + line);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string told = err.substr(at, err.find('\n', at) - at);
  EXPECT_NE(told.find("port " + std::to_string(port)), std::string::npos) << told;  // libcurl's own text
  EXPECT_NE(told.find("(curl 7, status 0)"), std::string::npos) << told;
  EXPECT_NE(proxy.DebugLog().find(line), std::string::npos);
}

}  // namespace
