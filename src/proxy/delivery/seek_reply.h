#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace proxy {

struct CacheEntry;
class CompanionFetch;
struct SeekCut;

// The movie's first bytes, when the probe that brought the header block
// brought them too, and whether they came as the part asked for.
struct FirstBytes {
  std::string bytes;
  bool ranged = true;
};

// The response header in entry.headerBlock: stored, or probed from the
// upstream (and stored). The probe asks for the movie's first bytes with it,
// which a seek without a companion head starts from; a movie not cached has
// its companion head asked for beside it. None when the request has been
// answered (offline, or the upstream's error).
std::optional<FirstBytes> LoadSeekHeader(CacheEntry& entry, bool connected, bool files, CompanionFetch& companion);

// The header block's Content-Length, as written, and where.
struct ContentLength {
  std::string text;
  size_t at = 0;
  static ContentLength Of(const std::string& block);
  uint64_t value() const;
  // Whether it reaches the media's start: when it does not, no length a
  // player could trust can be sent (no length: unknown, taken as reaching).
  bool Reaches(uint64_t resume) const;
};

// The reply's start: the header with its length corrected, then the new head
// (its borrowed runs sent from the movie's head, in their places).
void SendSeekHead(CacheEntry& entry, const ContentLength& length, const SeekCut& cut);

// The body a seek of a movie not cached stores its media in: the one a
// companion head began, or a new one that begins with the movie's first
// bytes when the seek fetched them (a moov-first head by ranges), under the
// version the stored header names. The media it fetches are then kept where
// they belong (as a jump's are), and the next seek or whole request, or the
// same seek offline, takes them from the disk. False, and the media
// streamed past the cache, when another request writes the entry, the
// stored header names another version, or the version has no validator a
// later range could be asked with.
bool OpenSeekBody(CacheEntry& entry, const std::string& start);

// A body begun with start, unless the entry has one: another request's body
// is never replaced. Called under the entry's lock by the holder of its
// write claim; true when it made the body (whose held bytes the entry then
// forgets).
bool BeginBodyWith(CacheEntry& entry, const std::string& start);

// The media of a seek that stores them start to come before its head goes
// out: the fill's round trip to the upstream runs beside the send, and its
// first bytes are on disk when the head has gone. Whatever it cannot start
// here (another writer's claim holds the bytes, the body is not the one the
// head was read with) the read-along after the head starts as usual.
void StartMediaFill(CacheEntry& entry, uint64_t resume);

}  // namespace proxy
