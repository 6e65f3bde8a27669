/*
 * Reads small pieces of a movie for a seek, trying the cached body first and falling back to one
 * window of upstream bytes kept in memory. Later reads inside that window cost no request. Both
 * sources hold bytes as sent, so each successful read ends by undoing the complement in the
 * caller's buffer.
 */
#include "proxy/delivery/movie_bytes.h"

#include <algorithm>

#include "core/logs.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/delivery/movie_head_ranges.h"
#include "proxy/delivery/seek_head.h"

namespace proxy {

MovieBytes::MovieBytes(CacheEntry& entry, const SeekHead& head, bool files)
    : entry_(entry), inverted_(head.inverted), cached_(files && head.cachedMedia), upstream_(head.rangesFromUpstream) {}

bool MovieBytes::Read(uint64_t offset, size_t length, uint8_t* out) {
  if (cached_ && ReadCached(offset, length, out)) return Plain(out, length);
  if (offset < windowAt_ || offset + length > windowAt_ + window_.size()) {
    if (!upstream_ || ranges_ == kMostRanges) return false;
    ++ranges_;
    const uint64_t end = offset + length;
    // The window ends where the read ends: 100 bytes at 1000000 fetch 737956 up to 1000100.
    windowAt_ = end > kWindow ? end - kWindow : 0;
    core::Result<std::string> window = FetchMovieRange(entry_, windowAt_, end);
    if (!window) {
      LogCache("[%s] MP4 PICTURES [%s] \n", entry_.hash.c_str(), window.why().c_str());
      // windowAt_ has already moved, so the old bytes no longer match it.
      window_.clear();
      upstream_ = false;  // no use asking again
      return false;
    }
    window_ = std::move(*window);
  }
  std::copy_n(window_.data() + (offset - windowAt_), length, reinterpret_cast<char*>(out));
  return Plain(out, length);
}

bool MovieBytes::ReadCached(uint64_t offset, size_t length, uint8_t* out) {
  if (!opened_) {
    // Set even when opening fails, so the file is tried once.
    file_ = platform::CacheFile::OpenRead(entry_.datPath), opened_ = true;
    if (file_) file_.Identify(&body_);
    recorded_ = FileExists(entry_.rangesPath);
  }
  // Only bytes the body holds: a body held as ranges has holes.
  const bool held = recorded_ ? entry_.use.HeldEnd(body_, offset) >= offset + length : offset + length <= file_.Size();
  return file_ && held && file_.ReadAt(reinterpret_cast<char*>(out), length, offset) == static_cast<long>(length);
}

bool MovieBytes::Plain(uint8_t* bytes, size_t length) const {
  // Flips the caller's copy; window_ stays as sent for overlapping reads.
  if (inverted_)
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
  return true;
}

}  // namespace proxy
