/*
 * Builds tiny MP4 and FLV replies byte by byte and checks the playing time that PlayingTimeReader
 * finds in them. The helpers nest: Be writes numbers, Box wraps a payload, and Mvhd and
 * FlvWithDuration put the duration where the reader looks for it. Each reply is read once in a
 * single call and once byte by byte, since the answer may not depend on how the data is split. A
 * last test compares real movies with ffprobe.
 */
#include "proxy/server/playing_time.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/missing.h"
#include "support/process.h"

namespace proxy {
namespace {

using std::chrono::milliseconds;

// Big-endian, as both formats store numbers: Be(512, 4) gives 00 00 02 00. Bits above the
// requested width are dropped.
std::string Be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
// The size field counts its own four bytes and the four of the type, so an empty box says 8. The
// type must be four characters long.
std::string Box(const std::string& type, const std::string& payload) { return Be(8 + payload.size(), 4) + type + payload; }
// A movie header of version 0 or 1 with the rest of its fields zero.
std::string Mvhd(int version, uint32_t timescale, uint64_t duration) {
  std::string fields = std::string(1, static_cast<char>(version)) + std::string(3, '\0');
  // Version 1 widens the two timestamps and the duration to 64 bits but keeps a 32-bit timescale,
  // so the timescale sits 16 bytes after the version and flags instead of 8.
  fields += version == 1 ? std::string(16, '\0') + Be(timescale, 4) + Be(duration, 8)
                         : std::string(8, '\0') + Be(timescale, 4) + Be(duration, 4);
  return Box("mvhd", fields + std::string(80, '\0'));
}
std::string FlvWithDuration(const std::string& key, double seconds) {
  // The marker 02 begins a string with a two-byte length, 08 an array with a four-byte count, here
  // 2 for width and duration.
  std::string meta = "\x02" + Be(10, 2) + "onMetaData" + "\x08" + Be(2, 4);
  meta += Be(5, 2) + "width" + '\0' + Be(std::bit_cast<uint64_t>(320.0), 8);
  // The zero byte marks a number and is added as a char, because a "\0" literal would append
  // nothing. Be(9, 3) closes the array. A key of the same length, such as "duratio_", leaves the
  // layout unchanged.
  meta += Be(key.size(), 2) + key + '\0' + Be(std::bit_cast<uint64_t>(seconds), 8) + Be(9, 3);
  // After the nine-byte file header and a zero previous-tag size comes the script tag, type 0x12.
  // Its header is 1 + 3 + 4 + 3 = 11 bytes, which is why the size after the data is 11 +
  // meta.size().
  return std::string("FLV\x01\x05", 5) + Be(9, 4) + Be(0, 4) + '\x12' + Be(meta.size(), 3) + Be(0, 4) + Be(0, 3) +
         meta + Be(11 + meta.size(), 4) + std::string(100, 'v');
}
const std::string kOk = "HTTP/1.1 200 OK\nContent-Type: video/mp4\n\n";

std::optional<milliseconds> ReadAtOnce(const std::string& reply) {
  PlayingTimeReader reader;
  reader.Feed(reply);
  return reader.PlayingTime();
}
// Byte by byte, as the smallest sends would bring it: the same answer, and no
// more bytes asked for once it is known.
std::optional<milliseconds> ReadByteByByte(const std::string& reply) {
  PlayingTimeReader reader;
  size_t fed = 0;
  while (fed < reply.size() && reader.Feed(std::string_view(reply).substr(fed, 1))) ++fed;
  return reader.PlayingTime();
}

TEST(PlayingTime, ReadFromTheStartOfTheReply) {
  const std::string ftyp = Box("ftyp", "isom" + Be(512, 4) + "isomiso2avc1mp41");
  const std::string mdat = Box("mdat", std::string(4000, 'm'));
  // Expected times are duration over timescale: 5500 / 1000 is 5.5 s, 1800 / 600 is 3 s. A moov
  // behind the mdat gives no answer even though its bytes are in the reply. All ones in a version
  // 0 duration mean unknown, and 200000 s exceeds the 86400 of a day.
  const struct {
    const char* name;
    std::string reply;
    std::optional<milliseconds> expected;
  } cases[] = {
      {"mp4, moov first", kOk + ftyp + Box("moov", Mvhd(0, 1000, 5500) + Box("trak", "")) + mdat, milliseconds(5500)},
      {"mp4, version 1 header", kOk + ftyp + Box("moov", Mvhd(1, 90000, 90000ull * 7200)) + mdat,
       milliseconds(7200000)},
      {"mp4, free box before the moov, CRLF header", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + ftyp +
                                                         Box("free", std::string(300, '\0')) +
                                                         Box("moov", Mvhd(0, 600, 600 * 3)) + mdat,
       milliseconds(3000)},
      {"mp4, moov after mdat", kOk + ftyp + mdat + Box("moov", Mvhd(0, 1000, 5500)), std::nullopt},
      {"mp4, duration unknown", kOk + ftyp + Box("moov", Mvhd(0, 1000, 0xFFFFFFFF)) + mdat, std::nullopt},
      {"mp4, no timescale", kOk + ftyp + Box("moov", Mvhd(0, 0, 5500)) + mdat, std::nullopt},
      {"mp4, longer than a day", kOk + ftyp + Box("moov", Mvhd(0, 1, 200000)) + mdat, std::nullopt},
      {"flv with onMetaData", kOk + FlvWithDuration("duration", 12.5), milliseconds(12500)},
      {"flv, no duration in it", kOk + FlvWithDuration("duratio_", 12.5), std::nullopt},
      {"flv, duration not a number", kOk + FlvWithDuration("duration", std::nan("")), std::nullopt},
      {"a part of the movie", "HTTP/1.1 206 Partial Content\n\n" + ftyp + Box("moov", Mvhd(0, 1000, 5500)),
       std::nullopt},
      {"an error page", "HTTP/1.1 404 Not Found\n\n<html></html>", std::nullopt},
      {"neither format", kOk + std::string(5000, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAtOnce(c.reply), c.expected) << c.name;
    EXPECT_EQ(ReadByteByByte(c.reply), c.expected) << c.name << ", byte by byte";
  }
}

TEST(PlayingTime, StopsLookingAfterTheStart) {
  PlayingTimeReader reader;
  EXPECT_TRUE(reader.Feed(kOk + "FLV\x01\x05" + Be(9, 4)));
  // Read as a tag, the filler claims a data size of 0x787878, about 7.9 million bytes, far more
  // than the 307200 supplied.
  std::string rest(300 * 1024, 'x');  // no tag ends within the part looked at
  EXPECT_FALSE(reader.Feed(rest));
  // Once Feed has returned false it must keep doing so, however little comes next.
  EXPECT_FALSE(reader.Feed("more"));
  EXPECT_EQ(reader.PlayingTime(), std::nullopt);
}

// Real movies: the playing time as ffprobe tells it, when their moov comes first.
TEST(PlayingTime, RealMoviesAgreeWithFfprobe) {
  if (testsupport::FindOnPath("ffprobe").empty()) STREMORA_SKIP_MISSING() << "ffprobe is not installed";
  int read = 0;
  for (const auto& file : std::filesystem::directory_iterator(STREMORA_MP4_CORPUS_DIR)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string movie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<milliseconds> time = ReadAtOnce(kOk + movie);
    // Movies for which the reader has no answer are passed over, not failed. The count below keeps
    // the test from succeeding without a single comparison.
    if (!time) continue;
    ++read;
    const std::string probed = testsupport::RunTool(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.path().string()});
    // ffprobe prints seconds, hence the factor of 1000. The 1.5 ms margin leaves room for rounding
    // to whole milliseconds.
    EXPECT_NEAR(static_cast<double>(time->count()), std::stod(probed) * 1000, 1.5) << file.path();
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace proxy
