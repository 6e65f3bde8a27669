#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cache_file.h"
#include "proxy/entry/entry_ranges.h"

namespace proxy {

// What tells one version of a resource from another: its length and the
// validators its header block carries.
struct VersionName {
  uint64_t length = 0;       // its Content-Length; 0 when it has none
  std::string lastModified;  // what a continuation asks If-Range with
  std::string tag;           // its ETag; empty when it has none
  // The version the (final response of the) header block names.
  static VersionName Of(std::string_view headerBlock);
  bool operator==(const VersionName&) const = default;
};

// One version of a stored resource as one reader holds it: the header block
// that names it and its body, taken together under the entry's lock, so
// that every byte the reader sends belongs to that header.
struct EntryVersion {
  std::string head;                 // the stored header block
  platform::CacheFile body;         // the .dat, open for reading
  platform::FileIdentity identity;  // which file that is, and its size when opened
  std::string validator;            // its Last-Modified: what a continuation asks If-Range with
  std::string tag;                  // its ETag; empty when it has none
  uint64_t length = 0;              // its Content-Length; 0 when it has none
  ByteRanges held;                  // what its body held when opened

  explicit operator bool() const { return static_cast<bool>(body); }
  VersionName Name() const { return {length, validator, tag}; }
  // True when the body holds every byte its header announces.
  bool Whole() const { return length != 0 && held.Holds(0, length); }
  // True once `sent` bytes are the whole body its header announces.
  bool CompleteAt(uint64_t sent) const { return length != 0 && sent >= length; }
};

}  // namespace proxy
