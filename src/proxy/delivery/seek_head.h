#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "mp4/seek_rewrite.h"
#include "platform/cache_file.h"
#include "proxy/entry/movie_head_cache.h"

namespace proxy {

struct CacheEntry;
class CompanionFetch;

// The head a seek cuts its movie from, and where it came from.
struct SeekHead {
  std::shared_ptr<const MovieHead> kept;  // parsed, kept between seeks; else the bytes below
  std::string bytes;     // a head read for this seek only, plain (returned to the buffer pool after the cut)
  bool fromCache = false;  // bytes are the cached ftyp and moov where layout says, not a companion head
  mp4::Mp4FileLayout layout;
  bool inverted = false;
  bool cachedMedia = false;  // the media after the head can come from the cached body
  platform::FileIdentity datIdentity;  // the body the head was read from
  bool rangesFromUpstream = false;  // the upstream answers ranges of this movie
  std::string bodyStart;  // the movie's first bytes, fetched by ranges, that a body made for it begins with
};

// What every source of a seek's head reads, and what the sources hand on.
struct HeadSearch {
  CacheEntry& entry;
  bool connected = false;
  bool files = false;    // the entry's files may be read (and written)
  bool ranged = false;   // the probe's part came as asked: the upstream answers ranges
  std::string first;     // the movie's first bytes as they came (probe, or a companion without moov)
  uint64_t announcedLength = 0;
  CompanionFetch& companion;
  std::string fileVersion;  // the version the header block names
  bool identified = false;  // the body's identity is known
  platform::FileIdentity datIdentity;
  // This seek makes the head that the file's other seeks wait for.
  std::optional<MovieHeadMaking> making;
};

// A source's answer: the head, no head here (the next source is asked),
// the movie goes whole (why), or the request has been answered.
struct HeadResult {
  enum class Kind { Found, NotHere, Whole, Answered };
  Kind kind = Kind::NotHere;
  SeekHead head;
  core::Why why;

  static HeadResult Found(SeekHead h) { return {Kind::Found, std::move(h), {}}; }
  static HeadResult NotHere() { return {}; }
  static HeadResult Whole(core::Why why) { return {Kind::Whole, {}, std::move(why)}; }
  static HeadResult Answered() { return {Kind::Answered, {}, {}}; }
};

// One place a movie's head may come from.
class MovieHeadSource {
 public:
  virtual ~MovieHeadSource() = default;
  virtual HeadResult Find(HeadSearch& search) const = 0;
};

// Asks the sources in their order: kept in memory, a whole cached movie's
// moov at its end, kept from ranges, the cached moov-first head, the
// companion head, ranges of the movie itself. The first answer that is
// not NotHere is the seek's.
HeadResult FindSeekHead(HeadSearch& search);

}  // namespace proxy
