#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "mp4/seek_rewrite.h"
#include "platform/cache_file.h"

namespace proxy {

// The head of a cached movie whose moov comes first, as a seek needs it:
// its ftyp and moov one after the other, plain even when the file stores
// them complemented, and the moov parsed for seeks.
struct MovieHead {
  std::string bytes;  // the ftyp, then the moov
  bool inverted = false;  // how the file stores them
  uint64_t mdat_payload = 0;  // where the media start in the file
  bool in_prefix = false;     // ftyp and moov lie before the media: fixed once the file holds them
  core::Why unusable;  // why its pieces cannot be found, when they cannot (empty: usable)
  mp4::Mp4Movie movie;                  // points into bytes
  std::shared_ptr<const mp4::MoovIndex> index;  // null when the moov cannot be read

  MovieHead() = default;
  MovieHead(const MovieHead&) = delete;
  MovieHead& operator=(const MovieHead&) = delete;
  // Its megabytes go back to the buffers later seeks take (entry_files.h):
  // memory already mapped.
  ~MovieHead();
};

// Every byte complemented: how some of the service's movies are stored and sent.
void Complement(std::string& bytes);

// A head made from the plain ftyp and moov read where layout says they lie,
// its moov parsed once for all later seeks.
std::shared_ptr<const MovieHead> MakeMovieHead(std::string bytes, bool inverted, const mp4::Mp4FileLayout& layout);

// The cached movie's ftyp and moov as stored (complemented or not), read
// where layout says they lie; or why they cannot be read.
core::Result<std::string> ReadFtypAndMoov(const std::string& path, const mp4::Mp4FileLayout& layout);

// The whole cached movie's head (moov first, or after the mdat: the reply's
// mdat then runs to the file's end), read from its file and parsed, as
// identity names the file; or why it is no movie whose head can be read.
core::Result<std::shared_ptr<const MovieHead>> ReadWholeMovieHead(const std::string& datPath,
                                                                  const platform::FileIdentity& identity, bool moovFirst);

// Made when a download has stored a whole movie, so that the first seek
// after it finds the head parsed as later ones do. headPath: the entry's
// .head, whose version the head is kept under.
void PrepareMovieHead(const std::string& datPath, const std::string& headPath);
// The same while the download goes on, once a moov-first movie's head is
// on disk: tried again each time the file has grown past *nextTry, which
// becomes UINT64_MAX when there is nothing more to try.
void PrepareMovieHeadEarly(const std::string& datPath, const std::string& headPath, uint64_t* nextTry);

// One thread at a time makes the head of a file: while it does, the others
// wait in FindMovieHead for its result instead of each reading and parsing
// the same megabytes.
class MovieHeadMaking {
 public:
  explicit MovieHeadMaking(const std::string& datPath);  // mine() when nobody else makes it
  ~MovieHeadMaking();
  MovieHeadMaking(const MovieHeadMaking&) = delete;
  MovieHeadMaking& operator=(const MovieHeadMaking&) = delete;
  bool mine() const { return mine_; }

 private:
  std::string path_;
  bool mine_ = false;
};

// Heads read for a seek are kept in memory, so that the next seek into the
// same movie reads no file and copies no megabytes before it plans. A head is
// found only while its file is the very version it was read from: the same
// file, size and time; or, for a head in the file's prefix kept under the
// version its .head names (VersionKey), the same file of that version
// holding at least the head (a cached file only grows within a version).
std::shared_ptr<const MovieHead> FindMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                                               const std::string& version = "");
void KeepMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                   std::shared_ptr<const MovieHead> head, const std::string& version = "");

// Heads asked of the upstream for a movie not cached yet, kept under the
// version their bytes belong to (its Last-Modified, ETag and length, as
// VersionKey gives them): a seek of another version never finds them.
std::shared_ptr<const MovieHead> FindRangedMovieHead(const std::string& datPath, const std::string& version);
void KeepRangedMovieHead(const std::string& datPath, const std::string& version, std::shared_ptr<const MovieHead> head);
// Whether a head asked for by ranges is kept for the movie, of any version.
bool HoldsRangedMovieHead(const std::string& datPath);
// The version a response header names; empty when it names none that
// tells versions apart (no length, or neither date nor tag).
std::string VersionKey(const std::string& headerBlock);

}  // namespace proxy
