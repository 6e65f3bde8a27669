#include "mp4/atom_reader.h"

#include <algorithm>
#include <cstdio>

namespace mp4 {

namespace {

enum class Level { Moov, Trak, Mdia, Minf, Stbl };

struct Walk {
  const Bytes& buffer;
  MoovIndex& index;
  TrackIndex* track = nullptr;
  bool twoOffsetTables = false;
  const char* failure = nullptr;  // why the walk stopped
};

bool WalkContainer(Walk& w, Level level, size_t payload, size_t length);

using Handler = bool (*)(Walk&, const AtomRef&);

bool Compressed(Walk& w, const AtomRef&) { return (w.failure = "compressed moov (cmov)"), false; }
bool KeepMvhd(Walk& w, const AtomRef& a) { return (w.index.mvhd = a), true; }
bool KeepTkhd(Walk& w, const AtomRef& a) { return (w.track->tkhd = a), true; }
bool KeepMdhd(Walk& w, const AtomRef& a) { return (w.track->mdhd = a), true; }
bool KeepStts(Walk& w, const AtomRef& a) { return (w.track->tables.stts = a), true; }
bool KeepStss(Walk& w, const AtomRef& a) { return (w.track->tables.stss = a), true; }
bool KeepStsc(Walk& w, const AtomRef& a) { return (w.track->tables.stsc = a), true; }
bool KeepStsz(Walk& w, const AtomRef& a) { return (w.track->tables.stsz = a), true; }
bool KeepChunkOffsets(Walk& w, const AtomRef& a, bool wide) {
  SampleTableRefs& t = w.track->tables;
  if (t.stco.set && t.co64 != wide) w.twoOffsetTables = true;
  t.stco = a;
  t.co64 = wide;
  return true;
}
bool KeepStco(Walk& w, const AtomRef& a) { return KeepChunkOffsets(w, a, false); }
bool KeepCo64(Walk& w, const AtomRef& a) { return KeepChunkOffsets(w, a, true); }
bool KeepHdlr(Walk& w, const AtomRef& a) { return (w.track->hdlr = a), true; }
bool Mvex(Walk& w, const AtomRef&) { return (w.index.fragmented = true), true; }
bool KeepCtts(Walk& w, const AtomRef& a) { return (w.track->tables.ctts = a), true; }

bool Trak(Walk& w, const AtomRef& a) {
  if (w.index.track_count == kMaxTracks) return (w.failure = "more than 8 tracks"), false;
  TrackIndex& track = w.index.tracks[w.index.track_count];
  track = TrackIndex{};
  track.trak = a;
  w.track = &track;
  w.twoOffsetTables = false;
  if (!WalkContainer(w, Level::Trak, a.payload, a.length)) return false;
  // Both offset tables: which one a player believes is unknown.
  if (w.twoOffsetTables) track.tables.stco = AtomRef{};
  ++w.index.track_count;
  return true;
}

bool Mdia(Walk& w, const AtomRef& a) {
  w.track->mdia = a;
  return WalkContainer(w, Level::Mdia, a.payload, a.length);
}

bool Minf(Walk& w, const AtomRef& a) {
  w.track->minf = a;
  return WalkContainer(w, Level::Minf, a.payload, a.length);
}

bool Stbl(Walk& w, const AtomRef& a) {
  w.track->tables.stbl = a;
  w.track->tables.stss = AtomRef{};
  w.track->tables.ctts = AtomRef{};
  w.track->tables.stco = AtomRef{};
  return WalkContainer(w, Level::Stbl, a.payload, a.length);
}

// Which child of which container is handled how; all others are passed over.
struct Child {
  Level level;
  const char* type;
  Handler handler;
};

const Child kChildren[] = {
    {Level::Moov, "cmov", Compressed}, {Level::Moov, "mvhd", KeepMvhd}, {Level::Moov, "trak", Trak},
    {Level::Moov, "mvex", Mvex},
    {Level::Trak, "tkhd", KeepTkhd}, {Level::Trak, "mdia", Mdia},
    {Level::Mdia, "mdhd", KeepMdhd}, {Level::Mdia, "hdlr", KeepHdlr}, {Level::Mdia, "minf", Minf},
    {Level::Minf, "stbl", Stbl},
    {Level::Stbl, "stts", KeepStts}, {Level::Stbl, "stss", KeepStss}, {Level::Stbl, "stsc", KeepStsc},
    {Level::Stbl, "stsz", KeepStsz}, {Level::Stbl, "stco", KeepStco}, {Level::Stbl, "ctts", KeepCtts},
    {Level::Stbl, "co64", KeepCo64},
};

bool WalkContainer(Walk& w, Level level, size_t payload, size_t length) {
  const size_t end = payload + length;
  size_t offset = payload;
  // Fewer than 8 bytes left over (some writers pad with zeros) end the walk.
  while (offset < end && end - offset >= 8) {
    AtomHeader h;
    if (!read_atom_header(w.buffer, offset, &h) || h.size < 8 || h.end > end)
      return (w.failure = "an atom's size runs outside its container"), false;
    AtomRef ref{h.start + 8, h.size - size_t{8}, true};
    for (const Child& c : kChildren)
      if (c.level == level && w.buffer.type_is(h.start + 4, c.type) && !c.handler(w, ref)) return false;
    offset = h.end;
  }
  return true;
}

bool FitsEntries(const Bytes& b, const AtomRef& t, size_t first, size_t width) {
  if (!t.set || t.length < 8) return false;
  uint64_t count = b.u32(t.payload + 4);
  return first + count * width <= t.length;
}

bool TrackIsUsable(const Bytes& b, const TrackIndex& t) {
  const SampleTableRefs& s = t.tables;
  if (!t.tkhd.set || !t.mdhd.set || !s.stts.set || !s.stsc.set || !s.stsz.set || !s.stco.set) return false;
  if (t.tkhd.length < (b.u8(t.tkhd.payload) == 0 ? 24u : 4u)) return false;
  if (t.mdhd.length < (b.u8(t.mdhd.payload) == 0 ? 20u : 24u) || mdhd_timescale(b, t.mdhd) == 0) return false;
  if (!FitsEntries(b, s.stts, 8, 8) || !FitsEntries(b, s.stsc, 8, 12) || !FitsEntries(b, s.stco, 8, s.co64 ? 8 : 4))
    return false;
  if (s.stss.set && !FitsEntries(b, s.stss, 8, 4)) return false;
  if (s.ctts.set && !FitsEntries(b, s.ctts, 8, 8)) return false;
  if (s.stsz.length < 12) return false;
  if (b.u32(s.stsz.payload + 4) == 0) {
    uint64_t count = b.u32(s.stsz.payload + 8);
    if (12 + count * 4 > s.stsz.length) return false;
  }
  return true;
}

}  // namespace

bool read_atom_header(const Bytes& buffer, size_t offset, AtomHeader* header) {
  if (!buffer.fits(offset, 8)) return false;
  header->start = offset;
  header->size = buffer.u32(offset);
  header->end = offset + header->size;
  return true;
}

core::Result<std::unique_ptr<MoovIndex>> parse_moov(const Bytes& buffer, size_t payload, size_t length, bool arrays) {
  if (!buffer.fits(payload, length))
    return core::Why::Of("moov runs past its buffer (%zu bytes at offset %zu of a buffer of %zu)", length, payload,
                         buffer.size());
  auto index = std::make_unique<MoovIndex>();
  index->buffer = buffer;
  index->payload = payload;
  Walk w{buffer, *index};
  if (!WalkContainer(w, Level::Moov, payload, length)) return core::Why(w.failure);
  if (!index->mvhd.set) return core::Why("no mvhd");
  if (index->track_count == 0) return core::Why("no track");
  const unsigned version = buffer.u8(index->mvhd.payload);
  if (index->mvhd.length < (version == 0 ? 20u : 24u) || mvhd_timescale(buffer, index->mvhd) == 0)
    return core::Why::Of("mvhd too short or of timescale 0 (version %u, %zu bytes, timescale %u)", version,
                         index->mvhd.length, mvhd_timescale(buffer, index->mvhd));
  bool any = false;
  for (uint32_t i = 0; i < index->track_count; ++i) {
    TrackIndex& t = index->tracks[i];
    t.usable = TrackIsUsable(buffer, t) && build_track_tables(buffer, t, arrays);
    any = any || t.usable;
  }
  if (!any) return core::Why("no usable track (each lacks a table or has one that does not fit)");
  return index;
}

namespace {

// The chunk map's runs (t.runs, unless the table is its own list of runs);
// returns the samples the map holds. An ascending table (first chunks
// strictly increasing, all within the chunk count) is its own list of
// runs. Any other is read as the entries from the last to the first, each
// covering its first chunk up to where the entry after it began.
uint64_t BuildChunkRuns(const Bytes& b, TrackIndex& t) {
  const SampleTableRefs& s = t.tables;
  const uint32_t entries = table_entry_count(b, s.stsc);
  bool ascending = true;
  uint64_t running = 0;  // the samples the chunk map holds
  uint32_t previous = 0, previousPerChunk = 0;
  for (uint32_t i = 0; i < entries && ascending; ++i) {
    size_t at = s.stsc.payload + 8 + 12 * size_t{i};
    uint32_t first = b.u32(at);
    ascending = first >= 1 && first > previous && first - 1 < t.chunk_count;
    running += uint64_t{first - previous} * previousPerChunk;
    previous = first;
    previousPerChunk = b.u32(at + 4);
  }
  if (ascending && entries > 0) running += (uint64_t{t.chunk_count} + 1 - previous) * previousPerChunk;
  t.runs.clear();
  t.runs_derived = !ascending;
  if (!ascending) {
    uint32_t limit = t.chunk_count;
    for (uint32_t i = entries; i-- > 0;) {
      size_t at = s.stsc.payload + 8 + 12 * size_t{i};
      uint32_t first = b.u32(at) - 1;
      if (first >= limit) continue;
      t.runs.push_back(ChunkRun{first, limit, b.u32(at + 4), b.u32(at + 8), 0});
      limit = first;
    }
    std::reverse(t.runs.begin(), t.runs.end());
    running = 0;
    for (ChunkRun& r : t.runs) {
      r.index = static_cast<uint32_t>(&r - t.runs.data());
      r.first_sample = running;
      running += uint64_t{r.end_chunk - r.first_chunk} * r.samples_per_chunk;
    }
  }
  return running;
}

// One entry per chunk: its place in the file, its samples and the first of them.
void BuildChunkArray(const Bytes& b, TrackIndex& t) {
  t.chunks.assign(t.chunk_count, ChunkEntry{});
  for (uint32_t i = 0; i < t.chunk_count; ++i) t.chunks[i].file_position = chunk_offset(b, t.tables, i);
  for_each_chunk_run(b, t, [&](const ChunkRun& r) {
    for (uint32_t c = r.first_chunk; c < r.end_chunk; ++c) {
      t.chunks[c].sample_count = r.samples_per_chunk;
      t.chunks[c].sample_description_index = r.sample_description_index;
    }
    return true;
  });
  uint32_t first = 0;
  for (ChunkEntry& c : t.chunks) {
    c.first_sample = first;
    first += c.sample_count;
  }
}

// Each sample's decode time (stts) and composition offset (ctts).
void AddSampleTimes(const Bytes& b, TrackIndex& t) {
  const SampleTableRefs& s = t.tables;
  uint32_t time = 0, sample = 0;
  for (uint32_t e = 0, n = table_entry_count(b, s.stts); e < n && sample < t.sample_count; ++e) {
    uint32_t runs = b.u32(s.stts.payload + 8 + 8 * size_t{e}), duration = b.u32(s.stts.payload + 12 + 8 * size_t{e});
    for (uint32_t k = 0; k < runs && sample < t.sample_count; ++k, ++sample) {
      t.samples[sample].decode_time = time;
      time += duration;
    }
  }
  if (!s.ctts.set) return;
  sample = 0;
  for (uint32_t e = 0, n = table_entry_count(b, s.ctts); e < n && sample < t.sample_count; ++e) {
    uint32_t runs = b.u32(s.ctts.payload + 8 + 8 * size_t{e}), offset = b.u32(s.ctts.payload + 12 + 8 * size_t{e});
    for (uint32_t k = 0; k < runs && sample < t.sample_count; ++k) t.samples[sample++].composition_offset = offset;
  }
}

// Each sample's place in the file: its chunk's, plus the sizes before it there.
void AddSamplePositions(TrackIndex& t) {
  for (const ChunkEntry& c : t.chunks) {
    uint64_t position = c.file_position;
    for (uint64_t i = c.first_sample; i < uint64_t{c.first_sample} + c.sample_count && i < t.sample_count; ++i) {
      t.samples[i].file_position = position;
      position += t.samples[i].size;
    }
  }
}

}  // namespace

bool build_track_tables(const Bytes& b, TrackIndex& t, bool arrays) {
  const SampleTableRefs& s = t.tables;
  t.chunk_count = table_entry_count(b, s.stco);
  const uint64_t running = BuildChunkRuns(b, t);
  if (running > kMaxSamplesPerTrack) return false;
  if (arrays) BuildChunkArray(b, t);

  const uint32_t uniform = b.u32(s.stsz.payload + 4);
  uint64_t count = uniform == 0 ? b.u32(s.stsz.payload + 8) : running;
  if (count > kMaxSamplesPerTrack) return false;
  t.sample_count = static_cast<uint32_t>(count);
  if (!arrays) return true;
  t.samples.assign(t.sample_count, SampleEntry{});
  for (uint32_t i = 0; i < t.sample_count; ++i)
    t.samples[i].size = uniform == 0 ? b.u32(s.stsz.payload + 12 + 4 * size_t{i}) : uniform;
  AddSampleTimes(b, t);
  AddSamplePositions(t);
  return true;
}

void free_moov_index(std::unique_ptr<MoovIndex>& index) { index.reset(); }

uint32_t sample_size(const Bytes& b, const TrackIndex& t, uint32_t sample) {
  uint32_t uniform = b.u32(t.tables.stsz.payload + 4);
  return uniform != 0 ? uniform : b.u32(t.tables.stsz.payload + 12 + 4 * size_t{sample});
}

bool chunk_of_sample(const Bytes& b, const TrackIndex& t, uint32_t sample, ChunkRun* run, uint32_t* chunk) {
  bool found = false;
  for_each_chunk_run(b, t, [&](const ChunkRun& r) {
    uint64_t end = r.first_sample + uint64_t{r.end_chunk - r.first_chunk} * r.samples_per_chunk;
    if (sample >= end) return true;
    if (r.samples_per_chunk != 0) {
      *run = r;
      *chunk = static_cast<uint32_t>(r.first_chunk + (sample - r.first_sample) / r.samples_per_chunk);
      found = true;
    }
    return false;
  });
  return found;
}

uint32_t track_handler(const Bytes& b, const TrackIndex& t) {
  return t.hdlr.set && t.hdlr.length >= 12 ? b.u32(t.hdlr.payload + 8) : 0;
}

uint64_t chunk_offset(const Bytes& b, const SampleTableRefs& tables, uint32_t i) {
  return tables.co64 ? b.u64(tables.stco.payload + 8 + 8 * size_t{i}) : b.u32(tables.stco.payload + 8 + 4 * size_t{i});
}

uint64_t sample_file_position(const Bytes& b, const TrackIndex& t, uint32_t sample) {
  ChunkRun run;
  uint32_t chunk = 0;
  if (!chunk_of_sample(b, t, sample, &run, &chunk)) return 0;
  return sample_file_position_in(b, t, sample, run, chunk);
}

uint64_t sample_file_position_in(const Bytes& b, const TrackIndex& t, uint32_t sample, const ChunkRun& run,
                                 uint32_t chunk) {
  uint64_t first = run.first_sample + uint64_t{chunk - run.first_chunk} * run.samples_per_chunk;
  uint64_t position = chunk_offset(b, t.tables, chunk);
  for (uint64_t i = first; i < sample; ++i) position += sample_size(b, t, static_cast<uint32_t>(i));
  return position;
}

uint32_t table_entry_count(const Bytes& b, const AtomRef& t) { return t.set ? b.u32(t.payload + 4) : 0; }

uint32_t stts_total_duration(const Bytes& b, const AtomRef& stts) {
  uint32_t total = 0;
  for (uint32_t i = 0, n = table_entry_count(b, stts); i < n; ++i)
    total += b.u32(stts.payload + 8 + 8 * size_t{i}) * b.u32(stts.payload + 12 + 8 * size_t{i});
  return total;
}

uint32_t stts_time_to_sample(const Bytes& b, const AtomRef& stts, uint32_t time) {
  uint32_t n = 0, passed = 0;
  for (uint32_t i = 0, entries = table_entry_count(b, stts); i < entries; ++i) {
    uint32_t c = b.u32(stts.payload + 8 + 8 * size_t{i}), d = b.u32(stts.payload + 12 + 8 * size_t{i});
    if (passed + c * d >= time) return d == 0 ? n : n + (time - passed) / d;
    n += c;
    passed += c * d;
  }
  return n;
}

uint32_t stts_sample_to_time(const Bytes& b, const AtomRef& stts, uint32_t index) {
  uint32_t n = 0, passed = 0;
  for (uint32_t i = 0, entries = table_entry_count(b, stts); i < entries; ++i) {
    uint32_t c = b.u32(stts.payload + 8 + 8 * size_t{i}), d = b.u32(stts.payload + 12 + 8 * size_t{i});
    if (uint64_t{n} + c > index) return passed + (index - n) * d;
    n += c;
    passed += c * d;
  }
  return passed;
}

uint32_t stss_sync_at_or_before(const Bytes& b, const AtomRef& stss, uint32_t number) {
  uint32_t entries = table_entry_count(b, stss);
  if (entries == 0) return number;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t sync = b.u32(stss.payload + 8 + 4 * size_t{i});
    if (sync >= number) {
      if (sync == number || i == 0) return sync;  // before the first sync sample: start at it
      return b.u32(stss.payload + 8 + 4 * size_t{i - 1});
    }
  }
  return b.u32(stss.payload + 8 + 4 * size_t{entries - 1});
}

uint32_t track_sync_at_or_before(const Bytes& b, const SampleTableRefs& tables, uint32_t number) {
  return tables.stss.set ? stss_sync_at_or_before(b, tables.stss, number) : number;
}

uint32_t mvhd_timescale(const Bytes& b, const AtomRef& mvhd) {
  return b.u32(mvhd.payload + (b.u8(mvhd.payload) == 0 ? 12 : 20));
}

uint32_t mdhd_timescale(const Bytes& b, const AtomRef& mdhd) {
  return b.u32(mdhd.payload + (b.u8(mdhd.payload) == 0 ? 12 : 20));
}

// Only a version-0 atom's duration is rewritten; a version-1 atom (64-bit
// times) keeps its own, and says so on standard error with the version it
// met (not a system error text, which has nothing to do with it).
namespace {
void KeptDuration(const char* atom, uint8_t version) {
  std::fprintf(stderr, "%s_set_duration: version %u atom, its duration is kept\n", atom, unsigned{version});
}
}  // namespace

void mvhd_set_duration(const MutableBytes& b, const AtomRef& mvhd, uint32_t value) {
  if (b.u8(mvhd.payload) != 0) return KeptDuration("mvhd", b.u8(mvhd.payload));
  if (mvhd.length >= 20) b.put_u32(mvhd.payload + 16, value);
}

void tkhd_set_duration(const MutableBytes& b, const AtomRef& tkhd, uint32_t value) {
  if (b.u8(tkhd.payload) != 0) return KeptDuration("tkhd", b.u8(tkhd.payload));
  if (tkhd.length >= 24) b.put_u32(tkhd.payload + 20, value);
}

void mdhd_set_duration(const MutableBytes& b, const AtomRef& mdhd, uint32_t value) {
  if (b.u8(mdhd.payload) == 0 && mdhd.length >= 20) b.put_u32(mdhd.payload + 16, value);
}

void shift_chunk_offsets(const MoovIndex& index, const MutableBytes& b, int32_t delta) {
  for (uint32_t t = 0; t < index.track_count; ++t) {
    const SampleTableRefs& tables = index.tracks[t].tables;
    for (uint32_t i = 0, n = table_entry_count(b, tables.stco); i < n; ++i) {
      size_t at = tables.stco.payload + 8 + (tables.co64 ? 8 : 4) * size_t{i};
      if (tables.co64)
        b.put_u64(at, b.u64(at) + static_cast<uint64_t>(int64_t{delta}));
      else
        b.put_u32(at, b.u32(at) + static_cast<uint32_t>(delta));
    }
  }
}

}  // namespace mp4
