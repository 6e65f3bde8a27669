/*
 * Keeps the set of byte ranges held of a body and turns it into a checked text record and back.
 * ByteRanges stays sorted with a gap between neighbours because Add merges whatever it touches,
 * and the binary searches depend on that. FormatRangesRecord and ParseRangesRecord must agree line
 * for line, so a change to one needs the same change in the other. ReadRangesRecord sorts out
 * absent files and failed reads before it parses. Nothing here locks; SharedEntry guards its own
 * set with its mutex.
 */
#include "proxy/entry/entry_ranges.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "platform/files.h"
#include "proxy/entry/entry_version.h"

namespace proxy {

namespace {

// Parsing compares this line exactly, so changing it makes records already on disk be refused.
constexpr std::string_view kFirstLine = "stremora ranges 1\n";
// A record of more lines than this is not one we wrote (a viewer's jumps make dozens).
constexpr size_t kMaxRecord = 256 << 10;

// 64-bit FNV-1a; the product wraps modulo 2^64 by design.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The next line (without its LF) from *text; false when no whole line is left.
bool NextLine(std::string_view* text, std::string_view* line) {
  const size_t end = text->find('\n');
  // Text after the last LF stays in *text unread.
  if (end == std::string_view::npos) return false;
  *line = text->substr(0, end);
  text->remove_prefix(end + 1);
  return true;
}

bool ParseNumber(std::string_view text, uint64_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The whole text must be the number: "12x" stops at the x, and a sign, a space or an overflow
  // fails as well. *value may have been written even when this returns false.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "name value" with exactly that name.
bool Field(std::string_view line, std::string_view name, std::string_view* value) {
  // An empty value passes as long as the space is there, as in "etag " for a version without a
  // tag.
  if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ' ') return false;
  *value = line.substr(name.size() + 1);
  return true;
}

bool Refused(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

}  // namespace

ByteRanges ByteRanges::Prefix(uint64_t size) {
  ByteRanges r;
  r.Add(0, size);
  return r;
}

// With [0, 10) and [20, 30) held, Add(10, 20) touches both and leaves the single run [0, 30). An
// empty range changes nothing.
void ByteRanges::Add(uint64_t first, uint64_t end) {
  if (first >= end) return;
  // The runs that touch or overlap [first, end) merge into one.
  auto from = std::lower_bound(runs_.begin(), runs_.end(), first, [](const Run& r, uint64_t v) { return r.second < v; });
  auto to = from;
  while (to != runs_.end() && to->first <= end) {
    first = std::min(first, to->first);
    end = std::max(end, to->second);
    ++to;
  }
  from = runs_.erase(from, to);
  runs_.insert(from, {first, end});
}

// Whole runs go first, then the last one left is shortened. Its start lies before end, so no empty
// run remains: [0, 10) and [20, 30) cut at 25 end as [0, 10) and [20, 25).
void ByteRanges::Cut(uint64_t end) {
  while (!runs_.empty() && runs_.back().first >= end) runs_.pop_back();
  if (!runs_.empty()) runs_.back().second = std::min(runs_.back().second, end);
}

uint64_t ByteRanges::HeldEnd(uint64_t offset) const {
  // Finds the first run ending after offset. With [0, 10) and [20, 30), offset 5 gives 10, while
  // 10 and 12 lie in the gap and come back unchanged.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), offset, [](uint64_t v, const Run& r) { return v < r.second; });
  return it != runs_.end() && it->first <= offset ? it->second : offset;
}

uint64_t ByteRanges::NextHeld(uint64_t offset) const {
  // A run starting exactly at offset is passed over, so ClaimRange asks HeldEnd first and comes
  // here only for an offset that is not held.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), offset, [](uint64_t v, const Run& r) { return v < r.first; });
  return it == runs_.end() ? UINT64_MAX : it->first;
}

uint64_t ByteRanges::Total() const {
  uint64_t total = 0;
  for (const Run& r : runs_) total += r.second - r.first;
  return total;
}

std::string FormatRangesRecord(const ByteRanges& ranges, const VersionName& version) {
  std::string text(kFirstLine);
  text += "length " + std::to_string(version.length) + "\n";
  text += "last-modified " + version.lastModified + "\n";
  text += "etag " + version.tag + "\n";
  for (const ByteRanges::Run& r : ranges.runs()) text += std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
  char check[40];
  // The sum is taken before this line is added, over the same bytes the parser hashes again.
  std::snprintf(check, sizeof check, "check %016llx\n", static_cast<unsigned long long>(Fnv1a(text)));
  return text + check;
}

bool ParseRangesRecord(std::string_view text, const VersionName& version, uint64_t bodySize, ByteRanges* ranges,
                       std::string* why) {
  // The checksum line covers everything before it: a cut or changed record fails here.
  const size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
  std::string_view checkLine, value;
  if (text.empty() || text.back() != '\n' || last == std::string_view::npos) return Refused(why, "cut short");
  // For "a\ncheck x\n" last is 1, so this takes the 7 characters "check x" and the body is "a\n".
  checkLine = text.substr(last + 1, text.size() - last - 2);
  const std::string_view body = text.substr(0, last + 1);
  char expected[20];
  std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(Fnv1a(body)));
  if (!Field(checkLine, "check", &value) || value != expected) return Refused(why, "checksum does not match");

  std::string_view rest = body, line;
  if (!NextLine(&rest, &line) || line != kFirstLine.substr(0, kFirstLine.size() - 1))
    return Refused(why, "not a ranges record");
  uint64_t length = 0;
  // A length of 0 is refused even when both sides agree on it.
  if (!NextLine(&rest, &line) || !Field(line, "length", &value) || !ParseNumber(value, &length) ||
      length != version.length || length == 0)
    return Refused(why, "not the length of the version beside it");
  if (!NextLine(&rest, &line) || !Field(line, "last-modified", &value) || value != version.lastModified ||
      !NextLine(&rest, &line) || !Field(line, "etag", &value) || value != version.tag)
    return Refused(why, "not the validators of the version beside it");
  ByteRanges read;
  uint64_t previousEnd = 0;
  while (NextLine(&rest, &line)) {
    const size_t space = line.find(' ');
    uint64_t first = 0, end = 0;
    // Touching ranges are refused too: "0 10" followed by "10 20" is something Add would have
    // merged. The first range is exempt, because its start may be 0, equal to the initial
    // previousEnd.
    if (space == std::string_view::npos || !ParseNumber(line.substr(0, space), &first) ||
        !ParseNumber(line.substr(space + 1), &end) || first >= end || (!read.runs().empty() && first <= previousEnd))
      return Refused(why, "a range that is not one: " + std::string(line));
    if (end > length) return Refused(why, "a range past the version's length: " + std::string(line));
    // A body may still be shorter than its version, so the length check alone is not enough.
    if (end > bodySize) return Refused(why, "a range past the body's end: " + std::string(line));
    read.Add(first, end);
    previousEnd = end;
  }
  *ranges = std::move(read);
  return true;
}

RangesRecord ReadRangesRecord(const std::string& path, const VersionName& version, uint64_t bodySize,
                              ByteRanges* ranges, std::string* why) {
  std::string text;
  const int error = platform::ReadFileUpTo(path, kMaxRecord, &text);
  // *why and *ranges stay untouched here, so the caller itself has to supply the prefix for a body
  // without a record.
  if (error == ENOENT || error == ENOTDIR) return RangesRecord::None;
  if (error == EFBIG || error == EINVAL) {
    *why = error == EFBIG ? "longer than a ranges record may be" : "not a regular file";
    return RangesRecord::Bad;
  }
  if (error != 0) {
    *why = path + ": " + std::generic_category().message(error);
    return RangesRecord::Unreadable;
  }
  return ParseRangesRecord(text, version, bodySize, ranges, why) ? RangesRecord::Read : RangesRecord::Bad;
}

bool WriteRangesRecord(const std::string& path, const ByteRanges& ranges, const VersionName& version) {
  return platform::ReplaceFileContents(path, FormatRangesRecord(ranges, version));
}

}  // namespace proxy
