#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mp4/seek_rewrite.h"
#include "platform/cache_file.h"

// The head of a cached movie whose moov comes first, as a seek needs it:
// its ftyp and moov one after the other, plain even when the file stores
// them complemented, and the moov parsed for seeks.
struct MovieHead {
  std::string bytes;  // the ftyp, then the moov
  bool inverted = false;  // how the file stores them
  uint64_t mdat_payload = 0;  // where the media start in the file
  const char* unusable = nullptr;  // why its pieces cannot be found, when they cannot
  Mp4Movie movie;                  // points into bytes
  std::shared_ptr<const MoovIndex> index;  // null when the moov cannot be read
};

// A head made from the plain ftyp and moov read where layout says they lie,
// its moov parsed once for all later seeks.
std::shared_ptr<const MovieHead> MakeMovieHead(std::string bytes, bool inverted, const Mp4FileLayout& layout);

// Heads read for a seek are kept in memory, so that the next seek into the
// same movie reads no file and copies no megabytes before it plans. A head is
// found only while its file is the very version it was read from.
std::shared_ptr<const MovieHead> FindMovieHead(const std::string& datPath, const platform::FileIdentity& identity);
void KeepMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                   std::shared_ptr<const MovieHead> head);

// Heads asked of the upstream for a movie not cached yet, kept under the
// version their bytes belong to (its Last-Modified, ETag and length, as
// VersionKey gives them): a seek of another version never finds them.
std::shared_ptr<const MovieHead> FindRangedMovieHead(const std::string& datPath, const std::string& version);
void KeepRangedMovieHead(const std::string& datPath, const std::string& version, std::shared_ptr<const MovieHead> head);
// The version a response header names; empty when it names none that
// tells versions apart (no length, or neither date nor tag).
std::string VersionKey(const std::string& headerBlock);
