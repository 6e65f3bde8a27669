#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp4/atom_reader.h"

// True (and *inverted) when the first atom's type of buffer is not "ftyp":
// the file is stored with every byte complemented. False without touching
// *inverted when the buffer holds fewer than 8 bytes.
bool mp4_is_inverted(const uint8_t* buffer, size_t size, bool* inverted);

// Scans the cached file's top-level atoms: true when an ftyp and a moov come
// before the first mdat, with *mdat_payload_offset just after that mdat's
// 8-byte header. Atoms with a size below 8 (including 0 and 1) refuse.
bool mp4_check_layout(const std::string& path, uint32_t* mdat_payload_offset, bool* inverted);

// Where the first mdat atom of a movie head (the movie's bytes up to and
// including that atom's header, complemented when inverted) ends in the
// movie: its offset plus its size, 64-bit sizes included. False when the
// head holds no complete mdat header or an atom's size is unusable.
bool mp4_mdat_end(const uint8_t* head, size_t size, bool inverted, uint64_t* end);

// Rewrites the movie head (ftyp, moov, ..., mdat header) in place so the
// movie starts at the sync sample at or before start seconds; the head may
// shrink (dropped atoms) or grow by a few bytes (a sample-to-chunk table
// that needs one entry more). Returns the file offset from which the media
// must follow, or 0 (head unchanged) when it cannot be rewritten.
uint32_t mp4_seek_rewrite(float start_seconds, std::string& head, uint32_t* resume_offset);

// The rewrite in two steps, so that a caller can answer with the new
// lengths before the tables are rewritten: the plan reads and checks
// everything and writes nothing; applying it cannot fail.
class Mp4SeekPlan {
 public:
  Mp4SeekPlan();
  ~Mp4SeekPlan();
  uint32_t resume_offset() const { return resume_offset_; }
  size_t new_length() const { return new_length_; }

  struct Trim;

 private:
  friend bool mp4_seek_plan(float, const uint8_t*, size_t, Mp4SeekPlan*);
  friend void mp4_seek_apply(std::string&, Mp4SeekPlan&);
  std::unique_ptr<Trim> trim_;
  size_t old_length_ = 0, ftyp_size_ = 0, moov_at_ = 0, moov_size_ = 0, mdat_at_ = 0, new_length_ = 0;
  uint32_t resume_offset_ = 0;
};

// False (head untouched) when the head cannot be rewritten.
bool mp4_seek_plan(float start_seconds, std::string& head, Mp4SeekPlan* plan);
// The same on a read-only view (the file mapped, say); apply the plan to a
// copy of exactly these bytes.
bool mp4_seek_plan(float start_seconds, const uint8_t* data, size_t size, Mp4SeekPlan* plan);
// Rewrites the head as planned; the plan is used up.
void mp4_seek_apply(std::string& head, Mp4SeekPlan& plan);

// The moov part of the rewrite. moov_at is the moov atom's offset in head.
// *growth is what the moov grew by to make room in a sample-to-chunk table.
bool moov_trim_at_time(std::string& head, size_t moov_at, float start_seconds, uint32_t* mdat_size,
                       int32_t offset_base, uint32_t* skipped, uint32_t* growth);

// Rewrites one track's tables to describe samples s to e - 1. Returns the
// new sample-to-chunk entries (3 u32 each) when they do not fit the atom
// (nothing of that table is written then); empty otherwise.
std::vector<uint32_t> trim_track_tables(const Bytes& b, TrackIndex& track, uint32_t s, uint32_t e);
