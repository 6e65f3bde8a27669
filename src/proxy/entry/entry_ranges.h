#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxy {

struct VersionName;

// The byte ranges of one version's body that its .dat holds, each at its own
// offset (a jump ahead stores the media it fetched where they belong, as
// media caches keep sparse entries). Sorted, disjoint, never touching.
class ByteRanges {
 public:
  using Run = std::pair<uint64_t, uint64_t>;  // [first, end)

  // The body [0, size): what a .dat without a ranges record holds.
  static ByteRanges Prefix(uint64_t size);
  void Add(uint64_t first, uint64_t end);
  // Drops every byte at or past end.
  void Cut(uint64_t end);
  // The end of the held run that holds offset; offset itself when it is not held.
  uint64_t HeldEnd(uint64_t offset) const;
  // Where the first run after offset starts; UINT64_MAX when none does.
  uint64_t NextHeld(uint64_t offset) const;
  bool Holds(uint64_t first, uint64_t end) const { return first >= end || HeldEnd(first) >= end; }
  // One past the last held byte; 0 when nothing is held.
  uint64_t End() const { return runs_.empty() ? 0 : runs_.back().second; }
  uint64_t Total() const;
  const std::vector<Run>& runs() const { return runs_; }
  bool operator==(const ByteRanges&) const = default;

 private:
  std::vector<Run> runs_;
};

// The record beside the body (hash.ranges) that lists its ranges: text, one
// line each, the version it belongs to at its top and a checksum of all of
// it at its end, replaced in one rename. A body without a record is a prefix.
std::string FormatRangesRecord(const ByteRanges& ranges, const VersionName& version);
// The ranges a record lists, checked before any use: its checksum, the
// version it names (the one whose header block is beside it), every range
// inside that version's length and inside the body's size. False with *why
// when it is none of that: nothing it says is then trusted.
bool ParseRangesRecord(std::string_view text, const VersionName& version, uint64_t bodySize, ByteRanges* ranges,
                       std::string* why);

enum class RangesRecord {
  None,        // no record: the body is a prefix
  Read,        // checked and read
  Bad,         // cut, garbled, of another version, or naming bytes the body has not
  Unreadable,  // there, but could not be read (an error of this request)
};
RangesRecord ReadRangesRecord(const std::string& path, const VersionName& version, uint64_t bodySize,
                              ByteRanges* ranges, std::string* why);
// Replaces the record so that a crash leaves the old one or the new one.
bool WriteRangesRecord(const std::string& path, const ByteRanges& ranges, const VersionName& version);

}  // namespace proxy
