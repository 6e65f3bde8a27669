#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/bytes.h"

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
  uint32_t file_position = 0;
};

struct SampleEntry {
  uint32_t decode_time = 0;
  uint32_t size = 0;
  uint32_t file_position = 0;
  uint32_t composition_offset = 0;
};

// A run of chunks that the sample-to-chunk table gives the same layout.
struct ChunkRun {
  uint32_t first_chunk = 0;  // 0-based
  uint32_t end_chunk = 0;    // one past the last chunk of the run
  uint32_t samples_per_chunk = 0;
  uint32_t sample_description_index = 0;
  uint64_t first_sample = 0;  // 0-based index of the run's first sample
};

struct SampleTableRefs {
  AtomRef stbl, stts, stss, stsc, stsz, stco, ctts;
};

struct TrackIndex {
  AtomRef trak, tkhd, mdia, mdhd, minf;
  SampleTableRefs tables;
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
  TrackIndex tracks[kMaxTracks];
};

// Header of the atom at offset: false when fewer than 8 bytes remain.
bool read_atom_header(const Bytes& buffer, size_t offset, AtomHeader* header);

// Parses the moov payload at [payload, payload + length) of buffer. Refuses
// (nullptr) a cmov, a ninth track, atoms that overrun their container or
// have a size below 8, tables whose entries overrun their atom, a missing
// mvhd/tkhd/mdhd or required table, a co64 track, zero timescales, no track
// at all, and tracks with more than kMaxSamplesPerTrack samples.
// With arrays false only the chunk runs and sample counts are derived: the
// seek needs no per-chunk or per-sample array, and a long movie has hundreds
// of thousands of both.
std::unique_ptr<MoovIndex> parse_moov(const Bytes& buffer, size_t payload, size_t length, bool arrays = true);
bool build_track_tables(const Bytes& buffer, TrackIndex& track, bool arrays = true);

// Calls visit(run) for each run of chunks in chunk order until it returns false.
template <typename Visit>
void for_each_chunk_run(const Bytes& b, const TrackIndex& track, Visit visit);

// The run and 0-based chunk that hold a sample; false past the last sample.
bool chunk_of_sample(const Bytes& b, const TrackIndex& track, uint32_t sample, ChunkRun* run, uint32_t* chunk);

// File position of a 0-based sample, from the chunk runs, the chunk offsets
// and the sizes (works without the arrays).
uint32_t sample_file_position(const Bytes& b, const TrackIndex& track, uint32_t sample);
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
void mvhd_set_duration(const Bytes& b, const AtomRef& mvhd, uint32_t value);
void tkhd_set_duration(const Bytes& b, const AtomRef& tkhd, uint32_t value);
void mdhd_set_duration(const Bytes& b, const AtomRef& mdhd, uint32_t value);

// Adds delta (mod 2^32) to every stco entry of every indexed track.
void shift_chunk_offsets(MoovIndex& index, int32_t delta);

template <typename Visit>
void for_each_chunk_run(const Bytes& b, const TrackIndex& t, Visit visit) {
  if (t.runs_derived) {
    for (const ChunkRun& r : t.runs)
      if (!visit(r)) return;
    return;
  }
  const AtomRef& stsc = t.tables.stsc;
  const uint32_t n = table_entry_count(b, stsc);
  uint64_t sample = 0;
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = stsc.payload + 8 + 12 * size_t{i};
    ChunkRun r;
    r.first_chunk = b.u32(at) - 1;
    r.end_chunk = i + 1 < n ? b.u32(at + 12) - 1 : t.chunk_count;
    r.samples_per_chunk = b.u32(at + 4);
    r.sample_description_index = b.u32(at + 8);
    r.first_sample = sample;
    sample += uint64_t{r.end_chunk - r.first_chunk} * r.samples_per_chunk;
    if (!visit(r)) return;
  }
}
