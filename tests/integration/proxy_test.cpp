// The real program's proxy against a real nginx (and a deliberately faulty
// upstream), over real sockets, with the cache on disk.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "support/net.h"
#include "support/nginx.h"
#include "support/proxy_program.h"
#include "support/trace_file.h"
#include "support/upstream_servers.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A response without its Date line, which differs from one second to the next.
std::string WithoutDate(const std::string& response) {
  std::string head = HeadOf(response);
  size_t date = head.find("\r\nDate: ");
  // The search for the line's end starts two characters in, past the CR LF that opens the match.
  // The erased piece is thus that CR LF and the Date text, and the CR LF after the date now ends
  // the line before it. A response without a Date stays as it is.
  if (date != std::string::npos) head.erase(date, head.find("\r\n", date + 2) - date);
  return head + BodyOf(response);
}


// Googletest builds a new fixture for each test, so every test here has an Nginx object of its
// own. The exact request counts and the files put under its docroot rely on that. Tests that need
// no nginx are plain TESTs further down.
class ProxyTest : public ::testing::Test {
 protected:
  Nginx nginx_;
};

TEST_F(ProxyTest, FirstRequestIsForwardedByteForByteAndCached) {
  const std::string file = RandomBytes(300 * 1024, 1);
  WriteFile(nginx_.docroot() / "media/a.flv", file);
  ProxyProgram proxy;
  const std::string target = nginx_.Target("media/a.flv");

  // The proxy is asked while its cache is still empty, so this reply comes from a download and not
  // from a replay. The second request goes straight to nginx's port and serves as the reference.
  std::string response = proxy.Get(target);
  // nginx's answer to a plain request, but for its Date, arrives unchanged.
  std::string direct = Exchange(nginx_.port(), "GET /media/a.flv HTTP/1.1\r\nHost: localhost\r\n\r\n", 3s);
  EXPECT_EQ(WithoutDate(response), WithoutDate(direct));

  // An entry is split over files: .dat holds the body alone and .head the header block. The stored
  // block is compared with the proxy's own reply, Date included, because the direct answer may
  // carry a later second.
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), file);
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".head")), HeadOf(response));
  std::string info = ReadFile(proxy.EntryFile(target, ".txt"));
  const std::string hash = proxy.Hash(target);
  EXPECT_EQ(info.substr(0, info.find("TIME ")),
            "URL  [" + target + "]\r\nPATH [" + (proxy.Folder() / "data/cache" / (hash + ".dat")).string() +
                "]\r\nHASH [" + hash + "]\r\n");
  EXPECT_NE(proxy.DebugLog().find("[" + hash + "] NEW FILE   [http://" + target + "]\r\n"), std::string::npos);
  EXPECT_GE(proxy.TraceCount("Command 1084", 1), 1u);
}

TEST_F(ProxyTest, FreshEntryIsReplayedWithoutAskingTheUpstream) {
  const std::string file = RandomBytes(1000, 2);
  WriteFile(nginx_.docroot() / "expires/v.flv", file);
  ProxyProgram proxy;
  const std::string target = nginx_.Target("expires/v.flv");

  std::string first = proxy.Get(target);
  std::string second = proxy.Get(target);
  // The replies are compared whole, Date included: a replay sends the stored header block, so even
  // the date is that of the first reply.
  EXPECT_EQ(second, first);
  // This count takes in HEAD requests as well, so 1 also rules out a revalidation.
  EXPECT_EQ(nginx_.RequestsFor("expires/v.flv"), 1);
  std::string log = proxy.DebugLog();
  std::string use = "[" + proxy.Hash(target) + "] USE CACHE  [http://" + target + "] ";
  size_t at = log.find(use);
  ASSERT_NE(at, std::string::npos) << log;
  // The log is cut down to the one USE CACHE line, so that the number and the Rsm field below
  // cannot come from another request's line.
  std::string line = log.substr(at, log.find("\r\n", at) - at);
  // The number starts five characters on, after "GMT [", and stoi stops at the first character
  // that is not a digit.
  int expiresIn = std::stoi(line.substr(line.find("GMT [") + 5));
  EXPECT_GT(expiresIn, 3500);
  EXPECT_NE(line.find("] Rsm=0 "), std::string::npos) << line;
}

TEST_F(ProxyTest, RevalidationReplaysUnchangedAndRefetchesChangedEntries) {
  const fs::path path = nginx_.docroot() / "media/r.flv";
  WriteFile(path, RandomBytes(5000, 3));
  // The time is kept because both later rewrites are dated relative to it. nginx takes
  // Last-Modified from the file's time in whole seconds, so a quick rewrite alone might leave the
  // header unchanged.
  const auto originalTime = fs::last_write_time(path);
  ProxyProgram proxy;
  const std::string target = nginx_.Target("media/r.flv");
  const std::string hash = proxy.Hash(target);

  std::string first = proxy.Get(target);
  EXPECT_EQ(WithoutDate(proxy.Get(target)), WithoutDate(first));  // HEAD, then replay
  // One GET for the download and one HEAD for the check; the single NEW FILE shows that the second
  // request did not download again.
  EXPECT_EQ(nginx_.RequestsFor("media/r.flv"), 2);
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), 1u);

  // A different Last-Modified: MODIFIED, a new .head, a new download.
  const std::string changed = RandomBytes(5000, 4);
  WriteFile(path, changed);
  // The time is set after the write, which would otherwise replace it with the current time. The
  // body is again 5000 bytes long, so its length gives no hint of the change.
  fs::last_write_time(path, originalTime + 1h);
  std::string third = proxy.Get(target);
  EXPECT_EQ(BodyOf(third), changed);
  EXPECT_NE(proxy.DebugLog().find("[" + hash + "] MODIFIED 200 [http://" + target + "][5000]["), std::string::npos)
      << proxy.DebugLog();
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), 2u);
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), changed);

  // Same Last-Modified, different length: a new download without MODIFIED.
  const std::string longer = RandomBytes(6000, 5);
  WriteFile(path, longer);
  // The same hour is added as before, so the date matches the stored one and only the length, 6000
  // against 5000, tells the versions apart.
  fs::last_write_time(path, originalTime + 1h);
  EXPECT_EQ(BodyOf(proxy.Get(target)), longer);
  // The counters run over the whole log: MODIFIED stays at the one from the dated change, while
  // NEW FILE has risen with each of the three downloads.
  EXPECT_EQ(Count(proxy.DebugLog(), "MODIFIED"), 1u);
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), 3u);
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), longer);
  // The probes' header blocks stay inside the program.
  EXPECT_EQ(proxy.Stdout().find("HTTP/1.1"), std::string::npos) << proxy.Stdout();
}

TEST_F(ProxyTest, LockMarkerPinsAValidEntry) {
  WriteFile(nginx_.docroot() / "media/p.flv", RandomBytes(100, 6));
  ProxyProgram proxy;
  const std::string target = nginx_.Target("media/p.flv");
  std::string first = proxy.Get(target);
  // An empty file next to the entry is enough as a marker. It must come after the first request,
  // which creates the entry. Without it a file under media/ is revalidated with a HEAD, as the
  // test above shows; with it the count stays at 1 and the log line begins with a star.
  WriteFile(proxy.EntryFile(target, ".txt.lock"), "");
  EXPECT_EQ(proxy.Get(target), first);
  EXPECT_EQ(nginx_.RequestsFor("media/p.flv"), 1);
  EXPECT_NE(proxy.DebugLog().find("*[" + proxy.Hash(target) + "] USE CACHE"), std::string::npos);
}

// The upstream cuts the download: the same reply goes on with the rest,
// asked for with the version's date, and the entry ends whole.
TEST(ProxyResume, UpstreamCutIsResumedWithinTheReply) {
  FaultServer upstream;
  ProxyProgram proxy;
  const std::string target = upstream.Target("cut/400/1000");
  const std::string hash = proxy.Hash(target);
  const std::string body = FaultBody(1000);

  std::string first = proxy.Get(target);
  // Two upstream requests feed this reply, yet the client sees a single header block, the one that
  // is stored.
  EXPECT_EQ(HeadOf(first), ReadFile(proxy.EntryFile(target, ".head")));
  EXPECT_EQ(BodyOf(first), body);
  EXPECT_NE(proxy.DebugLog().find("[" + hash + "] RESUMING   [http://" + target + "] Pos[400/1000] \r\n"),
            std::string::npos)
      << proxy.DebugLog();
  // The first 400 bytes are offsets 0 to 399, so the range begins at 400, the first byte that is
  // missing.
  EXPECT_NE(upstream.Requests().find("GET /cut/400/1000 bytes=400- Wed, 01 Jan 2003 00:00:00 GMT"),
            std::string::npos)
      << upstream.Requests();
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), body);
}

// A partial entry (its header announces more than its body holds) is
// replayed offline as far as it goes, and resumed online.
TEST(ProxyResume, PartialEntryIsReplayedOfflineAndResumedOnline) {
  FaultServer upstream;
  ProxyProgram proxy;
  const std::string target = upstream.Target("cut/400/1000");
  proxy.Get(target);
  // The entry is whole after the first request. Cutting only its .dat leaves a .head that still
  // announces 1000 bytes, which is what makes the entry partial.
  fs::resize_file(proxy.EntryFile(target, ".dat"), 400);
  proxy.Restart("none");
  std::string offline = proxy.Get(target);
  EXPECT_EQ(HeadOf(offline), ReadFile(proxy.EntryFile(target, ".head")));
  // The reply ends 600 bytes short of what its header announces. FaultBody(400) serves as the
  // expected text because it equals the first 400 bytes of FaultBody(1000).
  EXPECT_EQ(BodyOf(offline), FaultBody(400));
  EXPECT_EQ(proxy.DebugLog().find("RESUMING"), std::string::npos);
  EXPECT_GE(proxy.TraceCount("Command 1083", 1), 1u);
  // The offline replay must leave the partial body as it was, since the online request below
  // continues from byte 400.
  EXPECT_EQ(fs::file_size(proxy.EntryFile(target, ".dat")), 400u);

  proxy.Restart("lan");
  EXPECT_EQ(BodyOf(proxy.Get(target)), FaultBody(1000));
  EXPECT_NE(proxy.DebugLog().find("Pos[400/1000]"), std::string::npos) << proxy.DebugLog();
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), FaultBody(1000));
}

// The client leaves mid-download: the cache keeps what it had, and the next
// request resumes from there.
TEST_F(ProxyTest, ClientGoneMidDownloadIsResumedByTheNextRequest) {
  // By the rate given in the burst test below, 256 KB a second, this file takes about four
  // seconds, so a client that leaves after 1.5 seconds leaves in the middle.
  const std::string file = RandomBytes(1024 * 1024, 7);
  WriteFile(nginx_.docroot() / "slow/big.flv", file);
  ProxyProgram proxy;
  const std::string target = nginx_.Target("slow/big.flv");

  std::string partial = Exchange(proxy.port(), GetRequest(target), 1500ms);  // then hang up
  // Without this the client might have left before any of the body came, and there would be
  // nothing to resume.
  ASSERT_GT(partial.size(), 1000u);
  // The proxy notices at its next send; the download ends once its last
  // reader has gone, and the entry's body stops growing.
  ASSERT_NE(WaitForText(proxy.EntryFile(target, ".txt"), "- SOCKET CLOSED", 0, 30s), std::string::npos)
      << proxy.DebugLog();
  auto cached = fs::file_size(proxy.EntryFile(target, ".dat"));
  // The size must be the same ten times in a row, 100 ms apart; any growth sets the count back to
  // zero. A single equal reading could just be a pause in the slow download.
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(100ms);
    const auto now = fs::file_size(proxy.EntryFile(target, ".dat"));
    still = now == cached ? still + 1 : 0;
    cached = now;
  }
  // A complete body would need no resuming, and the check of the resume position below would have
  // nothing to find.
  ASSERT_LT(cached, file.size());

  std::string full = proxy.Get(target);
  EXPECT_EQ(BodyOf(full), file);
  // The position in the log must be exactly the size measured above, which is why the wait for a
  // body at rest comes first.
  EXPECT_NE(proxy.DebugLog().find("Pos[" + std::to_string(cached) + "/" + std::to_string(file.size()) + "]"),
            std::string::npos)
      << proxy.DebugLog();
  EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), file);
}

TEST_F(ProxyTest, OfflineReplaysCachedEntriesAndRefusesOthersExactly) {
  WriteFile(nginx_.docroot() / "media/o.flv", RandomBytes(2000, 8));
  ProxyProgram proxy;
  const std::string cachedTarget = nginx_.Target("media/o.flv");
  std::string online = proxy.Get(cachedTarget);
  proxy.Restart("none");

  // The restart shows that the entry is read back from disk and does not depend on the memory of
  // the process that made it.
  EXPECT_EQ(WithoutDate(proxy.Get(cachedTarget)), WithoutDate(online));
  EXPECT_EQ(nginx_.RequestsFor("media/o.flv"), 1);
  // The count is taken after the replay, so only the request for the uncached file can change it.
  const int filesBefore = proxy.CacheFileCount();
  // The reply can be compared whole because its Date is a fixed text. Its lines end in LF alone,
  // unlike those of a forwarded reply.
  EXPECT_EQ(proxy.Get(nginx_.Target("media/never.flv")),
            "HTTP/1.1 404 Not Found\nServer: localhost\nContent-Type: text/html\nContent-Length: 23\n"
            "Date: Wed, 23 Apr 2008 23:44:04 GMT\n\nNo Internet Connection!\n");
  EXPECT_EQ(proxy.CacheFileCount(), filesBefore);  // nothing is made for what cannot be served
  // One for the replay and one for the refusal: both offline requests report the same command.
  EXPECT_EQ(proxy.TraceCount("Command 1083", 2), 2u);
  EXPECT_EQ(Count(proxy.DebugLog(), "!"), 2u);

  // The policy file is answered locally, tells the window nothing and caches nothing.
  int files = proxy.CacheFileCount();
  // The shortened number matches 1083 and 1084 alike, so neither command can slip in unnoticed.
  size_t commands = Count(proxy.Trace(), "Command 108");
  EXPECT_EQ(proxy.Get("anyhost/crossdomain.xml"),
            "HTTP/1.1 200 OK\nContent-Type: text/xml; charset=utf-8\n\n<?xml version=\"1.0\"?><!DOCTYPE "
            "cross-domain-policy SYSTEM \"http://www.macromedia.com/xml/dtds/cross-domain-policy.dtd\">"
            "<cross-domain-policy>\n<allow-access-from domain=\"*\"/>\n</cross-domain-policy>\n");
  EXPECT_EQ(proxy.CacheFileCount(), files);
  EXPECT_EQ(Count(proxy.Trace(), "Command 108"), commands);
}

TEST_F(ProxyTest, HeaderParameterAnswers) {
  WriteFile(nginx_.docroot() / "page", "x");
  FaultServer faulty;
  ProxyProgram proxy;

  const std::string answer = "HTTP/1.1 200 OK\nContent-Type: text/html; charset=utf-8\n\nParameter=";
  std::string lastModified = proxy.Get(nginx_.Target("page?getHeaderParam=Last-Modified"));
  ASSERT_EQ(lastModified.substr(0, answer.size()), answer);
  // The expected value comes from nginx directly, so the proxy's answer is not checked against
  // something the proxy produced.
  std::string head = HeadOf(Exchange(nginx_.port(), "HEAD /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  // "Last-Modified: " is 15 characters long, so this is where the value begins.
  size_t at = head.find("Last-Modified: ") + 15;
  EXPECT_EQ(lastModified.substr(answer.size()), head.substr(at, head.find("\r\n", at) - at) + "\n");

  // For a header the upstream does not send, the client gets no bytes at all, not even a status
  // line.
  EXPECT_EQ(proxy.Get(nginx_.Target("page?getHeaderParam=X-Absent")), "");
  // The value itself contains a colon, so it must be kept whole: cut at its last colon it would be
  // just 30.
  EXPECT_EQ(proxy.Get(faulty.Target("redirect?getHeaderParam=X-Thing")),
            "HTTP/1.1 200 OK\nContent-Type: text/html; charset=utf-8\n\nParameter=12:30\n");
  std::string missing = proxy.Get(faulty.Target("missing?getHeaderParam=X"));
  EXPECT_EQ(missing.substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(BodyOf(missing), "");
  EXPECT_EQ(proxy.Stdout().find("HTTP/1.1"), std::string::npos) << proxy.Stdout();
}

// One upstream fetch, many readers: the clients that come while the
// download runs read it as it grows instead of fetching it themselves.
TEST_F(ProxyTest, FiftyConcurrentClientsOfOneUncachedResourceAllGetItWhole) {
  const std::string file = RandomBytes(20 * 1024 * 1024, 9);
  WriteFile(nginx_.docroot() / "media/big.mp4", file);
  // Fifty readers on two cores may each wait seconds for the CPU: the real
  // send stall limit, not the tests' twentieth of it.
  ProxyProgram proxy("lan", "", {{"STREMORA_TIME_SCALE", "1"}});
  const std::string target = nginx_.Target("media/big.mp4");

  // The vector is declared after the proxy and the target that the threads use by reference. A
  // future from std::async waits for its thread when destroyed, so even an ASSERT that leaves
  // early cannot end the proxy under a running client.
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 50; ++i)
    clients.push_back(std::async(std::launch::async, [&] { return proxy.Get(target); }));
  std::string reference;
  for (auto& c : clients) {
    const std::string response = c.get();
    ASSERT_EQ(BodyView(response).size(), file.size());
    // EXPECT_TRUE over == reports only that the bodies differ; EXPECT_EQ would print 20 MB twice.
    EXPECT_TRUE(BodyView(response) == file);
    // The first client's header block becomes the measure for the others. The Date is left out, as
    // replies that begin at different moments may differ in it.
    if (reference.empty()) reference = WithoutDate(HeadOf(response));
    EXPECT_EQ(WithoutDate(HeadOf(response)), reference);  // the bodies are the file's
  }
  EXPECT_TRUE(ReadFile(proxy.EntryFile(target, ".dat")) == file);
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), 1u);
  // A client that comes after the download has ended revalidates the entry
  // with a body-less request; the body is fetched once.
  EXPECT_EQ(nginx_.RequestsFor("media/big.mp4", "GET"), 1) << "one upstream GET for all fifty";
  EXPECT_EQ(Count(proxy.DebugLog(), "PASS THROUGH"), 0u);
}

TEST_F(ProxyTest, BurstOfDifferentResourcesIsServedInParallel) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(RandomBytes(256 * 1024, 100 + i));
    WriteFile(nginx_.docroot() / ("slow/f" + std::to_string(i)), files.back());
  }
  ProxyProgram proxy;
  auto started = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> clients;
  // The index is captured by value because the loop changes it while the threads run; the rest is
  // shared by reference.
  for (int i = 0; i < 20; ++i)
    clients.push_back(std::async(std::launch::async, [&, i] { return proxy.Get(nginx_.Target("slow/f" + std::to_string(i))); }));
  // Waiting in order does not put the downloads in order, since all twenty threads have been
  // started by now.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(BodyOf(clients[i].get()) == files[i]) << i;
  // Each takes a second at nginx's rate; one after another would take twenty.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Connects to the proxy from another source address; true when the proxy
// closed the connection without sending a byte.
bool ClosedWithoutReply(int port, const std::string& source, const std::string& destination) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    // A failure on this side yields false, so it cannot pass for a refusal by the proxy.
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, destination.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return false;
  }
  // The request is well formed, so its syntax gives no ground for closing. The proxy may already
  // have closed when it is sent; MSG_NOSIGNAL then turns the SIGPIPE that would end the test
  // program into a plain error.
  std::string request = GetRequest("127.0.0.1:1/x");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  ::close(fd);
  // Zero is an orderly close and -1 a reset; either way no byte of a reply arrived.
  return n <= 0;
}

// True once the TCP connection stands; nothing is sent, so this tests who listens and not what is
// answered.
bool Connects(int port, const std::string& destination) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, destination.c_str(), &to.sin_addr);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// The machine's first IPv4 address outside 127.x.x.x, or an empty string when there is none or the
// list cannot be read.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  std::string found;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before its family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

TEST_F(ProxyTest, BadInputIsClosedWithoutCachingAndTheServerGoesOn) {
  WriteFile(nginx_.docroot() / "ok.flv", "fine");
  ProxyProgram proxy;

  EXPECT_EQ(Exchange(proxy.port(), "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(Exchange(proxy.port(), "GET /h/x HTTP/1.1\r\nX-Long: " + std::string(20000, 'b') + "\r\n\r\n"), "");
  // The two line feeds close the noise like a header block, so the proxy has a finished request to
  // judge.
  EXPECT_EQ(Exchange(proxy.port(), RandomBytes(4096, 10) + "\n\n"), "");
  // This request never ends, so the exchange is given half a second; no reply may come in that
  // time.
  EXPECT_EQ(Exchange(proxy.port(), "GET /h/x HT", 500ms), "");
  // The file exists and a GET for it succeeds below, so it is the method that is turned away.
  EXPECT_EQ(Exchange(proxy.port(), "POST /" + nginx_.Target("ok.flv") + " HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(ClosedWithoutReply(proxy.port(), "127.0.0.2", "127.0.0.1"));
  // Only the loopback address listens: the machine's others refuse at once.
  std::string own = NonLoopbackAddress();
  // A machine with only loopback addresses has nothing to try here, and the check is left out.
  if (!own.empty()) {
    EXPECT_FALSE(Connects(proxy.port(), own)) << own;
  }
  // This must stand before the valid request below, which creates an entry.
  EXPECT_EQ(proxy.CacheFileCount(), 0);

  EXPECT_EQ(BodyOf(proxy.Get(nginx_.Target("ok.flv"))), "fine");
}

TEST(ProxyServer, PortInUseMovesToARandomPortAndWritesItBack) {
  // Something else listens on the configured port.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one at bind. Bound to every address, the
  // socket also occupies that port on the loopback address.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(blocker, 1);
  // getsockname reads the buffer's size from this variable, so it is set beforehand; the call then
  // puts the chosen port into addr.
  socklen_t length = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &length);
  const int taken = ntohs(addr.sin_port);

  TempDir dir, runtime;
  // The configuration has to be in place before the program starts, so that the occupied port is
  // the one it tries first.
  WriteFile(dir.path() / "data/stremoconfig.ini", "[CONFIG]\r\nPort=" + std::to_string(taken) + "\r\n");
  Process program(STREMORA_EXECUTABLE, {}, dir.str(),
                  {{"STREMORA_UI", "headless"}, {"STREMORA_NET_STATE", "lan"}, {"XDG_RUNTIME_DIR", runtime.str()}});
  int port = 0;
  // At most 200 rounds of 50 ms, about ten seconds. The loop ends as soon as the file names a port
  // that is neither zero nor the occupied one.
  for (int i = 0; i < 200 && (port == 0 || port == taken); ++i) {
    std::this_thread::sleep_for(50ms);
    std::string config = ReadFile(dir.path() / "data/stremoconfig.ini");
    size_t at = config.find("Port=");
    port = std::atoi(config.c_str() + at + 5);
  }
  EXPECT_GE(port, 4096);
  EXPECT_LE(port, 9095);
  // A number in the file does not prove that the port accepts connections yet.
  ASSERT_TRUE(WaitForPort(port, 5s));
  EXPECT_EQ(Exchange(port, GetRequest("h/crossdomain.xml")).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(program.Stdout(), "Exception raised: INVALID_SOCKET\n");
  // The blocker is still open here, so the configured port stays taken for the program's whole
  // run. SIGTERM must lead to an exit with status 0 within 30 seconds.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
  ::close(blocker);
}

}  // namespace
