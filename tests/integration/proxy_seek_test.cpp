// MP4 seeks through the real program, with movies made by ffmpeg, served by
// nginx with their ".header" companions, and judged by ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "proxy/entry/entry_ranges.h"
#include "proxy/entry/entry_version.h"
#include "support/mp4_oracle.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/proxy_program.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSources = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100", "-t", "6"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}


std::string Complemented(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

// The body length of a GET, its bytes read and let go (a body of hundreds of
// megabytes is not held).
uint64_t DrainedBodyLength(int port, const std::string& target) {
  const int fd = Connect(port);
  const std::string request = GetRequest(target);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<char> buffer(1 << 20);
  std::string head;
  uint64_t total = 0;
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    if (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) head.append(buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  const size_t end = head.find("\r\n\r\n");
  return end == std::string::npos ? 0 : total - (end + 4);
}

// A viewer who watches a while and moves on: the reply up to `body` bytes
// of its body, then the connection is closed.
std::string GetSome(int port, const std::string& target, size_t body) {
  const int fd = Connect(port);
  const std::string request = GetRequest(target);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<size_t>(n));
    const size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos && reply.size() >= end + 4 + body) break;
  }
  ::close(fd);
  return reply;
}

// The same GET from count clients at once.
std::vector<std::string> GetAtOnce(const ProxyProgram& proxy, const std::string& target, size_t count) {
  std::vector<std::string> replies(count);
  std::vector<std::thread> clients;
  for (std::string& reply : replies) clients.emplace_back([&] { reply = proxy.Get(target); });
  for (std::thread& client : clients) client.join();
  return replies;
}

class SeekTest : public ::testing::Test {
 protected:
  // Puts a movie and its companion head on nginx; returns the file's bytes.
  std::string Serve(const std::string& name, const std::vector<std::string>& ffmpegArgs, bool complement = false) {
    fs::path made = scratch_.path() / name;
    MakeMovie(made, ffmpegArgs);
    std::string bytes = ReadFile(made);
    originals_[name] = made;
    std::string served = complement ? Complemented(bytes) : bytes;
    WriteFile(nginx_.docroot() / "movies" / name, served);
    WriteFile(nginx_.docroot() / "movies" / (name + ".header"), served.substr(0, MdatPayloadOffset(bytes)));
    return bytes;
  }

  // A moov-first movie of 48 s on the location that sends 256 KiB/s (a
  // download the viewer's jumps come before); returns its bytes.
  std::string ServeSlowly(const std::string& name) {
    std::vector<std::string> sources = kSources;
    sources.back() = "48";  // seconds
    const fs::path made = scratch_.path() / name;
    MakeMovie(made, With(sources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
    originals_[name] = made;
    std::string bytes = ReadFile(made);
    WriteFile(nginx_.docroot() / "slow" / name, bytes);
    return bytes;
  }

  // A moov-first movie with a free atom of pad bytes before its mdat (a
  // sparse file), and its companion head when asked; returns the served
  // file's length.
  uint64_t ServePadded(const std::string& name, uint64_t pad, bool companion) {
    const fs::path made = scratch_.path() / ("unpadded-" + name);
    MakeMovie(made, With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
    originals_[name] = made;  // the same frames as the padded one
    const fs::path served = nginx_.docroot() / "movies" / name, header = served.string() + ".header";
    fs::create_directories(served.parent_path());
    PadMovie(made, served, "free", pad);
    if (companion) {
      fs::copy_file(served, header);
      fs::resize_file(header, MdatPayloadOffset(ReadFile(made)) + pad);
    }
    return fs::file_size(served);
  }

  // Seeks of one movie from one start, sent at once: each is a correct
  // seek, the same as the first.
  void ExpectSameSeeksAtOnce(const ProxyProgram& proxy, const std::string& name, double start, size_t count) {
    std::ostringstream query;
    query << "?start=" << start;
    const std::vector<std::string> replies = GetAtOnce(proxy, Target(name, query.str()), count);
    ExpectPlayableFrom(replies[0], name, start);
    auto body = [](const std::string& reply) { return reply.substr(std::min(reply.size(), reply.find("Pragma: no-cache\n\n"))); };
    for (const std::string& reply : replies) EXPECT_TRUE(body(reply) == body(replies[0])) << HeadOf(reply);
  }

  // The response body is a movie that decodes cleanly from the sync sample
  // the start time asks for, with the duration that is left.
  void ExpectPlayableFrom(const std::string& response, const std::string& name, double start, bool complemented = false) {
    std::string head = HeadOf(response);
    size_t pragma = response.find("Pragma: no-cache\n\n");
    ASSERT_NE(pragma, std::string::npos) << head;
    std::string body = response.substr(pragma + 18);
    size_t at = head.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::stoull(head.substr(at + 16)), body.size());
    // A complemented movie's seek: the rewritten head plain, the media as stored.
    if (complemented) {
      size_t media = MdatPayloadOffset(body);
      ASSERT_GT(media, 0u);
      body = body.substr(0, media) + Complemented(body.substr(media));
    }
    fs::path out = scratch_.path() / ("response-" + name);
    WriteFile(out, body);

    Verdict verdict = Judge(out);
    EXPECT_EQ(verdict.errors, "") << name << " from " << start;
    std::vector<std::string> expected = FramesFromSyncSample(originals_[name], start);
    EXPECT_EQ(verdict.videoFrames, expected) << name << " from " << start;
    Verdict whole = Judge(originals_[name]);
    double kept = static_cast<double>(expected.size()) / static_cast<double>(whole.videoFrames.size());
    EXPECT_NEAR(verdict.duration, whole.duration * kept, 0.15) << name << " from " << start;
  }

  std::string Target(const std::string& name, const std::string& query = "") {
    return nginx_.Target("movies/" + name) + query;
  }

  TempDir scratch_;
  Nginx nginx_;
  std::map<std::string, fs::path> originals_;
};

TEST_F(SeekTest, CachedMoviesPlayFromEveryStartWithoutAskingTheUpstream) {
  Serve("bframes.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac", "-movflags", "+faststart"}));
  Serve("plain.mp4", With(kSources, {"-c:v", "libx264", "-g", "30", "-bf", "0", "-c:a", "aac", "-movflags", "+faststart"}));
  Serve("three.mp4", With(kSources, {"-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v", "libx264", "-g", "25",
                                     "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy;
  for (const std::string name : {"bframes.mp4", "plain.mp4", "three.mp4"}) {
    ASSERT_EQ(BodyOf(proxy.Get(Target(name))), ReadFile(originals_[name]));
    for (double start : {0.0, 2.5, 5.9}) {
      std::ostringstream query;
      query << "?start=" << start;
      ExpectPlayableFrom(proxy.Get(Target(name, query.str())), name, start);
    }
    EXPECT_EQ(nginx_.RequestsFor("movies/" + name), 1) << name;
  }
  const std::string log = proxy.DebugLog();
  const std::string hash = proxy.Hash(nginx_.Target("movies/bframes.mp4"));
  for (const char* line : {"] MP4SEEKING 2.50 \r\n", "] MOOV CACHE [", "] Not encoded \r\n", "] MP4 CACHED ["})
    EXPECT_NE(log.find("[" + hash + line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("MOVLOADING"), std::string::npos);
}

// Seeks plan from the head kept in memory; once the movie changes upstream
// and is cached anew, they follow the new one.
TEST_F(SeekTest, AMovieCachedAnewIsSoughtInItsNewForm) {
  Serve("changing.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy;
  proxy.Get(Target("changing.mp4"));
  ExpectPlayableFrom(proxy.Get(Target("changing.mp4", "?start=2")), "changing.mp4", 2.0);
  ExpectPlayableFrom(proxy.Get(Target("changing.mp4", "?start=4")), "changing.mp4", 4.0);

  const std::string changed = Serve("changing.mp4", With(kSources, {"-c:v", "libx264", "-g", "10", "-bf", "0", "-c:a",
                                                                    "aac", "-movflags", "+faststart"}));
  const fs::path served = nginx_.docroot() / "movies/changing.mp4";
  fs::last_write_time(served, fs::last_write_time(served) + std::chrono::hours(1));  // a newer Last-Modified
  ASSERT_TRUE(BodyOf(proxy.Get(Target("changing.mp4"))) == changed);
  ExpectPlayableFrom(proxy.Get(Target("changing.mp4", "?start=2")), "changing.mp4", 2.0);
}

// A movie replaced upstream while part of it is cached: the seek revalidates
// it, drops the old version, and cuts the new one (never the old head with
// nothing after it, nor the old head over the new media).
TEST_F(SeekTest, AMovieChangedUpstreamIsSoughtInItsNewFormAtOnce) {
  Serve("replaced.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy;
  proxy.Get(Target("replaced.mp4"));
  const fs::path dat = proxy.EntryFile(Target("replaced.mp4"), ".dat");
  fs::resize_file(dat, fs::file_size(dat) / 2);  // as a cut download leaves it

  Serve("replaced.mp4", With(kSources, {"-c:v", "libx264", "-g", "10", "-bf", "0", "-c:a", "aac", "-movflags", "+faststart"}));
  const fs::path served = nginx_.docroot() / "movies/replaced.mp4";
  fs::last_write_time(served, fs::last_write_time(served) + std::chrono::hours(1));  // a newer Last-Modified
  for (double start : {4.0, 2.0}) {
    std::ostringstream query;
    query << "?start=" << start;
    ExpectPlayableFrom(proxy.Get(Target("replaced.mp4", query.str())), "replaced.mp4", start);
  }
  EXPECT_NE(proxy.DebugLog().find("] STALE VERSION dropped ["), std::string::npos) << proxy.DebugLog();
}

// A ten-minute movie (tables of 100 KB and more): sought from the head kept
// in memory, whose long unchanged tables go out without being copied, its
// reply is byte for byte the reply made from the companion head before the
// movie was cached.
TEST_F(SeekTest, ALongMovieSoughtFromItsKeptHeadGivesTheReplyOfItsCompanionHead) {
  const fs::path clip = scratch_.path() / "clip.mp4";
  MakeMovie(clip, With(kSources, {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac"}));
  Serve("ten.mp4", {"-stream_loop", "99", "-i", clip.string(), "-c", "copy", "-movflags", "+faststart"});
  ProxyProgram proxy;
  auto seekBody = [&] {  // a seek's header ends with the proxy's own line
    const std::string reply = proxy.Get(Target("ten.mp4", "?start=60"));
    const size_t pragma = reply.find("Pragma: no-cache\n\n");
    return pragma == std::string::npos ? std::string() : reply.substr(pragma + 18);
  };
  const std::string fromCompanion = seekBody();
  ASSERT_TRUE(BodyOf(proxy.Get(Target("ten.mp4"))) == ReadFile(originals_["ten.mp4"]));
  const std::string fromKeptHead = seekBody();
  ASSERT_GT(fromCompanion.size(), 1000000u);
  EXPECT_TRUE(fromKeptHead == fromCompanion) << fromKeptHead.size() << " bytes against " << fromCompanion.size();
  const std::string log = proxy.DebugLog();
  EXPECT_NE(log.find("] MOVLOADING ["), std::string::npos) << log;
  EXPECT_NE(log.find("] MOOV CACHE ["), std::string::npos) << log;
}

TEST_F(SeekTest, UncachedMovieTakesTheCompanionHeadAndStoresTheMedia) {
  std::string bytes = Serve("fresh.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy;
  const std::string base = nginx_.Target("movies/fresh.mp4");
  ExpectPlayableFrom(proxy.Get(base + "?start=3"), "fresh.mp4", 3.0);

  // The companion begins the body, the media follow at their place: the
  // movie's end, with a hole between that the record leaves out.
  const std::string dat = ReadFile(proxy.EntryFile(base, ".dat"));
  EXPECT_EQ(dat.substr(0, MdatPayloadOffset(bytes)), bytes.substr(0, MdatPayloadOffset(bytes)));
  EXPECT_TRUE(dat.size() == bytes.size() && dat.compare(dat.size() - 1000, 1000, bytes, bytes.size() - 1000, 1000) == 0);
  EXPECT_TRUE(fs::exists(proxy.EntryFile(base, ".ranges")));
  EXPECT_EQ(nginx_.RequestsFor("movies/fresh.mp4.header"), 1);
  EXPECT_EQ(nginx_.RequestsFor("movies/fresh.mp4?start=3"), 2);  // the probe, then the media from the offset
  const std::string log = proxy.DebugLog();
  EXPECT_NE(log.find("] MOVLOADING ["), std::string::npos) << log;
  EXPECT_NE(log.find("] ENDLOADING [" + base + "]["), std::string::npos) << log;
  EXPECT_NE(log.find("] RESUMING   [http://" + base + "?start=3] Pos["), std::string::npos) << log;
}

TEST_F(SeekTest, ComplementedMovieGetsAPlainHeadAndItsMediaAsStored) {
  Serve("inverted.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}), true);
  ProxyProgram proxy;
  proxy.Get(Target("inverted.mp4"));
  ExpectPlayableFrom(proxy.Get(Target("inverted.mp4", "?start=2")), "inverted.mp4", 2.0, true);
  ExpectPlayableFrom(proxy.Get(Target("inverted.mp4", "?start=4")), "inverted.mp4", 4.0, true);  // the kept head
  const std::string log = proxy.DebugLog();
  EXPECT_EQ(Count(log, "] ENCODED \r\n"), 2u) << log;
  EXPECT_EQ(Count(log, "] ENCODED DOWNLOAD \r\n"), 2u) << log;
}

TEST_F(SeekTest, UncachedComplementedMovieGetsAPlainHeadToo) {
  Serve("inverted.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}), true);
  ProxyProgram proxy;
  ExpectPlayableFrom(proxy.Get(Target("inverted.mp4", "?start=2")), "inverted.mp4", 2.0, true);
  EXPECT_NE(proxy.DebugLog().find("] ENCODED DOWNLOAD \r\n"), std::string::npos) << proxy.DebugLog();
}

// A companion head that is not this movie's (its first bytes are not the
// movie's own, its mdat does not end where the movie does) or that is too
// large to be a head never becomes the start of the cached movie, and is
// never read whole into memory.
TEST_F(SeekTest, CompanionHeadsThatAreNotTheMoviesAreNotKept) {
  const std::string own = Serve("own.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  const std::string other = Serve("other.mp4", With(kSources, {"-c:v", "libx264", "-g", "10", "-c:a", "aac", "-movflags", "+faststart"}));
  WriteFile(nginx_.docroot() / "movies/own.mp4.header", other.substr(0, MdatPayloadOffset(other)));
  Serve("huge.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  fs::resize_file(nginx_.docroot() / "movies/huge.mp4.header", 640u << 20);
  ProxyProgram proxy;

  ExpectPlayableFrom(proxy.Get(Target("own.mp4", "?start=2")), "own.mp4", 2.0);
  // The body the seek's media are stored in begins with the movie's own head.
  const size_t ownHead = MdatPayloadOffset(own);
  EXPECT_EQ(ReadFile(proxy.EntryFile(Target("own.mp4"), ".dat")).substr(0, ownHead), own.substr(0, ownHead));
  EXPECT_NE(proxy.DebugLog().find("] COMPANION NOT OF THIS VERSION ["), std::string::npos) << proxy.DebugLog();
  EXPECT_TRUE(BodyOf(proxy.Get(Target("own.mp4"))) == own);

  // Not read whole: the head is asked of the movie itself by ranges. One
  // copy of what may be kept (64 MiB) is held while it arrives, never two.
  const long before = proxy.Status("VmHWM");
  ExpectPlayableFrom(proxy.Get(Target("huge.mp4", "?start=2")), "huge.mp4", 2.0);
  EXPECT_LT(proxy.Status("VmHWM") - before, 100 * 1024) << "kB more at the peak, after a 640 MiB companion";
}

// Room a writer left before the mdat (200 MB) is never read: four seeks at
// once into the cached movie read its atoms' headers, ftyp and moov.
TEST_F(SeekTest, ConcurrentSeeksOfACachedMovieReadOnlyTheAtomsTheyNeed) {
  const uint64_t length = ServePadded("roomy.mp4", 200u << 20, false);
  ProxyProgram proxy;
  ASSERT_EQ(DrainedBodyLength(proxy.port(), Target("roomy.mp4")), length);
  const long before = proxy.Status("VmHWM");
  ExpectSameSeeksAtOnce(proxy, "roomy.mp4", 3.0, 4);
  EXPECT_LT(proxy.Status("VmHWM") - before, 150 * 1024) << "kB more at the peak than before the seeks";
  const std::string log = proxy.DebugLog();
  EXPECT_EQ(Count(log, "] MP4 CACHED ["), 4u) << log;
  EXPECT_EQ(nginx_.RequestsFor("movies/roomy.mp4"), 1);
}

// Four companion heads of 60 MB at once: once the seeks are over, the
// program does not go on holding their buffers.
TEST_F(SeekTest, BuffersOfLargeCompanionHeadsAreNotKept) {
  ServePadded("padded.mp4", 60u << 20, true);
  // A sanitizer's allocator would hold freed memory back for its checks.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  ProxyProgram proxy("lan", "", {{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0"}});
  const long before = proxy.Status("VmRSS");
  ExpectSameSeeksAtOnce(proxy, "padded.mp4", 3.0, 4);
  EXPECT_LT(proxy.Status("VmRSS") - before, 100 * 1024) << "kB more than before the seeks";
}

TEST_F(SeekTest, AnUpstreamLengthShorterThanTheHeadGetsTheWholeMovie) {
  const std::string movie = Serve("short.mp4", With(kSources, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy;
  WriteFile(proxy.EntryFile(Target("short.mp4"), ".head"),
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nLast-Modified: Wed, 01 Jan 2003 00:00:00 GMT\r\n\r\n");
  const std::string response = proxy.Get(Target("short.mp4", "?start=2"));
  EXPECT_EQ(response.find("Content-Length: -"), std::string::npos) << HeadOf(response);
  EXPECT_TRUE(BodyOf(response) == movie);
}

// A movie not cached, without a companion head: its moov (after the mdat,
// as phones and a plain ffmpeg run write it, or before) is asked for by
// byte ranges; at most four requests in all, and the next seek asks only
// for the media.
TEST_F(SeekTest, UncachedMoviesWithoutCompanionAreSoughtByRanges) {
  Serve("moovlast.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}));
  Serve("moovfirst.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy;
  for (const std::string name : {"moovlast.mp4", "moovfirst.mp4"}) {
    fs::remove(nginx_.docroot() / "movies" / (name + ".header"));
    auto requests = [&] {
      return nginx_.RequestsFor("movies/" + name + "?start=2") + nginx_.RequestsFor("movies/" + name + "?start=4") +
             nginx_.RequestsFor("movies/" + name + ".header") + nginx_.RequestsFor("movies/" + name);
    };
    ExpectPlayableFrom(proxy.Get(Target(name, "?start=2")), name, 2.0);
    EXPECT_LE(requests(), 4) << name;
    const int first = requests();
    ExpectPlayableFrom(proxy.Get(Target(name, "?start=4")), name, 4.0);
    EXPECT_EQ(nginx_.RequestsFor("movies/" + name + "?start=4"), 0) << name << ": the media the first seek stored";
    EXPECT_LE(requests() - first, name == "moovlast.mp4" ? 1 : 2) << name;
  }
  EXPECT_NE(proxy.DebugLog().find("] MOOV RANGED ["), std::string::npos) << proxy.DebugLog();
}

// The first seek of a movie not cached, with its companion head and
// without (its head then by ranges, moov first or last): the media it
// fetches are stored where they belong, so the whole movie after it asks
// the origin only for what the seek did not bring, and offline after a
// restart the same seek plays from the disk.
TEST_F(SeekTest, AFirstSeekStoresItsMediaForTheMoviesNextRequests) {
  struct Case {
    const char* name;
    std::vector<std::string> layout;
    bool companion;
    bool offline;  // a moov after the mdat is read from a whole body only
  };
  const std::vector<Case> cases = {
      {"withhead.mp4", {"-movflags", "+faststart"}, true, true},
      {"rangedfirst.mp4", {"-movflags", "+faststart"}, false, true},
      {"rangedlast.mp4", {}, false, false},
  };
  ProxyProgram proxy;
  std::map<std::string, std::string> movies, sought;
  for (const Case& c : cases) {
    movies[c.name] = Serve(c.name, With(With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}), c.layout));
    if (!c.companion) fs::remove(nginx_.docroot() / "movies" / (std::string(c.name) + ".header"));
    sought[c.name] = proxy.Get(Target(c.name, "?start=3"));
    ExpectPlayableFrom(sought[c.name], c.name, 3.0);
  }
  EXPECT_NE(proxy.DebugLog().find("] MP4 STORED ["), std::string::npos) << proxy.DebugLog();

  proxy.Restart("none");
  for (const Case& c : cases) {
    if (!c.offline) continue;
    EXPECT_TRUE(proxy.Get(Target(c.name, "?start=3")) == sought[c.name]) << c.name;
  }

  proxy.Restart("lan");
  for (const Case& c : cases) {
    const std::string path = std::string("movies/") + c.name;
    const uint64_t bySeek = nginx_.BodyBytesFor(path);
    EXPECT_TRUE(BodyOf(proxy.Get(Target(c.name))) == movies[c.name]) << c.name;
    // The seek brought the second half's media: the whole movie needs the first.
    EXPECT_LT(nginx_.BodyBytesFor(path) - bySeek, movies[c.name].size() * 3 / 4) << c.name << proxy.DebugLog();
  }

  // First seeks of one movie at once: one body, one writer per byte, the same reply for all.
  Serve("together.mp4", With(kSources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  ExpectSameSeeksAtOnce(proxy, "together.mp4", 3.0, 4);
}

// A viewer watches the start of a movie whose download runs at a broadband
// line's pace, and jumps far ahead and back while it runs: the jumps take the
// movie's head and the media the download has written from the disk, the
// media beyond it by one ranged request of the same version. No probe,
// companion or head by ranges while the head is on disk.
TEST_F(SeekTest, JumpsDuringTheDownloadUseWhatTheDownloadHasWritten) {
  const std::string bytes = ServeSlowly("jump.mp4");
  const double seconds = Judge(originals_["jump.mp4"]).duration;
  ASSERT_GT(bytes.size(), 600000u);  // seconds of download at that pace
  ProxyProgram proxy;

  // The viewer's player reads the movie from its start all along.
  std::mutex lock;
  std::string watched;
  std::thread viewer([&] {
    const int fd = Connect(proxy.port());
    const std::string request = GetRequest(nginx_.Target("slow/jump.mp4"));
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      std::lock_guard<std::mutex> guard(lock);
      watched.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
  });
  auto watchedBytes = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return watched.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (watchedBytes() < bytes.size() * 2 / 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_LT(watchedBytes(), bytes.size()) << "the download was not slow enough to jump during it";

  // Both jumps at once, while the download runs: far ahead of it (the
  // media from the upstream, by one request), and back into what it has
  // written (nothing asked of the upstream).
  const double far = std::floor(seconds - 2);
  std::ostringstream farQuery;
  farQuery << "?start=" << far;
  std::string farReply, nearReply;
  std::thread farJump([&] { farReply = proxy.Get(nginx_.Target("slow/jump.mp4" + farQuery.str())); });
  nearReply = proxy.Get(nginx_.Target("slow/jump.mp4?start=4"));
  farJump.join();
  ExpectPlayableFrom(farReply, "jump.mp4", far);
  ExpectPlayableFrom(nearReply, "jump.mp4", 4.0);
  EXPECT_LE(nginx_.RequestsFor("slow/jump.mp4" + farQuery.str()), 1) << proxy.DebugLog();
  EXPECT_EQ(nginx_.RequestsFor("slow/jump.mp4?start=4"), 0) << proxy.DebugLog();
  EXPECT_EQ(nginx_.RequestsFor("slow/jump.mp4.header"), 0);

  viewer.join();
  EXPECT_TRUE(BodyOf(watched) == bytes);
  EXPECT_EQ(nginx_.RequestsFor("slow/jump.mp4", "GET"), 1) << proxy.DebugLog();  // the one download, never restarted
  const std::string log = proxy.DebugLog();
  EXPECT_EQ(log.find("MOVLOADING"), std::string::npos) << log;
  EXPECT_NE(log.find("] MP4 CACHED ["), std::string::npos) << log;
}

// A viewer starts a programme, jumps ahead, goes back, jumps again and
// comes home to watch it whole, over a line that lets the jumps come before
// the download: every byte of the movie comes from the origin once, the
// jumps' media stored where they belong. Each jump's reply is the one the
// whole movie gives; the places watched play again offline after a restart.
TEST_F(SeekTest, AViewingFetchesEachByteOnceAndPlaysAgainOffline) {
  const std::string bytes = ServeSlowly("view.mp4");
  ASSERT_GT(bytes.size(), 600000u);
  ProxyProgram proxy;
  const std::string target = nginx_.Target("slow/view.mp4");
  const std::vector<std::pair<std::string, size_t>> jumps = {{"?start=30", 100000}, {"?start=10", 100000}, {"?start=36", SIZE_MAX}};

  GetSome(proxy.port(), target, 150000);  // the start
  std::vector<std::string> watched;
  for (const auto& [query, amount] : jumps) watched.push_back(GetSome(proxy.port(), target + query, amount));
  ExpectPlayableFrom(watched.back(), "view.mp4", 36);

  // Offline after a restart, the places watched play from the disk.
  proxy.Restart("none");
  for (size_t i = 0; i < jumps.size(); ++i) {
    const std::string again = proxy.Get(target + jumps[i].first);
    const size_t common = std::min(again.size(), watched[i].size());
    EXPECT_GE(again.size(), std::min(watched[i].size(), HeadOf(watched[i]).size() + 4 + 100000)) << jumps[i].first;
    EXPECT_TRUE(again.compare(0, common, watched[i], 0, common) == 0) << jumps[i].first;
  }

  // Home, online again: the whole movie, the gaps fetched once.
  proxy.Restart("lan");
  EXPECT_TRUE(BodyOf(proxy.Get(target)) == bytes);
  const uint64_t sent = nginx_.BodyBytesFor("slow/view.mp4");
  EXPECT_LE(sent, bytes.size() * 11 / 10) << proxy.DebugLog();
  EXPECT_FALSE(fs::exists(proxy.EntryFile(target, ".ranges"))) << "a whole body needs no record";

  // Every jump's reply is a part of the one the whole cached movie gives.
  for (size_t i = 0; i < jumps.size(); ++i) {
    const std::string whole = proxy.Get(target + jumps[i].first);
    EXPECT_TRUE(whole.compare(0, watched[i].size(), watched[i]) == 0) << jumps[i].first;
  }
  EXPECT_EQ(nginx_.BodyBytesFor("slow/view.mp4"), sent) << "the cached movie is sought from the disk alone";
}

// A movie replaced upstream between two jumps: the second jump's reply and
// the whole movie after it are the new version's, without a byte of the
// ranges the old one left.
TEST_F(SeekTest, AVersionChangeBetweenJumpsDropsTheRanges) {
  std::vector<std::string> sources = kSources;
  sources.back() = "48";
  const fs::path oldMade = scratch_.path() / "old.mp4", newMade = scratch_.path() / "new.mp4";
  MakeMovie(oldMade, With(sources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  sources[3] = "testsrc=size=64x64:rate=25";
  MakeMovie(newMade, With(sources, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}));
  originals_["new.mp4"] = newMade;
  const fs::path served = nginx_.docroot() / "slow/ver.mp4";
  WriteFile(served, ReadFile(oldMade));
  ProxyProgram proxy;
  const std::string target = nginx_.Target("slow/ver.mp4");
  GetSome(proxy.port(), target, 100000);
  GetSome(proxy.port(), target + "?start=36", 60000);
  ASSERT_TRUE(fs::exists(proxy.EntryFile(target, ".ranges"))) << proxy.DebugLog();

  const auto oldTime = fs::last_write_time(served);
  WriteFile(served, ReadFile(newMade));
  fs::last_write_time(served, oldTime + std::chrono::seconds(10));
  ExpectPlayableFrom(proxy.Get(target + "?start=20"), "new.mp4", 20);
  EXPECT_TRUE(BodyOf(proxy.Get(target)) == ReadFile(newMade)) << proxy.DebugLog();
  EXPECT_NE(proxy.DebugLog().find("STALE VERSION dropped"), std::string::npos) << proxy.DebugLog();
}

// A body held as ranges beside a record that is cut, garbled or names bytes
// the body has not: nothing of the body is trusted (no hole's zeros reach
// a client), and the movie comes anew. A sound record is followed: only
// its gaps are asked for.
TEST_F(SeekTest, ARangesRecordIsCheckedBeforeItIsTrusted) {
  const std::string bytes = Serve("held.mp4", With(kSources, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}));
  ASSERT_GT(bytes.size(), 80000u);
  const uint64_t length = bytes.size(), cut = 20000, from = 40000, to = 70000;
  proxy::ByteRanges held;
  held.Add(0, cut);
  held.Add(from, to);
  struct Case {
    const char* name;
    std::function<std::string(const proxy::VersionName&)> record;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"sound", [&](const proxy::VersionName& v) { return proxy::FormatRangesRecord(held, v); }, true},
      {"cut short", [&](const proxy::VersionName& v) { const std::string r = proxy::FormatRangesRecord(held, v); return r.substr(0, r.size() / 2); }, false},
      {"one byte changed", [&](const proxy::VersionName& v) { std::string r = proxy::FormatRangesRecord(held, v); r[r.find(std::to_string(from))] = '9'; return r; }, false},
      {"past the body", [&](const proxy::VersionName& v) { proxy::ByteRanges more = held; more.Add(to, to + 1000); return proxy::FormatRangesRecord(more, v); }, false},
      {"past the version", [&](const proxy::VersionName& v) { proxy::ByteRanges more; more.Add(0, length + 1); return proxy::FormatRangesRecord(more, v); }, false},
      {"another version", [&](const proxy::VersionName& v) { proxy::VersionName other = v; other.lastModified = "Thu, 01 Jan 1970 00:00:00 GMT"; return proxy::FormatRangesRecord(held, other); }, false},
  };
  for (const Case& c : cases) {
    ProxyProgram proxy;
    const std::string target = Target("held.mp4");
    ASSERT_TRUE(BodyOf(proxy.Get(target)) == bytes);
    proxy.Stop();
    // The body with holes where the record says nothing is held.
    std::string sparse = bytes.substr(0, to);
    std::fill(sparse.begin() + cut, sparse.begin() + from, '\0');
    WriteFile(proxy.EntryFile(target, ".dat"), sparse);
    const auto version = proxy::VersionName::Of(ReadFile(proxy.EntryFile(target, ".head")));
    WriteFile(proxy.EntryFile(target, ".ranges"), c.record(version));
    const uint64_t before = nginx_.BodyBytesFor("movies/held.mp4");

    proxy.Restart("lan");
    EXPECT_TRUE(BodyOf(proxy.Get(target)) == bytes) << c.name;
    const uint64_t fetched = nginx_.BodyBytesFor("movies/held.mp4") - before;
    const bool discarded = proxy.DebugLog().find("RANGES DISCARDED") != std::string::npos ||
                           proxy.Stderr().find("RANGES DISCARDED") != std::string::npos;
    EXPECT_EQ(discarded, !c.trusted) << c.name << "\n" << proxy.DebugLog() << proxy.Stderr();
    if (c.trusted) {
      EXPECT_EQ(fetched, length - (to - from) - cut) << c.name;
    }
    EXPECT_TRUE(ReadFile(proxy.EntryFile(target, ".dat")) == bytes) << c.name;
  }
}

// An upstream that answers every range with the whole movie gets the whole
// movie sent, and the reason logged.
TEST_F(SeekTest, MoviesOfAnUpstreamWithoutRangesAreDeliveredWhole) {
  const std::string bytes = Serve("moovlast.mp4", With(kSources, {"-c:v", "libx264", "-c:a", "aac"}));
  fs::create_directories(nginx_.docroot() / "noranges");
  fs::rename(nginx_.docroot() / "movies/moovlast.mp4", nginx_.docroot() / "noranges/moovlast.mp4");
  ProxyProgram proxy;
  const std::string response = proxy.Get(nginx_.Target("noranges/moovlast.mp4?start=2"));
  EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(BodyOf(response) == bytes);
  EXPECT_NE(proxy.DebugLog().find("] MP4 WHOLE [the upstream refuses ranges"), std::string::npos) << proxy.DebugLog();
}

TEST_F(SeekTest, OfflineSeekOfAnUncachedMovieGetsTheOfflineReply) {
  Serve("away.mp4", With(kSources, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}));
  ProxyProgram proxy("none");
  EXPECT_EQ(proxy.Get(Target("away.mp4", "?start=2")).substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Count(proxy.DebugLog(), "MP4SEEKING"), 1u);
}

}  // namespace
