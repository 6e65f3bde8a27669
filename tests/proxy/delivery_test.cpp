// The delivery's states run against a scripted upstream (fake_upstream.h),
// in a cache folder of their own, with a socket pair as the client: each
// test is an exchange (what the upstream answers, the bytes the client
// gets, the files left on disk, the failure lines written).
#include "proxy/delivery/delivery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/logs.h"
#include "core/startup_folders.h"
#include "fake_upstream.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/entry/entry_files.h"
#include "proxy/socket/socket.h"
#include "support/net.h"
#include "support/temp_dir.h"

namespace proxy {

namespace {

using testsupport::HeadBlock;
using testsupport::ReadFile;
using testsupport::ScriptedResponse;

constexpr char kDate[] = "Wed, 01 Jan 2003 00:00:00 GMT";

class ProxyDelivery : public ::testing::Test {
 protected:
  ProxyDelivery() {
    std::filesystem::create_directories(dir_.path() / "data/logs");
    CacheFolder = std::filesystem::current_path().string() + "/data/cache/";  // as start-up sets it
    OpenDebugLog();
    ::testing::internal::CaptureStderr();
  }
  ~ProxyDelivery() override {
    upstream_.WaitForFills();
    if (!stderrTaken_) ::testing::internal::GetCapturedStderr();
  }

  // One request through the delivery; what the client received.
  std::string Deliver(const std::string& target, bool connected = true) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string received;
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
    });
    {
      Socket client(fds[0]);
      CacheEntry entry;
      entry.request.target = target;
      entry.request.upstreamUrl = "http://" + target;
      entry.client = &client;
      entry.upstream = &upstream_;
      entry.Prepare();
      DeliverMedia(entry, connected);
      entry.Close();
    }
    reader.join();
    ::close(fds[1]);
    return received;
  }

  std::filesystem::path EntryFile(const std::string& target, const std::string& suffix) const {
    return dir_.path() / "data/cache" / (Md5Hex(target) + suffix);
  }
  void StoreEntry(const std::string& target, const std::string& head, const std::string& body) {
    std::filesystem::create_directories(dir_.path() / "data/cache");
    testsupport::WriteFile(EntryFile(target, ".head"), head);
    testsupport::WriteFile(EntryFile(target, ".dat"), body);
  }
  // Standard error as written so far (once per test).
  std::string Stderr() {
    upstream_.WaitForFills();
    stderrTaken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  std::string DebugLog() const { return ReadFile(dir_.path() / "data/logs/cacheLog.txt"); }

  testsupport::TempDir dir_;
  testsupport::ScopedCwd cwd_{dir_.path()};
  testsupport::FakeUpstream upstream_;
  bool stderrTaken_ = false;
};

// A download cut by the upstream is followed by the request that started it,
// which then resumes its own version from where the cut left the .dat.
TEST_F(ProxyDelivery, FollowsADownloadAndResumesItAfterACut) {
  const std::string body = testsupport::RandomBytes(1000, 1);
  const std::string head = HeadBlock(200, 1000, kDate);
  upstream_.Script(TransferKind::FullDownload, {200, head, body, 100, 400});
  upstream_.Script(TransferKind::ResumeDownload, {206, "", body});

  EXPECT_EQ(Deliver("up/a.bin"), head + body);

  const auto asked = upstream_.Asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, TransferKind::FullDownload);
  EXPECT_EQ(asked[1].kind, TransferKind::ResumeDownload);
  EXPECT_EQ(asked[1].rangeFrom, 400u);
  EXPECT_EQ(asked[1].ifRange, kDate);
  EXPECT_EQ(ReadFile(EntryFile("up/a.bin", ".dat")), body);
  EXPECT_EQ(ReadFile(EntryFile("up/a.bin", ".head")), head);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("NEW FILE   [http://up/a.bin]"), std::string::npos);
  EXPECT_NE(log.find("RESUMING   [http://up/a.bin] Pos[400/1000]"), std::string::npos);
  // The cut is a failure with its reason.
  EXPECT_NE(Stderr().find("stremora: [" + Md5Hex("up/a.bin") +
                          "] TRANSFER FAILED [http://up/a.bin] FullDownload: Transferred a partial file (curl 18, "
                          "status 200)\n"),
            std::string::npos);
}

// A resume answered with the whole resource (200) instead of the part: not
// a byte of it is taken, the entry is dropped, and the reply ends with the
// part the cache had.
TEST_F(ProxyDelivery, ARefusedResumeDropsTheEntryAndEndsTheReplyShort) {
  const std::string body = testsupport::RandomBytes(1000, 2);
  const std::string head = HeadBlock(200, 1000, kDate, "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n");
  StoreEntry("up/r.bin", head, body.substr(0, 400));
  upstream_.Script(TransferKind::ResumeDownload, {200, "", body});

  EXPECT_EQ(Deliver("up/r.bin"), head + body.substr(0, 400));

  EXPECT_GE(upstream_.Count(TransferKind::ResumeDownload), 1u);
  EXPECT_EQ(upstream_.Count(TransferKind::FullDownload), 0u);
  EXPECT_FALSE(std::filesystem::exists(EntryFile("up/r.bin", ".dat")));
  EXPECT_FALSE(std::filesystem::exists(EntryFile("up/r.bin", ".head")));
  const std::string line =
      "[" + Md5Hex("up/r.bin") + "] RESUME REFUSED [http://up/r.bin] Pos[400]: status 200 instead of 206\n";
  EXPECT_NE(Stderr().find("stremora: " + line), std::string::npos);
  EXPECT_NE(DebugLog().find(line.substr(0, line.size() - 1) + "\r\n"), std::string::npos);
}

// A resume refused because the upstream has a new version drops the files
// of the version it continued only: when another request has stored the new
// version meanwhile (as a download beside a replay does), those stay.
TEST_F(ProxyDelivery, ARefusedResumeLeavesTheNewerVersionStoredMeanwhile) {
  const std::string expires = "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n";
  const std::string oldBody = testsupport::RandomBytes(1000, 11), newBody = testsupport::RandomBytes(1000, 12);
  const std::string oldHead = HeadBlock(200, 1000, kDate, expires);
  const std::string newHead = HeadBlock(200, 1000, "Thu, 02 Jan 2003 00:00:00 GMT", expires);
  StoreEntry("up/n.bin", oldHead, oldBody.substr(0, 400));
  ScriptedResponse refused{200, "", newBody};
  refused.meanwhile = [&] {  // new files, as a download makes them
    for (const auto& [suffix, bytes] : {std::pair{".head", newHead}, std::pair{".dat", newBody}}) {
      testsupport::WriteFile(EntryFile("up/n.bin", ".new"), bytes);
      std::filesystem::rename(EntryFile("up/n.bin", ".new"), EntryFile("up/n.bin", suffix));
    }
  };
  upstream_.Script(TransferKind::ResumeDownload, refused);

  EXPECT_EQ(Deliver("up/n.bin"), oldHead + oldBody.substr(0, 400));

  EXPECT_EQ(ReadFile(EntryFile("up/n.bin", ".head")), newHead);
  EXPECT_EQ(ReadFile(EntryFile("up/n.bin", ".dat")), newBody);
  EXPECT_EQ(DebugLog().find("STALE VERSION dropped"), std::string::npos);
}

// A 206 counts only as the part asked for, of the version held: its
// Content-Range starts at the offset asked for and runs to the version's
// end, and every validator it carries is the version's. Any other answer is
// refused before a byte of it is sent or stored.
TEST_F(ProxyDelivery, ContinuationsThatAreNotThePartAskedForAreRefused) {
  const std::string body = testsupport::RandomBytes(1000, 5);
  const std::string head = HeadBlock(200, 1000, kDate, "ETag: \"a\"\r\nExpires: Thu, 01 Jan 2099 00:00:00 GMT\r\n");
  struct Case {
    const char* name;
    std::string answer;  // the 206's header block
    std::string reason;  // as the failure line gives it
  };
  const std::string later = "Thu, 02 Jan 2003 00:00:00 GMT";
  const Case cases[] = {
      {"shifted", HeadBlock(206, 600, kDate, "Content-Range: bytes 0-599/1000\r\n"),
       "Content-Range bytes 0-599/1000 instead of bytes 400-999/1000"},
      {"whole body", HeadBlock(206, 1000, kDate, "Content-Range: bytes 0-999/1000\r\n"),
       "Content-Range bytes 0-999/1000 instead of bytes 400-999/1000"},
      {"no range", HeadBlock(206, 1000, kDate), "no Content-Range instead of bytes 400-999/1000"},
      {"other length", HeadBlock(206, 600, kDate, "Content-Range: bytes 400-999/2000\r\n"),
       "Content-Range bytes 400-999/2000 instead of bytes 400-999/1000"},
      {"new date", HeadBlock(206, 600, later, "Content-Range: bytes 400-999/1000\r\n"),
       "Last-Modified " + later + " instead of " + kDate},
      {"new tag", HeadBlock(206, 600, kDate, "ETag: \"b\"\r\nContent-Range: bytes 400-999/1000\r\n"),
       "ETag \"b\" instead of \"a\""},
  };
  for (const Case& c : cases) {
    const std::string target = std::string("up/") + c.name;
    StoreEntry(target, head, body.substr(0, 400));
    upstream_.Script(TransferKind::ResumeDownload, {206, c.answer, body});

    EXPECT_EQ(Deliver(target), head + body.substr(0, 400)) << c.name;
    upstream_.WaitForFills();
    EXPECT_FALSE(std::filesystem::exists(EntryFile(target, ".dat"))) << c.name;
    EXPECT_NE(DebugLog().find("[" + Md5Hex(target) + "] RESUME REFUSED [http://" + target + "] Pos[400]: " + c.reason),
              std::string::npos)
        << c.name << "\n" << DebugLog();
  }
}

// An upstream that sends more than the part it announced: the entry and the
// reply end at the version's length.
TEST_F(ProxyDelivery, NothingIsTakenPastTheVersionsLength) {
  const std::string body = testsupport::RandomBytes(1500, 6);
  const std::string head = HeadBlock(200, 1000, kDate, "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n");
  StoreEntry("up/long.bin", head, body.substr(0, 400));
  upstream_.Script(TransferKind::ResumeDownload,
                   {206, HeadBlock(206, 600, kDate, "Content-Range: bytes 400-999/1000\r\n"), body});

  EXPECT_EQ(Deliver("up/long.bin"), head + body.substr(0, 1000));
  upstream_.WaitForFills();
  EXPECT_EQ(ReadFile(EntryFile("up/long.bin", ".dat")), body.substr(0, 1000));
}

// Requests within the shared window of a revalidation take its outcome: one
// probe for both, both replayed, and nothing on standard error.
TEST_F(ProxyDelivery, RequestsNearARevalidationShareItsProbe) {
  const std::string body = testsupport::RandomBytes(1000, 3);
  const std::string head = HeadBlock(200, 1000, kDate);
  StoreEntry("up/s.bin", head, body);
  upstream_.Script(TransferKind::HeadProbe, {200, head, ""});
  // Another request still uses the entry meanwhile (a player's second connection).
  EntryUse other;
  other.Join(Md5Hex("up/s.bin"));

  EXPECT_EQ(Deliver("up/s.bin"), head + body);
  EXPECT_EQ(Deliver("up/s.bin"), head + body);

  EXPECT_EQ(upstream_.Count(TransferKind::HeadProbe), 1u);
  EXPECT_EQ(upstream_.Asked().size(), 1u);
  EXPECT_EQ(Stderr(), "");
}

// A fresh entry's header block, read by one hit, is taken by the next
// only while its .head is still that file: one rewritten in place or
// replaced by another file since is read anew, and the reply is the block
// on disk with its body.
TEST_F(ProxyDelivery, AHitRepliesWithTheHeaderBlockOnDiskNow) {
  const std::string body = testsupport::RandomBytes(1000, 4);
  const std::string fresh = "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n";
  const std::string head = HeadBlock(200, 1000, kDate, fresh + "X-Stored: first\r\n");
  struct Change {
    const char* name;
    std::string head;  // what the .head holds afterwards
    bool inPlace;      // the same file rewritten, else another renamed over it
  };
  const Change changes[] = {
      {"rewritten in place", HeadBlock(200, 1000, kDate, fresh + "X-Stored: the second\r\n"), true},
      {"replaced, as long", HeadBlock(200, 1000, kDate, fresh + "X-Stored: other\r\n"), false},
  };
  for (const Change& c : changes) {
    const std::string target = std::string("up/h-") + (c.inPlace ? "in" : "re") + ".bin";
    StoreEntry(target, head, body);
    EXPECT_EQ(Deliver(target), head + body) << c.name;
    if (c.inPlace) {
      testsupport::WriteFile(EntryFile(target, ".head"), c.head);
    } else {
      const std::filesystem::path next = EntryFile(target, ".head.next");
      testsupport::WriteFile(next, c.head);
      std::filesystem::rename(next, EntryFile(target, ".head"));
    }
    EXPECT_EQ(Deliver(target), c.head + body) << c.name;
  }
  EXPECT_TRUE(upstream_.Asked().empty());
}

// Keeps file writes of the process below a size, as a full disk would; a
// write beyond it fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }

 private:
  rlimit previous_{};
};

// The disk refuses the body: caching stops with the file's errno text, no
// entry is left, and the client still gets the whole body (fetched for it
// alone with the version's validator).
TEST_F(ProxyDelivery, ADiskRefusalStopsCachingAndTheClientIsServedAllTheSame) {
  const std::string body = testsupport::RandomBytes(20000, 4);
  const std::string head = HeadBlock(200, body.size(), kDate);
  upstream_.Script(TransferKind::FullDownload, {200, head, body, 1000});
  upstream_.Script(TransferKind::ResumeDownload, {206, "", body, 1000});
  std::string reply;
  {
    FileSizeLimit limit(8192);
    reply = Deliver("up/d.bin");
    upstream_.WaitForFills();
  }

  EXPECT_EQ(reply, head + body);
  EXPECT_FALSE(std::filesystem::exists(EntryFile("up/d.bin", ".dat")));
  EXPECT_FALSE(std::filesystem::exists(EntryFile("up/d.bin", ".head")));
  const std::string line = "[" + Md5Hex("up/d.bin") + "] CACHING STOPPED [http://up/d.bin]: " +
                           (std::filesystem::current_path() / "data/cache" / (Md5Hex("up/d.bin") + ".dat")).string() +
                           ": File too large\n";
  EXPECT_NE(Stderr().find("stremora: " + line), std::string::npos);
}

// A refused connection, through libcurl itself: the transfer's line carries
// libcurl's own text and code, and the client gets the offline reply.
TEST_F(ProxyDelivery, ARefusedConnectionIsToldWithLibcurlsText) {
  upstream_.PassTo(LibcurlUpstream());
  const int port = testsupport::FreePort();
  const std::string target = "127.0.0.1:" + std::to_string(port) + "/x.bin";

  EXPECT_NE(Deliver(target).find("No Internet Connection!"), std::string::npos);

  const std::string err = Stderr();
  const std::string start = "stremora: [" + Md5Hex(target) + "] TRANSFER FAILED [http://" + target + "] FullDownload: ";
  const size_t at = err.find(start);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  EXPECT_NE(line.find("port " + std::to_string(port)), std::string::npos) << line;  // libcurl's error buffer
  EXPECT_NE(line.find("(curl 7, status 0)"), std::string::npos) << line;
}

}  // namespace

}  // namespace proxy
