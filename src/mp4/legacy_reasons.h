#pragma once
// The MP4 calls in their older form, which hands a reason out as a C string
// and values through pointers, for code not yet moved to the results
// (delivery_seek.cpp). Each form calls the one that returns a result; the
// reason's text stays valid on the calling thread until that form refuses
// again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "mp4/seek_rewrite.h"

namespace mp4 {

namespace legacy {
inline const char* Keep(std::string& kept, const core::Why& why) {
  kept = why.text();
  return kept.c_str();
}
}  // namespace legacy

inline bool mp4_find_moov_before_mdat(const std::string& path, Mp4FileLayout* layout, const char** reason) {
  thread_local std::string kept;
  core::Result<Mp4FileLayout> found = mp4_find_moov_before_mdat(path);
  if (!found) return (*reason = legacy::Keep(kept, found.why())), false;
  *layout = *found;
  return true;
}

inline bool mp4_scan_first_bytes(const uint8_t* bytes, size_t size, Mp4FileLayout* layout, uint64_t* more,
                                 const char** reason) {
  thread_local std::string kept;
  core::Result<Mp4FirstBytes> scan = mp4_scan_first_bytes(bytes, size);
  *layout = scan ? scan->layout : Mp4FileLayout{};
  *more = scan ? scan->more : 0;
  if (!scan) return (*reason = legacy::Keep(kept, scan.why())), false;
  if (*more == 0) return true;
  *reason = legacy::Keep(
      kept, core::Why::Of("the first bytes end before the mdat (%zu bytes, %llu would get further)", size,
                          static_cast<unsigned long long>(*more)));
  return false;
}

inline bool mp4_find_moov_in(const uint8_t* bytes, size_t size, uint64_t at, Mp4FileLayout* layout,
                             const char** reason) {
  thread_local std::string kept;
  core::Result<Mp4FileLayout> found = mp4_find_moov_in(bytes, size, at, *layout);
  if (!found) return (*reason = legacy::Keep(kept, found.why())), false;
  *layout = *found;
  return true;
}

inline bool mp4_movie_from_head(const uint8_t* head, size_t size, Mp4Movie* movie, const char** reason) {
  thread_local std::string kept;
  core::Result<Mp4Movie> found = mp4_movie_from_head(head, size);
  if (!found) return (*reason = legacy::Keep(kept, found.why())), false;
  *movie = *found;
  return true;
}

inline bool mp4_movie_from_pieces(const uint8_t* bytes, size_t size, const Mp4FileLayout& layout, Mp4Movie* movie,
                                  const char** reason) {
  thread_local std::string kept;
  core::Result<Mp4Movie> found = mp4_movie_from_pieces(bytes, size, layout);
  if (!found) return (*reason = legacy::Keep(kept, found.why())), false;
  *movie = *found;
  return true;
}

// *out lends its memory to the new head and gets it back with the head.
inline bool mp4_seek_build(double start_seconds, const Mp4Movie& movie, std::string* out, uint64_t* resume_offset,
                           const char** reason, std::shared_ptr<const MoovIndex> index = nullptr,
                           std::vector<Mp4HeadPiece>* borrowed = nullptr, const MediaReader* reader = nullptr) {
  thread_local std::string kept;
  core::Result<Mp4SeekHead> built =
      mp4_seek_build(start_seconds, movie, std::move(index), borrowed, reader, std::move(*out));
  if (!built) return (*reason = legacy::Keep(kept, built.why())), false;
  *out = std::move(built->head);
  *resume_offset = built->resume_offset;
  return true;
}

}  // namespace mp4
