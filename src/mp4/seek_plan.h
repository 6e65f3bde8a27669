#pragma once
#include <cstdint>
#include <memory>

#include "core/result.h"
#include "mp4/atom_reader.h"
#include "mp4/picture.h"

namespace mp4 {

// What a seek keeps of a movie: which tracks, the first sample of each, and
// the file offset from which the media must follow. Reads only.
struct SeekPlan {
  std::shared_ptr<const MoovIndex> index;
  bool keep[kMaxTracks] = {};
  uint32_t starts[kMaxTracks] = {};  // 0-based start sample of each kept track
  // Where that sample lies: its chunk, the run of chunks holding it, its file position.
  uint32_t start_chunks[kMaxTracks] = {};
  ChunkRun start_runs[kMaxTracks];
  uint64_t start_positions[kMaxTracks] = {};
  uint64_t resume_offset = 0;        // where the media data follow from
};

// time × (to ÷ from): the ratio rounded to a float, the product formed in
// double and truncated toward zero, modulo 2^32.
uint32_t rescale_time(uint32_t time, float to, float from);

// The index a seek plans with, of the whole moov atom at offset 0 of b, or
// why the moov cannot be read. It depends on b's bytes only, so a caller
// that seeks the same bytes again may keep it.
core::Result<std::shared_ptr<const MoovIndex>> index_moov_for_seek(const Bytes& b);

// moov: the whole moov atom at offset 0 of b. media_start: the file offset of
// the mdat's first payload byte (no kept sample may lie before it). index:
// index_moov_for_seek of these very bytes, or null to make it here. media:
// the movie's bytes, for a video whose keyframes only its pictures tell
// (null: such a video is refused unless it starts at its first sample).
core::Result<SeekPlan> plan_seek(const Bytes& b, double start_seconds, uint64_t media_start,
                                 std::shared_ptr<const MoovIndex> index = nullptr, const MediaReader* media = nullptr);

// The sample-to-chunk entries of a track that starts at sample s, which
// lies in chunk k of run: that chunk now starts at s; every later chunk gets
// an entry where its layout differs from the entry written last. Written
// big-endian (12 bytes each) to out, which has room for one entry more than
// the track's table; returns their number.
uint32_t new_sample_to_chunk(const Bytes& b, const TrackIndex& track, uint32_t s, const ChunkRun& run, uint32_t k,
                             uint8_t* out);

}  // namespace mp4
