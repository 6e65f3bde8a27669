#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mp4/atom_reader.h"
#include "platform/cache_file.h"

// The head of a cached movie whose moov comes first: its bytes through the
// mdat header, plain even when the file stores them complemented, and its
// moov parsed for seeks (null when it cannot be).
struct MovieHead {
  std::string bytes;
  bool inverted = false;  // how the file stores them
  std::shared_ptr<const MoovIndex> index;
};

// Heads read for a seek are kept in memory, so that the next seek into the
// same movie reads no file and copies no megabytes before it plans. A head is
// found only while its file is the very version it was read from.
std::shared_ptr<const MovieHead> FindMovieHead(const std::string& datPath, const platform::FileIdentity& identity);
void KeepMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                   std::shared_ptr<const MovieHead> head);
