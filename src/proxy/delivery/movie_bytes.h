#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cache_file.h"

namespace proxy {

struct CacheEntry;
struct SeekHead;

// The few bytes of the movie a seek reads of the samples it may start at
// (a video whose pictures, not its tables, tell its keyframes): from the
// cached body when the media come from there, else by ranged requests of
// the upstream. Those are round trips before the reply starts: each asks
// for the bytes before the ones wanted too, where the pictures read next
// lie (the seek reads back from the start), and a few at most are made.
class MovieBytes {
 public:
  MovieBytes(CacheEntry& entry, const SeekHead& head, bool files);
  bool Read(uint64_t offset, size_t length, uint8_t* out);

 private:
  static constexpr int kMostRanges = 8;
  static constexpr uint64_t kWindow = 256 << 10;

  bool ReadCached(uint64_t offset, size_t length, uint8_t* out);
  bool Plain(uint8_t* bytes, size_t length) const;

  CacheEntry& entry_;
  const bool inverted_, cached_;
  bool upstream_;
  bool opened_ = false, recorded_ = false;
  platform::CacheFile file_;
  platform::FileIdentity body_;
  int ranges_ = 0;
  uint64_t windowAt_ = 0;
  std::string window_;  // the movie's bytes from windowAt_, as the upstream sent them
};

}  // namespace proxy
