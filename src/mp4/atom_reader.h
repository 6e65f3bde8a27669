#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "mp4/bytes.h"

namespace mp4 {

// The index of a moov payload: references (offsets into the caller's
// buffer) to the atoms the seek needs, and per track the chunk and sample
// arrays derived from its tables. The tables themselves are never copied.

// A reference to an atom's payload; "set" false when the atom is absent.
struct AtomRef {
  size_t payload = 0;  // offset of the payload's first byte in the buffer
  size_t length = 0;   // payload length (atom size - 8)
  bool set = false;
};

struct AtomHeader {
  size_t start = 0;  // the atom's first byte
  uint32_t size = 0;
  size_t end = 0;    // start + size
};

struct ChunkEntry {
  uint32_t first_sample = 0;
  uint32_t sample_count = 0;
  uint32_t sample_description_index = 0;
  uint64_t file_position = 0;
};

struct SampleEntry {
  uint32_t decode_time = 0;
  uint32_t size = 0;
  uint64_t file_position = 0;
  uint32_t composition_offset = 0;
};

// A run of chunks that the sample-to-chunk table gives the same layout.
struct ChunkRun {
  uint32_t first_chunk = 0;  // 0-based
  uint32_t end_chunk = 0;    // one past the last chunk of the run
  uint32_t samples_per_chunk = 0;
  uint32_t sample_description_index = 0;
  uint64_t first_sample = 0;  // 0-based index of the run's first sample
  uint32_t index = 0;         // its place among the runs (the stsc entry, in an ascending table)
};

// stco holds the chunk offset table, 32-bit ("stco") or 64-bit ("co64").
struct SampleTableRefs {
  AtomRef stbl, stts, stss, stsc, stsz, stco, ctts;
  bool co64 = false;
};

struct TrackIndex {
  AtomRef trak, tkhd, mdia, mdhd, hdlr, minf;
  SampleTableRefs tables;
  // Its tables are complete and consistent; only usable tracks have their
  // chunk runs and sample count derived.
  bool usable = false;
  uint32_t chunk_count = 0;
  // Derived only when the sample-to-chunk table is out of order (the
  // usual ascending table is read in place: no allocation).
  std::vector<ChunkRun> runs;
  bool runs_derived = false;
  std::vector<ChunkEntry> chunks;
  uint32_t sample_count = 0;
  std::vector<SampleEntry> samples;
};

constexpr uint32_t kMaxTracks = 8;
// Bounds what one request may allocate for a track's samples.
constexpr uint32_t kMaxSamplesPerTrack = 1u << 24;

struct MoovIndex {
  Bytes buffer;          // the whole buffer the offsets refer to
  size_t payload = 0;    // the moov payload
  uint32_t track_count = 0;
  AtomRef mvhd;
  bool fragmented = false;  // an mvex: the samples are described in moof atoms
  TrackIndex tracks[kMaxTracks];
};

// Header of the atom at offset: false when fewer than 8 bytes remain.
bool read_atom_header(const Bytes& buffer, size_t offset, AtomHeader* header);

// Parses the moov payload at [payload, payload + length) of buffer. Refuses
// (with why) a cmov, a ninth track, atoms that overrun their container or
// have a size below 8, a missing or broken mvhd, and a moov without any
// usable track. A track is not usable when its tables overrun their atoms,
// a tkhd/mdhd or required table is missing (or both stco and co64 are
// there), its timescale is zero, or it has more than kMaxSamplesPerTrack
// samples; such a track stays indexed so that it can be dropped.
// With arrays false only the chunk runs and sample counts are derived: the
// seek needs no per-chunk or per-sample array, and a long movie has hundreds
// of thousands of both.
core::Result<std::unique_ptr<MoovIndex>> parse_moov(const Bytes& buffer, size_t payload, size_t length,
                                                    bool arrays = true);
bool build_track_tables(const Bytes& buffer, TrackIndex& track, bool arrays = true);

// Calls visit(run) for each run of chunks in chunk order until it returns false.
template <typename Visit>
void for_each_chunk_run(const Bytes& b, const TrackIndex& track, Visit visit);
// The same for the runs after `after` (a run this track gave).
template <typename Visit>
void for_each_chunk_run_after(const Bytes& b, const TrackIndex& track, const ChunkRun& after, Visit visit);

// The run and 0-based chunk that hold a sample; false past the last sample.
bool chunk_of_sample(const Bytes& b, const TrackIndex& track, uint32_t sample, ChunkRun* run, uint32_t* chunk);

// The track's handler type ("vide", "soun", ...) as a big-endian u32; 0 without hdlr.
uint32_t track_handler(const Bytes& b, const TrackIndex& track);
constexpr uint32_t FourCC(const char (&t)[5]) {
  return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
         uint32_t{static_cast<uint8_t>(t[2])} << 8 | uint32_t{static_cast<uint8_t>(t[3])};
}
// A type as a reason names it; a byte that is no printable character shows as '?'.
inline std::string FourCCText(uint32_t type) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(type >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7F) text[static_cast<size_t>(i)] = c;
  }
  return text;
}

// Entry i of the chunk offset table, 32 or 64 bits wide.
uint64_t chunk_offset(const Bytes& b, const SampleTableRefs& tables, uint32_t i);

// File position of a 0-based sample, from the chunk runs, the chunk offsets
// and the sizes (works without the arrays).
uint64_t sample_file_position(const Bytes& b, const TrackIndex& track, uint32_t sample);
// The same for a sample whose run and chunk chunk_of_sample has found: the
// chunk map, a long one in an interleaved movie, is not walked again.
uint64_t sample_file_position_in(const Bytes& b, const TrackIndex& track, uint32_t sample, const ChunkRun& run,
                                 uint32_t chunk);
uint32_t sample_size(const Bytes& b, const TrackIndex& track, uint32_t sample);
void free_moov_index(std::unique_ptr<MoovIndex>& index);

// Table accessors on a payload reference.
uint32_t table_entry_count(const Bytes& b, const AtomRef& t);
uint32_t stts_total_duration(const Bytes& b, const AtomRef& stts);
uint32_t stts_time_to_sample(const Bytes& b, const AtomRef& stts, uint32_t time);
uint32_t stts_sample_to_time(const Bytes& b, const AtomRef& stts, uint32_t index);
uint32_t stss_sync_at_or_before(const Bytes& b, const AtomRef& stss, uint32_t number);
uint32_t track_sync_at_or_before(const Bytes& b, const SampleTableRefs& tables, uint32_t number);

// Header accessors.
uint32_t mvhd_timescale(const Bytes& b, const AtomRef& mvhd);
uint32_t mdhd_timescale(const Bytes& b, const AtomRef& mdhd);
void mvhd_set_duration(const MutableBytes& b, const AtomRef& mvhd, uint32_t value);
void tkhd_set_duration(const MutableBytes& b, const AtomRef& tkhd, uint32_t value);
void mdhd_set_duration(const MutableBytes& b, const AtomRef& mdhd, uint32_t value);

// Adds delta to every chunk offset of every indexed track (mod 2^32 in an
// stco, mod 2^64 in a co64).
void shift_chunk_offsets(const MoovIndex& index, const MutableBytes& buffer, int32_t delta);

template <typename Visit>
void for_each_chunk_run_from(const Bytes& b, const TrackIndex& t, uint32_t first, uint64_t sample, Visit visit) {
  if (t.runs_derived) {
    for (size_t i = first; i < t.runs.size(); ++i)
      if (!visit(t.runs[i])) return;
    return;
  }
  const AtomRef& stsc = t.tables.stsc;
  const uint32_t n = table_entry_count(b, stsc);
  const uint8_t* at = b.data() + stsc.payload + 8 + 12 * size_t{first};  // inside the atom: checked by the parse
  auto get = [](const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; };
  for (uint32_t i = first; i < n; ++i, at += 12) {
    ChunkRun r;
    r.first_chunk = get(at) - 1;
    r.end_chunk = i + 1 < n ? get(at + 12) - 1 : t.chunk_count;
    r.samples_per_chunk = get(at + 4);
    r.sample_description_index = get(at + 8);
    r.first_sample = sample;
    r.index = i;
    sample += uint64_t{r.end_chunk - r.first_chunk} * r.samples_per_chunk;
    if (!visit(r)) return;
  }
}

template <typename Visit>
void for_each_chunk_run(const Bytes& b, const TrackIndex& t, Visit visit) {
  for_each_chunk_run_from(b, t, 0, 0, visit);
}

template <typename Visit>
void for_each_chunk_run_after(const Bytes& b, const TrackIndex& t, const ChunkRun& after, Visit visit) {
  for_each_chunk_run_from(b, t, after.index + 1,
                          after.first_sample + uint64_t{after.end_chunk - after.first_chunk} * after.samples_per_chunk,
                          visit);
}

}  // namespace mp4
