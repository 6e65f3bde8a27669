// The real program's proxy against upstreams and clients that misbehave:
// error pages, ranges ignored, resources that change under a resume, a full
// disk, killed downloads, idle and stalled peers, foreign Host names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <sstream>
#include <thread>

#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/proxy_program.h"
#include "support/upstream_servers.h"
#include "support/trace_file.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The program's waits and time limits at a twentieth: a 30 s request limit
// is 1.5 s, a 60 s stall limit 3 s.
const std::map<std::string, std::string> kFastClock = {{"STREMORA_TIME_SCALE", "0.05"}};

// Reads until the proxy closes the connection; false when it is still open at the deadline.
bool ClosedByPeerWithin(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    timeval t{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// True once the proxy has closed its end, without reading what it sent.
bool ShutDownByPeerWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// An error page, dated or even fresh, is never replayed once the upstream
// answers again.
TEST(ProxyFaults, ErrorPagesAreNeverReplayed) {
  FaultServer upstream;
  ProxyProgram proxy;
  for (const std::string how : {"dated", "fresh"}) {
    const std::string target = upstream.Target("flip/" + how + "/300");
    EXPECT_EQ(proxy.Get(target).substr(8, 4), " 500") << how;
    const std::string second = proxy.Get(target);
    EXPECT_EQ(second.substr(8, 4), " 200") << how;
    EXPECT_EQ(BodyOf(second), FaultBody(300)) << how;
    EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), FaultBody(300)) << how;
  }
  EXPECT_EQ(Count(proxy.DebugLog(), "USE CACHE"), 0u) << proxy.DebugLog();
}

// A resume answered with the whole resource (ranges ignored, or a resource
// changed since the cut) ends that reply short, under its own version, and
// makes the next request a new download: no truncated or spliced body is
// ever sent or kept.
TEST(ProxyFaults, ResumesThatCannotContinueLeadToAFreshDownload) {
  FaultServer upstream;
  ProxyProgram proxy;
  struct Case {
    const char* path;
    std::string body;  // what the resource is after the cut
  };
  for (const Case& c : {Case{"norange/400/1000", FaultBody(1000)}, Case{"changed/400/1000", ChangedFaultBody(1000)}}) {
    const std::string target = upstream.Target(c.path);
    EXPECT_EQ(BodyOf(proxy.Get(target)), FaultBody(400)) << c.path << ": the cut part, and nothing of another answer";
    const std::string fresh = proxy.Get(target);
    EXPECT_EQ(BodyOf(fresh), c.body) << c.path;
    EXPECT_EQ(ReadFile(proxy.EntryFile(target, ".dat")), c.body) << c.path;
  }
  EXPECT_NE(upstream.Requests().find("GET /changed/400/1000 bytes=400- Wed, 01 Jan 2003 00:00:00 GMT"),
            std::string::npos)
      << upstream.Requests();
}

// A continuation answered 206 but not with the part asked for, of the
// version held (another offset, the whole body with or without its range,
// another version's part where If-Range is ignored): the reply ends with
// the cached part under its own header, nothing of the answer is stored,
// and the next request downloads the resource anew.
TEST(ProxyFaults, PartsThatAreNotThePartAskedForAreNeverSpliced) {
  FaultServer upstream;
  ProxyProgram proxy;
  constexpr size_t kLength = 300000, kCut = 100000;
  for (const std::string how : {"shifted", "whole", "bare", "newer"}) {
    const std::string path = "badpart/" + how + "/" + std::to_string(kCut) + "/" + std::to_string(kLength);
    const std::string target = upstream.Target(path);
    const std::string first = proxy.Get(target);
    EXPECT_NE(HeadOf(first).find("Last-Modified: Wed, 01 Jan 2003 00:00:00 GMT"), std::string::npos) << how;
    EXPECT_TRUE(BodyView(first) == FaultBody(kCut)) << how << ": " << BodyView(first).size() << " bytes";
    EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".dat"))) << how;
    EXPECT_NE(upstream.Requests().find("GET /" + path + " bytes=" + std::to_string(kCut) + "-"), std::string::npos) << how;

    EXPECT_TRUE(BodyView(proxy.Get(target)) == FaultBody(kLength)) << how;
    EXPECT_TRUE(ReadFile(proxy.EntryFile(target, ".dat")) == FaultBody(kLength)) << how;
  }
  // The fill's resume, and the reader's own try at the rest: each refused.
  EXPECT_GE(Count(proxy.Stderr(), "] RESUME REFUSED ["), 4u) << proxy.Stderr();
}

// Header names in lower case (HTTP/2 gateways): the resource is cached, a
// cut download resumed, and the next request replayed.
TEST(ProxyFaults, HeaderNamesInLowerCaseAreReadAsAnyOther) {
  FaultServer upstream;
  ProxyProgram proxy;
  const std::string target = upstream.Target("lower/100000/300000");
  EXPECT_TRUE(BodyView(proxy.Get(target)) == FaultBody(300000));
  EXPECT_TRUE(BodyView(proxy.Get(target)) == FaultBody(300000));
  EXPECT_TRUE(ReadFile(proxy.EntryFile(target, ".dat")) == FaultBody(300000));
  const std::string requests = upstream.Requests();
  EXPECT_EQ(Count(requests, "GET /lower/100000/300000 \n"), 1u) << requests;
  EXPECT_EQ(Count(requests, "GET /lower/100000/300000 bytes=100000-"), 1u) << requests;
  EXPECT_NE(proxy.DebugLog().find("USE CACHE"), std::string::npos) << proxy.DebugLog();
}

// A cache folder that cannot hold files (a plain file in its place): a
// download cut by the upstream still reaches its client whole, the rest
// fetched with the version's validator.
TEST(ProxyFaults, ACacheThatCannotBeWrittenStillGetsTheClientTheWholeReply) {
  FaultServer upstream;
  ProxyProgram proxy;
  const fs::path cache = proxy.Folder() / "data/cache";
  fs::remove_all(cache);
  WriteFile(cache, "not a folder");
  const std::string target = upstream.Target("cut/100000/300000");
  const std::string reply = proxy.Get(target);
  EXPECT_NE(HeadOf(reply).find("Content-Length: 300000"), std::string::npos);
  EXPECT_TRUE(BodyView(reply) == FaultBody(300000)) << BodyView(reply).size() << " bytes\n" << proxy.DebugLog();
  EXPECT_NE(upstream.Requests().find("GET /cut/100000/300000 bytes=100000- Wed, 01 Jan 2003 00:00:00 GMT"),
            std::string::npos)
      << upstream.Requests();
}

// Out of descriptors, the proxy waits instead of failing its opens: 640
// requests at once for 40 fresh cached entries under a limit of 256
// descriptors all get their entry, and no entry is lost.
TEST(ProxyFaults, AShortageOfDescriptorsNeitherFailsNorDropsEntries) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 1000) GTEST_SKIP() << "a limit of " << own.rlim_cur << " descriptors";
  Nginx nginx;
  constexpr int kEntries = 40, kRequests = 640;
  std::vector<std::string> targets, bodies;
  for (int i = 0; i < kEntries; ++i) {
    bodies.push_back(RandomBytes((512 << 10) + i, 40 + i));
    WriteFile(nginx.docroot() / ("expires/e" + std::to_string(i) + ".flv"), bodies.back());
    targets.push_back(nginx.Target("expires/e" + std::to_string(i) + ".flv"));
  }
  // Replays paced as in use: hundreds of them are in progress at once.
  ProxyProgram proxy("lan", "", {{"STREMORA_TIME_SCALE", "1"}});
  for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(BodyView(proxy.Get(targets[i])) == bodies[i]) << i;
  const rlimit tight{256, 256};
  ASSERT_EQ(::prlimit(proxy.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

  std::vector<int> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.push_back(Connect(proxy.port()));
    ASSERT_GE(clients.back(), 0) << i;
    const std::string request = GetRequest(targets[i % kEntries]);
    ::send(clients.back(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  int whole = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::string reply;
    timeval limit{60, 0};
    ::setsockopt(clients[i], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(clients[i], buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    ::close(clients[i]);
    const bool ok = BodyView(reply) == bodies[i % kEntries];
    EXPECT_TRUE(ok) << i << ": " << reply.substr(0, 200);
    whole += ok;
  }
  EXPECT_EQ(whole, kRequests);
  for (int i = 0; i < kEntries; ++i) EXPECT_TRUE(ReadFile(proxy.EntryFile(targets[i], ".dat")) == bodies[i]) << i;
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), static_cast<size_t>(kEntries));
}

// Clients of one download that the upstream cuts part-way, the download's
// own client among them, all get the whole resource through one resume, and
// nothing is fetched in full a second time.
TEST(ProxyFaults, ACutDownloadIsResumedOnceForAllItsReaders) {
  FaultServer upstream;
  ProxyProgram proxy("lan", "", {{"STREMORA_TIME_SCALE", "1"}});
  struct Case {
    int clients;
    size_t length, cut;
  };
  for (const Case& c : {Case{50, 20 << 20, 10 << 20}, Case{8, 8 << 20, 3 << 20}}) {
    const std::string path = "cut/" + std::to_string(c.cut) + "/" + std::to_string(c.length);
    const std::string target = upstream.Target(path);
    const std::string file = FaultBody(c.length);

    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < c.clients; ++i)
      clients.push_back(std::async(std::launch::async, [&] { return proxy.Get(target); }));
    int whole = 0;
    for (auto& client : clients) whole += BodyView(client.get()) == file;
    EXPECT_EQ(whole, c.clients) << path;
    EXPECT_TRUE(ReadFile(proxy.EntryFile(target, ".dat")) == file) << path;
    const std::string requests = upstream.Requests();
    EXPECT_EQ(Count(requests, "GET /" + path + " \n"), 1u) << requests;
    EXPECT_EQ(Count(requests, "GET /" + path + " bytes=" + std::to_string(c.cut) + "-"), 1u) << requests << proxy.Stderr();
    EXPECT_EQ(Count(requests, "GET /" + path + " "), 2u) << requests;
    EXPECT_EQ(Count(proxy.DebugLog(), "RESUMING   [http://" + target + "]"), 1u) << proxy.DebugLog();
  }
}

// A cache that cannot be written never cuts the client's stream: the entry
// is dropped, the reply goes on.
TEST(ProxyFaults, AFullDiskKeepsStreamingAndKeepsNoEntry) {
  Nginx nginx;
  const std::string file = RandomBytes(3 << 20, 21);
  WriteFile(nginx.docroot() / "media/big.flv", file);
  ProxyProgram proxy;
  const fs::path cache = proxy.Folder() / "data/cache";
  if (::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{cache};

  const std::string target = nginx.Target("media/big.flv");
  for (int i = 0; i < 2; ++i) {
    const std::string got = BodyOf(proxy.Get(target));
    EXPECT_TRUE(got == file) << i << " " << got.size() << proxy.DebugLog();
    EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".dat"))) << i;
    EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".head"))) << i;
  }
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), 2u);
}

// The header block is on disk as soon as it is complete: a program killed
// mid-download leaves an entry the next run resumes.
TEST(ProxyFaults, AKilledDownloadIsResumedByTheNextRun) {
  Nginx nginx;
  const std::string file = RandomBytes(1 << 20, 22);
  WriteFile(nginx.docroot() / "slow/big.flv", file);
  ProxyProgram proxy;
  const std::string target = nginx.Target("slow/big.flv");
  int client = Connect(proxy.port());
  const std::string request = GetRequest(target);
  ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 100 && (!fs::exists(proxy.EntryFile(target, ".dat")) ||
                              fs::file_size(proxy.EntryFile(target, ".dat")) < 100000);
       ++i)
    std::this_thread::sleep_for(50ms);
  ::kill(proxy.pid(), SIGKILL);
  ::close(client);

  const std::string head = ReadFile(proxy.EntryFile(target, ".head"));
  ASSERT_GE(head.size(), 4u);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  proxy.Restart("lan");
  EXPECT_TRUE(BodyOf(proxy.Get(target)) == file);
  EXPECT_NE(proxy.DebugLog().find("RESUMING"), std::string::npos) << proxy.DebugLog();
}

// Clients that never finish their request hold no worker: while 300 of
// them wait (half sent nothing, half half a request line), honest requests
// are answered at once; the waiting ones are let go after the request limit.
TEST(ProxyFaults, IdleClientsAreLetGoAndOthersAreServed) {
  Nginx nginx;
  const std::string file = RandomBytes(100000, 24);
  WriteFile(nginx.docroot() / "expires/small.flv", file);
  ProxyProgram proxy("lan", "", {{"STREMORA_TIME_SCALE", "0.1"}});  // a 3 s request limit
  const std::string target = nginx.Target("expires/small.flv");
  EXPECT_TRUE(BodyOf(proxy.Get(target)) == file);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(Connect(proxy.port()));
    if (i % 2) ::send(idle.back(), "GET /x HT", 9, MSG_NOSIGNAL);
  }
  // The honest requests are timed once the proxy has taken every waiting one.
  ASSERT_TRUE(WaitUntil([&] { return AcceptBacklog(proxy.port()) == 0; }, 20s, 50ms));
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(BodyOf(proxy.Get(target)) == file) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << i;
  }
  for (int fd : idle) {
    EXPECT_TRUE(ClosedByPeerWithin(fd, 10s));  // 3 s here, 30 s in use
    ::close(fd);
  }
  EXPECT_TRUE(BodyOf(proxy.Get(target)) == file);
}

// The proxy takes a connection when its request arrives; one that stays
// silent past that moment is still served when it speaks.
TEST(ProxyFaults, ClientsThatWaitBeforeTheirRequestAreServed) {
  FaultServer upstream;
  ProxyProgram proxy("lan");
  for (auto pause : {0ms, 2500ms}) {
    const std::string reply = Exchange(proxy.port(), GetRequest(upstream.Target("cut/1000/1000")), 60s, pause);
    EXPECT_EQ(BodyOf(reply), FaultBody(1000)) << pause.count() << " ms";
  }
}

// A client that stops reading while its download runs is cut off after the
// send stall limit; the download it started goes on without it, and the
// next request is served from the entry instead of going around it.
TEST(ProxyFaults, AClientThatStopsReadingLetsGoOfItsEntry) {
  Nginx nginx;
  const std::string file = RandomBytes(48 << 20, 23);
  WriteFile(nginx.docroot() / "media/big.flv", file);
  ProxyProgram proxy("lan", "", kFastClock);
  const std::string target = nginx.Target("media/big.flv");

  int stalled = Connect(proxy.port());
  const std::string request = GetRequest(target);
  ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(ShutDownByPeerWithin(stalled, 20s));  // 3 s here, a minute in use
  // Its request has ended once the entry's notes tell of the lost client
  // (they are written as the request lets go of the entry's files).
  EXPECT_NE(WaitForText(proxy.EntryFile(target, ".txt"), "- SOCKET", 0, 20s), std::string::npos) << proxy.DebugLog();
  ::close(stalled);

  EXPECT_TRUE(BodyOf(proxy.Get(target)) == file);
  EXPECT_EQ(proxy.DebugLog().find("PASS THROUGH"), std::string::npos) << proxy.DebugLog();
  EXPECT_EQ(Count(proxy.DebugLog(), "NEW FILE"), 1u) << proxy.DebugLog();
}

// The stall limit counts from the last byte a client took, however large
// the reply: a client that never reads a cached 8 MB reply is cut one limit
// after its buffers filled, one that reads slowly but steadily (a block
// every 0.6 s, the whole reply taking three limits) gets it all.
TEST(ProxyFaults, ClientsOfACachedReplyAreCutOnlyWhenTheyStopReading) {
  Nginx nginx;
  const std::string file = RandomBytes(8 << 20, 25);
  WriteFile(nginx.docroot() / "expires/big.flv", file);
  ProxyProgram proxy("lan", "", kFastClock);  // a 3 s stall limit
  const std::string target = nginx.Target("expires/big.flv");
  ASSERT_TRUE(BodyOf(proxy.Get(target)) == file);

  auto slow = std::async(std::launch::async, [&] {
    int fd = Connect(proxy.port());
    const std::string request = GetRequest(target);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    std::vector<char> buffer(512 * 1024);
    for (;;) {
      std::this_thread::sleep_for(600ms);
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
      if (n > 0) reply.append(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
  });
  int stalled = Connect(proxy.port());
  const std::string request = GetRequest(target);
  ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ShutDownByPeerWithin(stalled, 20s));
  const auto held = std::chrono::steady_clock::now() - start;
  ::close(stalled);
  EXPECT_GT(held, 2500ms);
  EXPECT_LT(held, 6s);  // 3 s here, a minute in use
  EXPECT_TRUE(BodyOf(slow.get()) == file);
}

// Kernel memory of this network namespace's TCP sockets ("mem" of
// /proc/net/sockstat), in bytes.
long TcpKernelMemory() {
  const std::string stat = ReadFile("/proc/net/sockstat");
  const size_t at = stat.find(" mem ", stat.find("TCP:"));
  return at == std::string::npos ? -1 : std::strtol(stat.c_str() + at + 5, nullptr, 10) * ::sysconf(_SC_PAGESIZE);
}

// Bytes the proxy's connections on port hold unsent or unacknowledged.
long QueuedToClients(int port) {
  std::istringstream list(RunTool("ss", {"-tnH", "state", "established", "sport", "=", ":" + std::to_string(port)}));
  long total = 0, receiveQueue, sendQueue;
  std::string rest;
  while (list >> receiveQueue >> sendQueue && std::getline(list, rest)) total += sendQueue;
  return total;
}

// The attack as a web page could mount it: 1000 connections that send
// nothing or half a request line, and 300 clients that ask for a cached
// 8 MB reply and read nothing. With all of them open, honest cached
// requests are answered in under 100 ms (99th percentile of 50), the
// proxy has no more threads than the starting workers plus one per
// non-reading client (and a few of its own), and what it and the kernel
// hold for them stays bounded. The limits are as in use (30 s, 60 s).
TEST(ProxyFaults, IdleAndNonReadingClientsLeaveHonestRequestsFast) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2000) GTEST_SKIP() << "a limit of " << files.rlim_cur << " descriptors";
  Nginx nginx;
  const std::string big = RandomBytes(8 << 20, 26), small = RandomBytes(64 << 10, 27);
  WriteFile(nginx.docroot() / "expires/big.flv", big);
  WriteFile(nginx.docroot() / "expires/small.flv", small);
  ProxyProgram proxy("lan", "", {{"STREMORA_TIME_SCALE", "1"}});
  const std::string bigTarget = nginx.Target("expires/big.flv"), smallTarget = nginx.Target("expires/small.flv");
  ASSERT_TRUE(BodyOf(proxy.Get(bigTarget)) == big);
  ASSERT_TRUE(BodyOf(proxy.Get(smallTarget)) == small);
  const long threadsBefore = proxy.Status("Threads"), rssBefore = proxy.Status("VmRSS");
  const long kernelBefore = TcpKernelMemory();

  std::vector<int> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(Connect(proxy.port()));
    ASSERT_GE(clients.back(), 0) << i;
    if (i % 2) ::send(clients.back(), "GET /x HT", 9, MSG_NOSIGNAL);
  }
  const std::string request = GetRequest(bigTarget);
  for (int i = 0; i < 300; ++i) {
    clients.push_back(Connect(proxy.port()));
    ASSERT_GE(clients.back(), 0) << i;
    ::send(clients.back(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Every connection taken, and every reply begun and stuck (bytes wait in
  // its send queue, as its client reads none).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<long> queues = OpenConnectionQueues(proxy.port());
        return AcceptBacklog(proxy.port()) == 0 &&
               std::count_if(queues.begin(), queues.end(), [](long queued) { return queued > 0; }) >= 300;
      },
      20s, 100ms));

  std::vector<double> times;
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(BodyOf(proxy.Get(smallTarget)) == small) << i;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  const double p99 = times[static_cast<size_t>(std::ceil(0.99 * times.size())) - 1];
  const long threads = proxy.Status("Threads"), rss = proxy.Status("VmRSS");
  const long kernel = TcpKernelMemory() - kernelBefore, queued = QueuedToClients(proxy.port());
  std::printf("honest requests: median %.1f ms, p99 %.1f ms; proxy threads %ld -> %ld, VmRSS %ld -> %ld kB; "
              "queued to clients %ld MB, TCP kernel memory +%ld MB\n",
              times[times.size() / 2], p99, threadsBefore, threads, rssBefore, rss, queued >> 20, kernel >> 20);
  EXPECT_LT(p99, 100.0);
  EXPECT_LE(threads, threadsBefore + 300 + 16);
  EXPECT_LT(rss - rssBefore, 64 * 1024) << "kB";
  // Per non-reading client the proxy's send buffer, capped at 512 KiB as the
  // kernel counts it, and the client's own unread receive buffer.
  EXPECT_LE(queued, 300L * 512 * 1024);
  EXPECT_LT(kernel, 300L * 1024 * 1024);
  for (int fd : clients) ::close(fd);
}

// A silent upstream ends the reply after the stall limit.
TEST(ProxyFaults, ASilentUpstreamEndsTheReply) {
  FaultServer upstream;
  ProxyProgram proxy("lan", "", kFastClock);
  int waiting = Connect(proxy.port());
  const std::string request = GetRequest(upstream.Target("stall/1000"));
  ::send(waiting, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(ClosedByPeerWithin(waiting, 20s));  // 3 s here, a minute in use
  ::close(waiting);
}

// A client that leaves while the upstream is silent ends the transfer long
// before the upstream's stall limit (a minute) would.
TEST(ProxyFaults, AClientLeavingASilentUpstreamEndsItsTransfer) {
  FaultServer upstream;
  ProxyProgram proxy("lan", "", {{"STREMORA_TIME_SCALE", "1"}});
  int leaving = Connect(proxy.port());
  const std::string request = GetRequest(upstream.Target("stall/2000"));
  ::send(leaving, request.data(), request.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 100 && upstream.OpenConnections() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(upstream.OpenConnections(), 1u);
  ::close(leaving);
  size_t open = 1;
  for (int i = 0; i < 50 && open > 0; ++i) {
    std::this_thread::sleep_for(100ms);
    open = upstream.OpenConnections();
  }
  EXPECT_EQ(open, 0u) << "still fetching five seconds after the client left";
}

TEST(ProxyFaults, ListensOnLoopbackWithTheSystemsBacklog) {
  ProxyProgram proxy;
  std::string listening = RunTool("ss", {"-ltnH", "sport", "=", std::string(":").append(std::to_string(proxy.port()))});
  std::istringstream fields(listening);
  std::string state, recvQ, sendQ, local;
  fields >> state >> recvQ >> sendQ >> local;
  EXPECT_EQ(local, std::string("127.0.0.1:").append(std::to_string(proxy.port()))) << listening;
  EXPECT_GE(std::stoi(sendQ), 128) << listening;  // the backlog
}

// A page whose own name resolves to 127.0.0.1 cannot use the proxy: only
// requests for localhost or 127.0.0.1 (or without Host) are served.
TEST(ProxyFaults, ForeignHostNamesAreRefused) {
  Nginx nginx;
  WriteFile(nginx.docroot() / "h.flv", "fine");
  ProxyProgram proxy;
  const std::string target = nginx.Target("h.flv");
  auto request = [&](const std::string& hostLine) {
    return Exchange(proxy.port(), "GET /" + target + " HTTP/1.1\r\n" + hostLine + "\r\n");
  };
  for (const std::string host : {"Host: evil.example", "Host: 127.0.0.1.evil.example:8090", "HOST: localhost.evil",
                                 "Host: 10.0.0.1", "Host:"})
    EXPECT_EQ(request(host + "\r\n").substr(0, 12), "HTTP/1.1 403") << host;
  EXPECT_EQ(nginx.RequestsFor("h.flv"), 0);
  for (const std::string host : {"Host: localhost", "host: LocalHost:8090", "Host: 127.0.0.1:1234", ""})
    EXPECT_EQ(BodyOf(request(host.empty() ? host : host + "\r\n")), "fine") << host;
}

}  // namespace
