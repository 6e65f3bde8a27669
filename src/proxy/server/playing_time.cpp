#include "proxy/server/playing_time.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace proxy {

namespace {

// A movie's metadata come within its first bytes; a reply that has not named
// its playing time by then is not read further.
constexpr size_t kLookLimit = 256 * 1024;
// Longer than any programme: a larger figure is a broken file's.
constexpr double kLongestSeconds = 24 * 3600.0;

uint64_t BigEndian(std::string_view bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::optional<double> Plausible(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kLongestSeconds) return std::nullopt;
  return seconds;
}

enum class Outcome { NeedMore, Found, Unknown };

// FLV: the header, then tags; the script tag "onMetaData" holds an AMF0
// array whose "duration" entry is a number (type 0, an IEEE double).
Outcome ReadFlv(std::string_view body, double* seconds) {
  if (body.size() < 9) return Outcome::NeedMore;
  size_t at = BigEndian(body, 5, 4) + 4;  // the header's own size, then the first tag's back-pointer
  for (int tag = 0; tag < 4; ++tag) {
    if (body.size() < at + 11) return Outcome::NeedMore;
    const unsigned type = static_cast<unsigned char>(body[at]) & 0x1F;
    const size_t size = BigEndian(body, at + 1, 3);
    if (type != 18) {
      at += 11 + size + 4;
      continue;
    }
    if (body.size() < at + 11 + size) return Outcome::NeedMore;
    const std::string_view data = body.substr(at + 11, size);
    static constexpr char kKey[] = "\x00\x08" "duration" "\x00";
    const size_t key = data.find(std::string_view(kKey, sizeof kKey - 1));
    if (key == std::string_view::npos || data.size() < key + sizeof kKey - 1 + 8) return Outcome::Unknown;
    const std::optional<double> value =
        Plausible(std::bit_cast<double>(BigEndian(data, key + sizeof kKey - 1, 8)));
    if (!value) return Outcome::Unknown;
    *seconds = *value;
    return Outcome::Found;
  }
  return Outcome::Unknown;
}

// MP4: the top-level boxes up to the moov, and its movie header (mvhd).
Outcome ReadMp4(std::string_view body, double* seconds) {
  size_t at = 0;
  for (;;) {
    if (body.size() < at + 16) return Outcome::NeedMore;
    uint64_t size = BigEndian(body, at, 4);
    const std::string_view type = body.substr(at + 4, 4);
    size_t header = 8;
    if (size == 1) {
      size = BigEndian(body, at + 8, 8);
      header = 16;
    }
    if (type == "moov") break;
    if (type == "mdat" || size < header || size > kLookLimit) return Outcome::Unknown;
    at += size;
  }
  const size_t moov = at + (BigEndian(body, at, 4) == 1 ? 16 : 8);
  if (body.size() < moov + 8 + 32) return Outcome::NeedMore;
  if (body.substr(moov + 4, 4) != "mvhd") return Outcome::Unknown;
  const size_t fields = moov + 8;
  const bool wide = body[fields] == 1;  // version 1: 64-bit times
  if (body.size() < fields + (wide ? 36 : 24)) return Outcome::NeedMore;
  const uint64_t timescale = BigEndian(body, fields + (wide ? 20 : 12), 4);
  const uint64_t duration = BigEndian(body, fields + (wide ? 24 : 16), wide ? 8 : 4);
  const bool unknownDuration = duration == (wide ? UINT64_MAX : UINT32_MAX);
  if (timescale == 0 || unknownDuration) return Outcome::Unknown;
  const std::optional<double> value = Plausible(static_cast<double>(duration) / static_cast<double>(timescale));
  if (!value) return Outcome::Unknown;
  *seconds = *value;
  return Outcome::Found;
}

}  // namespace

bool PlayingTimeReader::Feed(std::string_view bytes) {
  if (done_) return false;
  seen_.append(bytes.substr(0, kLookLimit - std::min(kLookLimit, seen_.size())));
  const Verdict verdict = Read();
  done_ = verdict != Verdict::NeedMore || seen_.size() >= kLookLimit;
  if (done_) seen_ = std::string();
  return !done_;
}

PlayingTimeReader::Verdict PlayingTimeReader::Read() {
  if (bodyAt_ == std::string::npos) {
    // Our header blocks end their lines with LF; an upstream's passed on may use CRLF.
    const size_t lf = seen_.find("\n\n"), crlf = seen_.find("\n\r\n");
    if (lf == std::string::npos && crlf == std::string::npos) return Verdict::NeedMore;
    bodyAt_ = lf < crlf ? lf + 2 : crlf + 3;
    if (seen_.compare(0, 12, "HTTP/1.1 200") != 0 && seen_.compare(0, 12, "HTTP/1.0 200") != 0)
      return Verdict::Unknown;  // an error page, or a part from the middle of the movie
  }
  const std::string_view body = std::string_view(seen_).substr(bodyAt_);
  if (body.size() < 8) return Verdict::NeedMore;
  double seconds = 0;
  Outcome outcome = Outcome::Unknown;
  if (body.starts_with("FLV")) outcome = ReadFlv(body, &seconds);
  else if (body.substr(4, 4) == "ftyp" || body.substr(4, 4) == "moov" || body.substr(4, 4) == "free")
    outcome = ReadMp4(body, &seconds);
  if (outcome == Outcome::NeedMore) return Verdict::NeedMore;
  if (outcome == Outcome::Unknown) return Verdict::Unknown;
  playingTime_ = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
  return Verdict::Found;
}

}  // namespace proxy
