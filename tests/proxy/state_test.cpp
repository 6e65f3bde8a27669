#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/config_keys.h"
#include "proxy/state/proxy_state.h"
#include "support/temp_dir.h"
#include "net/connectivity.h"

namespace proxy {

namespace {

struct ProxyCase {
  const char* setting;
  const char* proxy;
  bool enabled;
};

TEST(LoadUpstreamProxy, Forms) {
  const ProxyCase cases[] = {
      {"proxyhost:3128", "proxyhost:3128", true},
      {"http=proxyhost:3128;ftp=other:21", "proxyhost:3128", true},
      {"ftp=other:21", "", false},
      {"http=", "", false},
      {"", "", false},
      {"HTTP=proxyhost:3128", "", false},
  };
  for (const ProxyCase& c : cases) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    testsupport::WriteFile(kConfigFile, std::string("[CONFIG]\nProxy=") + c.setting + "\n");
    UpstreamProxy.clear();
    UpstreamProxyEnabled = false;
    LoadUpstreamProxy();
    EXPECT_EQ(UpstreamProxy, c.proxy) << c.setting;
    EXPECT_EQ(IsUpstreamProxyEnabled(), c.enabled) << c.setting;
    EXPECT_EQ(GetLocalProxyHost(), c.enabled ? "127.0.0.1" : "Localhost");
  }
}

struct ConnectionCase {
  const char* state;
  bool online;
  const char* text;
};

TEST(DescribeConnection, States) {
  const ConnectionCase cases[] = {
      {"lan", true,
       "Internet connection is present.\r\nLocal system uses a local area network to connect to the Internet.\r\n"},
      {"none", false, "No Internet connection.\r\n"},
      {"lan,modem", false,
       "Internet connection is present.\r\nLocal system uses a local area network to connect to the Internet.\r\n"
       "Local system uses a modem to connect to the Internet.\r\n"},
      {"proxy", false, "Internet connection is present.\r\nLocal system uses a proxy server to connect to the Internet.\r\n"},
      {"lan,ras,offline", true,
       "Internet connection is present.\r\nLocal system uses a local area network to connect to the Internet.\r\n"
       "Local system is in offline mode.\r\nLocal system has RAS installed.\r\n"},
  };
  for (const ConnectionCase& c : cases) {
    ::setenv("STREMORA_NET_STATE", c.state, 1);
    std::string text = "old";
    EXPECT_EQ(DescribeConnection(text), c.online) << c.state;
    EXPECT_EQ(text, c.text) << c.state;
  }
  ::unsetenv("STREMORA_NET_STATE");
}

}  // namespace

}  // namespace proxy
