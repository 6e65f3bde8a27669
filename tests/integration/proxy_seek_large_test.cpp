// A movie over 4 GiB (64-bit chunk offsets and mdat size; a sparse 5 GiB file
// on nginx): a seek past 4 GiB before and after it is cached, and a download
// cut at 4.5 GiB that a following request resumes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "support/mp4_oracle.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/proxy_program.h"
#include "support/wait_until.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

std::string ReadRange(const fs::path& file, uint64_t offset, size_t count) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// A GET whose body is compared with file as it arrives, without holding it.
struct Streamed {
  std::string head;
  uint64_t bodyBytes = 0;
  bool same = true;  // every body byte so far equals the file's
};

// Reads until the reply ends, or until stopAfter body bytes have come.
Streamed StreamGet(int port, const std::string& target, const fs::path& file, uint64_t stopAfter = UINT64_MAX) {
  Streamed s;
  const int fd = Connect(port);
  const std::string request = GetRequest(target);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::ifstream original(file, std::ios::binary);
  std::vector<char> buffer(1 << 20), expected(1 << 20);
  std::string pending;
  bool inBody = false;
  while (s.bodyBytes < stopAfter) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    const char* data = buffer.data();
    size_t size = static_cast<size_t>(n);
    if (!inBody) {
      pending.append(data, size);
      size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      s.head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      data = pending.data();
      size = pending.size();
      inBody = true;
    }
    original.read(expected.data(), static_cast<std::streamsize>(size));
    if (static_cast<size_t>(original.gcount()) != size || std::memcmp(expected.data(), data, size) != 0)
      s.same = false;
    s.bodyBytes += size;
  }
  ::close(fd);
  return s;
}

// Whether the process has the file open (a request or a fill still at it).
bool HasOpen(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (fs::read_symlink(fd.path(), ec) == file) return true;
  return false;
}

class LargeSeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeMovie(small_, {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                       "-movflags", "+faststart"});
    // The media start 5 GiB - 1 MiB into the file, after a hole. The file
    // lies in memory where it can: a disk's file system makes a page of
    // zeros for every page of the hole read (seconds of processor time for
    // each pass), memory gives them all the same page.
    fs::create_directories(big_.parent_path());
    const fs::path stored = holes_.path() / "big.mp4";
    WidenMovie(small_, stored, 5 * kGiB - (1 << 20));
    fs::create_symlink(stored, big_);
    const std::string prefix = ReadRange(big_, 0, 1 << 20);
    WriteFile(nginx_.docroot() / "movies/big.mp4.header", prefix.substr(0, MdatPayloadOffset(prefix)));
  }

  // The reply of a seek to 3 s: the head parses and plays from the right
  // sync sample, Content-Length is what was sent, and the media after the
  // head are the file's bytes from a resume offset past 4 GiB.
  void ExpectSeekPastFourGiB(const std::string& reply) {
    const size_t pragma = reply.find("Pragma: no-cache\n\n");
    ASSERT_NE(pragma, std::string::npos) << HeadOf(reply);
    const std::string body = reply.substr(pragma + 18);
    const std::string head = HeadOf(reply);
    const uint64_t length = std::stoull(head.substr(head.find("Content-Length: ") + 16));
    EXPECT_EQ(length, body.size());
    const size_t headLength = MdatPayloadOffset(body);
    const uint64_t resume = fs::file_size(big_) + headLength - length;
    EXPECT_GT(resume, 4 * kGiB);
    EXPECT_TRUE(body.substr(headLength, 65536) == ReadRange(big_, resume, 65536));
    const fs::path out = scratch_.path() / "reply.mp4";
    WriteFile(out, body);
    EXPECT_EQ(SeekProblems(out, small_, 3.0), "");
  }

  TempDir scratch_;
  TempDir holes_{fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  Nginx nginx_;
  fs::path small_ = scratch_.path() / "small.mp4";
  fs::path big_ = nginx_.docroot() / "movies/big.mp4";
};

TEST_F(LargeSeekTest, SeeksPastFourGiBAndResumesACutAtFourAndAHalf) {
  ProxyProgram proxy;
  const std::string target = nginx_.Target("movies/big.mp4");
  ExpectSeekPastFourGiB(proxy.Get(target + "?start=3"));  // head from the companion, media from nginx

  // The client of the download goes away at 4.5 GiB; a second client that
  // reads the same download keeps it going to its end. (It also keeps the
  // entry in use: the cache's size limit, at most 1 GiB, lets the cleaner
  // remove a body this large as soon as no request holds it.)
  Streamed cut;
  std::thread cutClient([&] { cut = StreamGet(proxy.port(), target, big_, 4 * kGiB + kGiB / 2); });
  const fs::path dat = proxy.EntryFile(target, ".dat");
  std::error_code ec;
  for (int i = 0; i < 600 && fs::file_size(dat, ec) < (64u << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Streamed whole = StreamGet(proxy.port(), target, big_);
  cutClient.join();
  EXPECT_TRUE(cut.same);
  EXPECT_EQ(whole.bodyBytes, fs::file_size(big_));
  EXPECT_TRUE(whole.same);
  // The body began as the companion head the seek stored: one resume from there.
  EXPECT_EQ(Count(proxy.DebugLog(), "RESUMING   [http://" + target + "] Pos["), 1u) << proxy.DebugLog();

  // A body cut short of its end (as a killed download leaves it): a seek
  // sends the cached media from past 4 GiB and resumes the rest from the cut.
  // Cut once the download and its readers have let the body go: until then
  // the program rightly takes the body for whole (its 5 GiB take a while to
  // finish on a loaded machine), and a cut under it is no killed download.
  const uint64_t cutAt = fs::file_size(big_) - 1000;
  EXPECT_TRUE(WaitUntil([&] { return !HasOpen(proxy.pid(), fs::canonical(dat)); }, std::chrono::seconds(60)));
  fs::resize_file(dat, cutAt);
  ExpectSeekPastFourGiB(proxy.Get(target + "?start=3"));
  const std::string log = proxy.DebugLog();
  const size_t resumedAt = log.rfind("RESUMING   [http://" + target + "?start=3] Pos[");
  ASSERT_NE(resumedAt, std::string::npos) << log;
  EXPECT_EQ(std::stoull(log.substr(log.find("Pos[", resumedAt) + 4)), cutAt) << log;
  EXPECT_EQ(fs::file_size(dat), fs::file_size(big_));

  ExpectSeekPastFourGiB(proxy.Get(target + "?start=3"));  // now from the cache
  EXPECT_NE(proxy.DebugLog().find("] MP4 CACHED ["), std::string::npos) << proxy.DebugLog();
}

}  // namespace
