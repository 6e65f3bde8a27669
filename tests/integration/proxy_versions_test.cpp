// The real program's proxy against resources that change, bodies that lose
// their header block, disks that fill, and upstreams that answer oddly or
// not at all: every reply is a prefix of one version of the resource under
// that version's header, an entry on disk is one version, and no reply
// depends on another client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <random>
#include <thread>

#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/proxy_program.h"
#include "support/upstream_servers.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The program's own waits and limits, and its replays paced at about 8 MiB/s.
const std::map<std::string, std::string> kRealClock = {{"STREMORA_TIME_SCALE", "1"}};

// Ends a program started on the real clock at once: its orderly shutdown
// takes seconds there and is not what these tests look at.
void Kill(const ProxyProgram& proxy) { ::kill(proxy.pid(), SIGKILL); }

// The proxy's answer when it has nothing to serve.
const std::string kNoInternet =
    "HTTP/1.1 404 Not Found\nServer: localhost\nContent-Type: text/html\nContent-Length: 23\n"
    "Date: Wed, 23 Apr 2008 23:44:04 GMT\n\nNo Internet Connection!\n";

// A client reading its reply on a thread of its own; how much has arrived
// can be watched while it reads.
class Client {
 public:
  Client(int port, const std::string& target) {
    reply_ = std::async(std::launch::async, [this, port, request = GetRequest(target)] {
      std::string reply;
      const int fd = Connect(port);
      if (fd < 0) return reply;
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      timeval limit{60, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[65536];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<size_t>(n));
        received_ = reply.size();
      }
      ::close(fd);
      return reply;
    });
  }
  size_t received() const { return received_; }
  std::string Reply() { return reply_.get(); }

 private:
  std::atomic<size_t> received_{0};
  std::future<std::string> reply_;
};

// A header's value in a header block ("" when absent).
std::string HeaderValue(const std::string& head, const std::string& name) {
  const size_t at = head.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 3;
  return head.substr(start, head.find_first_of("\r\n", start) - start);
}

// The version a header block's Last-Modified names, or -1.
int VersionNamedBy(const std::string& head) {
  const std::string date = HeaderValue(head, "Last-Modified");
  for (int v = 0; v < 24; ++v)
    if (date == VersionLastModified(v)) return v;
  return -1;
}

// The header block names one of the versions, and the body is a prefix
// (possibly the whole) of that version.
testing::AssertionResult OneVersion(const std::string& head, std::string_view body,
                                    const std::vector<std::string>& versions) {
  const int v = VersionNamedBy(head);
  if (v < 0 || static_cast<size_t>(v) >= versions.size())
    return testing::AssertionFailure() << "a header naming no version: " << head;
  const std::string& version = versions[static_cast<size_t>(v)];
  if (body.size() > version.size() || body != std::string_view(version).substr(0, body.size())) {
    size_t differs = 0;
    while (differs < body.size() && differs < version.size() && body[differs] == version[differs]) ++differs;
    return testing::AssertionFailure() << body.size() << " bytes under version " << v << "'s header leave it at byte "
                                       << differs;
  }
  return testing::AssertionSuccess() << body.size() << " bytes of version " << v;
}

testing::AssertionResult ReplyIsOneVersion(const std::string& reply, const std::vector<std::string>& versions) {
  return OneVersion(HeadOf(reply), BodyView(reply), versions);
}

testing::AssertionResult EntryIsOneVersion(const ProxyProgram& proxy, const std::string& target,
                                           const std::vector<std::string>& versions) {
  if (!fs::exists(proxy.EntryFile(target, ".dat"))) return testing::AssertionFailure() << "no .dat";
  return OneVersion(ReadFile(proxy.EntryFile(target, ".head")), ReadFile(proxy.EntryFile(target, ".dat")), versions);
}

std::string VersionTarget(const FaultServer& upstream, const std::string& name, size_t part, size_t length) {
  return upstream.Target("version/" + name + "/" + std::to_string(part) + "/" + std::to_string(length));
}

// Caches the first part of a /version resource (all that its first GET
// sends): a client takes it and leaves, which ends the download. Returns
// what the client got.
std::string CacheFirstPart(const ProxyProgram& proxy, const FaultServer& upstream, const std::string& target,
                           size_t part) {
  std::string reply;
  const int fd = Connect(proxy.port());
  const std::string request = GetRequest(target);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[65536];
  for (ssize_t n; BodyView(reply).size() < part && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  WaitUntil([&] { return upstream.OpenConnections() == 0; }, 20s);
  return reply;
}

// A reply that has begun with one version goes on with it or ends short,
// whatever another request brings in meanwhile; the entry on disk stays
// one version throughout.
TEST(ProxyVersions, AReplyThatMeetsANewVersionDoesNotSpliceIt) {
  FaultServer upstream;
  ProxyProgram proxy("lan", "", kRealClock);
  constexpr size_t kLength = 32 << 20, kCut = 16 << 20;  // the cached half replays for about 2 s
  const std::string target = VersionTarget(upstream, "meet", kCut, kLength);
  const std::vector<std::string> versions = {VersionBody(0, kLength), VersionBody(1, kLength)};
  const std::string seed = CacheFirstPart(proxy, upstream, target, kCut);
  ASSERT_TRUE(ReplyIsOneVersion(seed, versions));
  ASSERT_EQ(BodyView(seed).size(), kCut);

  Client a(proxy.port(), target);
  ASSERT_TRUE(WaitUntil([&] { return a.received() > 0; }, 20s));  // revalidated, replaying
  const auto replaying = std::chrono::steady_clock::now();
  upstream.SetVersion("meet", 1);
  std::this_thread::sleep_until(replaying + 1100ms);  // past the revalidation that A's request shares
  ASSERT_LT(a.received(), kCut) << "the replay ended before the new version came";
  Client b(proxy.port(), target);
  std::list<Client> others;
  std::mt19937 random(7);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
    others.emplace_back(proxy.port(), target);
  }

  const std::string first = a.Reply(), second = b.Reply();
  EXPECT_TRUE(ReplyIsOneVersion(first, versions));
  EXPECT_EQ(VersionNamedBy(HeadOf(first)), 0);
  EXPECT_GE(BodyView(first).size(), kCut) << "the cached part at least";
  EXPECT_EQ(VersionNamedBy(HeadOf(second)), 1);
  EXPECT_TRUE(BodyView(second) == versions[1]) << BodyView(second).size() << " bytes";
  for (Client& other : others) EXPECT_TRUE(ReplyIsOneVersion(other.Reply(), versions));
  EXPECT_TRUE(WaitUntil([&] { return upstream.OpenConnections() == 0; }, 20s));
  EXPECT_TRUE(EntryIsOneVersion(proxy, target, versions));
  Kill(proxy);
}

// A stored body whose header block is gone is no entry: a seek and a plain
// request after it never resume it under another version's header.
TEST(ProxyVersions, ABodyWithoutItsHeaderBlockIsDiscarded) {
  FaultServer upstream;
  ProxyProgram proxy;
  constexpr size_t kLength = 1 << 20, kCut = kLength / 2;
  const std::string target = VersionTarget(upstream, "headless", kCut, kLength);
  const std::vector<std::string> versions = {VersionBody(0, kLength), VersionBody(1, kLength)};
  ASSERT_EQ(BodyView(CacheFirstPart(proxy, upstream, target, kCut)).size(), kCut);
  ASSERT_TRUE(fs::remove(proxy.EntryFile(target, ".head")));
  upstream.SetVersion("headless", 1);

  // Not a movie: the seek falls back to the whole resource.
  EXPECT_TRUE(ReplyIsOneVersion(proxy.Get(target + "?start=1"), versions));
  const std::string reply = proxy.Get(target);
  EXPECT_TRUE(ReplyIsOneVersion(reply, versions));
  EXPECT_TRUE(BodyView(reply) == versions[1]) << BodyView(reply).size() << " bytes";
  EXPECT_TRUE(EntryIsOneVersion(proxy, target, versions));
}

// A stored header block edited on disk (cut, garbage, or hundreds of
// megabytes) is never sent, offline or online, nor read whole: the entry
// counts as missing and its files go; online it is downloaded anew.
TEST(ProxyVersions, ADamagedHeaderBlockIsAMissingEntry) {
  Nginx nginx;
  const std::string body = RandomBytes(300000, 31);
  WriteFile(nginx.docroot() / "expires/damaged.flv", body);
  const std::string target = nginx.Target("expires/damaged.flv");
  ProxyProgram proxy;
  const fs::path head = proxy.EntryFile(target, ".head");
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const Damage damages[] = {
      {"cut", [&] { WriteFile(head, ReadFile(head).substr(0, 40)); }},
      {"garbage", [&] { WriteFile(head, body.substr(0, 500)); }},
      {"huge", [&] { fs::resize_file(head, 300u << 20); }},
  };
  for (const Damage& d : damages) {
    ASSERT_TRUE(BodyView(proxy.Get(target)) == body) << d.name;
    d.apply();
    proxy.Restart("none");
    EXPECT_EQ(proxy.Get(target), kNoInternet) << d.name;
    EXPECT_FALSE(fs::exists(head)) << d.name;
    EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".dat"))) << d.name;
    EXPECT_LT(proxy.Status("VmHWM"), 200 * 1024) << d.name << ": kB";
    EXPECT_EQ(Count(proxy.Stderr(), "] HEAD DISCARDED ["), 1u) << d.name << proxy.Stderr();
    proxy.Restart("lan");
  }
  const std::string reply = proxy.Get(target);
  EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0);
  EXPECT_TRUE(BodyView(reply) == body);
}

// The cache folder on a file system of its own, 1 MB small; unmounted at the end.
class TinyCache {
 public:
  explicit TinyCache(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TinyCache() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A 200 reply under the fault server's header with the whole body.
bool WholeUnderItsHeader(const std::string& reply, const std::string& body) {
  return reply.compare(0, 12, "HTTP/1.1 200") == 0 &&
         HeaderValue(HeadOf(reply), "Last-Modified") == VersionLastModified(0) && BodyView(reply) == body;
}

// Clients that follow a download the disk cannot hold are served to the
// end all the same, and nothing of it stays in the cache.
TEST(ProxyVersions, FollowersOfADownloadOnAFullDiskGetTheWholeBody) {
  FaultServer upstream;
  ProxyProgram proxy;
  TinyCache cache(proxy.Folder() / "data/cache");
  if (!cache.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  constexpr size_t kLength = 3 << 20;  // a second on the way
  const std::string target = upstream.Target("trickle/" + std::to_string(kLength));
  const std::string file = FaultBody(kLength);

  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(std::async(std::launch::async, [&] { return proxy.Get(target); }));
  std::vector<size_t> shortOnes;
  for (auto& c : clients) {
    const std::string reply = c.get();
    if (!WholeUnderItsHeader(reply, file)) shortOnes.push_back(BodyView(reply).size());
  }
  EXPECT_TRUE(shortOnes.empty()) << shortOnes.size() << " of 20 replies fall short, the first with "
                              << (shortOnes.empty() ? 0 : shortOnes[0]) << " bytes";
  EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".dat")));
  EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".head")));
}

// Interim responses (103 Early Hints, 100 Continue) come before the
// response proper: they are neither forwarded nor stored, for the client of
// the download and for those that follow it.
TEST(ProxyVersions, InterimResponsesAreNeitherForwardedNorStored) {
  FaultServer upstream;
  ProxyProgram proxy;
  constexpr size_t kLength = 2 << 20;  // half a second on the way
  const std::string file = FaultBody(kLength);
  for (const std::string code : {"103", "100"}) {
    const std::string target = upstream.Target("interim/" + code + "/" + std::to_string(kLength));
    Client first(proxy.port(), target);
    ASSERT_TRUE(WaitUntil([&] { return first.received() > 0; }, 20s)) << code;
    std::list<Client> followers;
    for (int i = 0; i < 40; ++i) followers.emplace_back(proxy.port(), target);
    std::vector<std::string> wrong;
    for (Client& client : followers) {
      const std::string reply = client.Reply();
      if (!WholeUnderItsHeader(reply, file)) wrong.push_back(reply.substr(0, 40));
    }
    const std::string reply = first.Reply();
    EXPECT_TRUE(WholeUnderItsHeader(reply, file)) << code << ": " << reply.substr(0, 200);
    EXPECT_TRUE(wrong.empty()) << code << ": " << wrong.size() << " of 40 followers get another reply, such as "
                               << (wrong.empty() ? "" : wrong[0]);
    const std::string head = ReadFile(proxy.EntryFile(target, ".head"));
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << code;
    EXPECT_EQ(head.find("HTTP/1.1 1"), std::string::npos) << code << ": " << head;
  }
}

// The body after a header block that ends in CR LF CR LF or in LF LF.
std::string_view BodyAfterAnyHead(const std::string& reply) {
  const size_t crlf = reply.find("\r\n\r\n"), lf = reply.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return {};
  if (crlf < lf) return std::string_view(reply).substr(crlf + 4);
  return std::string_view(reply).substr(lf + 2);
}

// A header block whose lines end in LF alone is understood like one in
// CR LF: the fresh entry is replayed without asking the upstream again.
TEST(ProxyVersions, ABareLfHeaderBlockIsCachedLikeAnyOther) {
  FaultServer upstream;
  ProxyProgram proxy;
  constexpr size_t kLength = 3000000;
  const std::string target = upstream.Target("barelf/" + std::to_string(kLength));
  const std::string file = FaultBody(kLength);
  for (int i = 0; i < 2; ++i) {
    const std::string reply = proxy.Get(target);
    EXPECT_TRUE(BodyAfterAnyHead(reply) == file) << i << ": " << BodyAfterAnyHead(reply).size() << " bytes";
  }
  EXPECT_EQ(Count(proxy.DebugLog(), "USE CACHE"), 1u) << proxy.DebugLog();
  EXPECT_EQ(Count(upstream.Requests(), "GET /barelf/"), 1u) << upstream.Requests();
}

// An upstream that cannot be reached, or whose answer cannot be taken,
// gets the reply the player knows for "nothing to play", and leaves no entry.
TEST(ProxyVersions, UpstreamFailuresLeaveNoEntryAndGetTheNoInternetReply) {
  FaultServer upstream;
  ProxyProgram proxy;
  const std::string targets[] = {
      "127.0.0.1:" + std::to_string(FreePort()) + "/refused.flv",  // nobody listens there
      upstream.Target("negative/3000"),                             // Content-Length -3000
      upstream.Target("hugehead/3000"),                             // a header block of over 2 MB
  };
  for (const std::string& target : targets) {
    const std::string reply = proxy.Get(target);
    EXPECT_TRUE(reply == kNoInternet) << target << ":\n" << reply.substr(0, 400);
    EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".dat"))) << target;
    EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".head"))) << target;
  }
}

// A first client that takes nothing of its reply keeps nobody else from
// the resource: the clients after it are served in full meanwhile.
TEST(ProxyVersions, AFirstClientThatDoesNotReadHoldsUpNobody) {
  Nginx nginx;
  const std::string file = RandomBytes(48 << 20, 31);
  WriteFile(nginx.docroot() / "media/big.flv", file);
  ProxyProgram proxy("lan", "", kRealClock);  // the send stall limit is a minute
  const std::string target = nginx.Target("media/big.flv");

  const int idle = Connect(proxy.port());
  const std::string request = GetRequest(target);
  ::send(idle, request.data(), request.size(), MSG_NOSIGNAL);
  const fs::path head = proxy.EntryFile(target, ".head");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(head) && fs::file_size(head) > 0; }, 20s));

  std::vector<std::future<std::string>> followers;
  for (int i = 0; i < 5; ++i)
    followers.push_back(std::async(std::launch::async, [&] { return Exchange(proxy.port(), request, 20s); }));
  for (auto& f : followers) {
    const std::string reply = f.get();
    EXPECT_TRUE(BodyView(reply) == file) << BodyView(reply).size() << " bytes within 20 s";
  }
  ::close(idle);
  Kill(proxy);
}

}  // namespace
