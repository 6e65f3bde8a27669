#include "mp4/seek_rewrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kNoSkip = 0xFFFFFFFFu;

// A double truncated toward zero, modulo 2^32.
uint32_t ToU32(double x) {
  if (!std::isfinite(x)) return 0;
  double m = std::fmod(std::trunc(x), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// time × (to ÷ from), the ratio rounded to a float, the product in double.
uint32_t Rescale(uint32_t time, float to, float from) {
  float ratio = to / from;
  return ToU32(static_cast<double>(time) * static_cast<double>(ratio));
}

// Writes entries of width u32 fields from the table's first entry on and
// sets its count; never past the atom.
void WriteTable(const Bytes& b, const AtomRef& t, size_t first, const std::vector<uint32_t>& fields, size_t width,
                size_t countAt) {
  size_t entries = fields.size() / width;
  size_t room = t.length >= first ? (t.length - first) / (4 * width) : 0;
  entries = std::min(entries, room);
  for (size_t i = 0; i < entries * width; ++i) b.put_u32(t.payload + first + 4 * i, fields[i]);
  b.put_u32(t.payload + countAt, static_cast<uint32_t>(entries));
}

// Run-length encodes values[s..e) into (count, value) pairs.
std::vector<uint32_t> RunLengths(const std::vector<uint32_t>& values) {
  std::vector<uint32_t> runs;
  for (uint32_t v : values) {
    if (!runs.empty() && runs.back() == v) ++runs[runs.size() - 2];
    else {
      runs.push_back(1);
      runs.push_back(v);
    }
  }
  return runs;
}

// Per-sample values of a (count, value) table for samples s..e-1, only as
// far as the table covers them (so the new table never has more entries).
std::vector<uint32_t> Expand(const Bytes& b, const AtomRef& t, uint32_t s, uint32_t e) {
  std::vector<uint32_t> values;
  uint64_t sample = 0;
  for (uint32_t i = 0, n = table_entry_count(b, t); i < n && sample < e; ++i) {
    uint32_t count = b.u32(t.payload + 8 + 8 * size_t{i}), value = b.u32(t.payload + 12 + 8 * size_t{i});
    uint64_t from = std::max<uint64_t>(sample, s), to = std::min<uint64_t>(sample + count, e);
    if (to > from) values.insert(values.end(), static_cast<size_t>(to - from), value);
    sample += count;
  }
  return values;
}

// The 1-based sync sample each kept track starts at, chosen as the movie's
// start time moves from track to track.
bool ChooseStartSamples(const MoovIndex& index, float startSeconds, uint32_t* starts) {
  const Bytes& b = index.buffer;
  const float ts = static_cast<float>(mvhd_timescale(b, index.mvhd));
  uint32_t e = ToU32(static_cast<double>(ts) * static_cast<double>(startSeconds));
  for (uint32_t t = 0; t < index.track_count; ++t) {
    const TrackIndex& track = index.tracks[t];
    if (track.sample_count == 0) return false;
    const float mts = static_cast<float>(mdhd_timescale(b, track.mdhd));
    uint32_t trackTime = Rescale(e, mts, ts);
    uint32_t candidate = stts_time_to_sample(b, track.tables.stts, trackTime) + 1;
    candidate = std::min(candidate, track.sample_count);  // past the end: the last sample
    uint32_t sync = track_sync_at_or_before(b, track.tables, candidate);
    uint32_t s = std::clamp<uint32_t>(sync, 1, track.sample_count) - 1;
    starts[t] = s;
    e = Rescale(stts_sample_to_time(b, track.tables.stts, s), ts, mts);
  }
  return true;
}

// Inserts room for the sample-to-chunk entries that did not fit, writes
// them, and grows every enclosing atom; the moov at moov_at grows too.
uint32_t GrowSampleToChunk(std::string& head, size_t moovAt, const TrackIndex& track,
                           const std::vector<uint32_t>& entries) {
  const AtomRef& stsc = track.tables.stsc;
  size_t needed = 8 + 4 * entries.size();
  uint32_t extra = static_cast<uint32_t>(needed - stsc.length);
  head.insert(stsc.payload + stsc.length, extra, '\0');
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  for (size_t i = 0; i < entries.size(); ++i) b.put_u32(stsc.payload + 8 + 4 * i, entries[i]);
  b.put_u32(stsc.payload + 4, static_cast<uint32_t>(entries.size() / 3));
  for (const AtomRef* a : {&stsc, &track.tables.stbl, &track.minf, &track.mdia, &track.trak})
    b.put_u32(a->payload - 8, b.u32(a->payload - 8) + extra);
  b.put_u32(moovAt, b.u32(moovAt) + extra);
  return extra;
}

}  // namespace

bool mp4_is_inverted(const uint8_t* buffer, size_t size, bool* inverted) {
  if (!buffer || size < 8) return false;
  *inverted = std::memcmp(buffer + 4, "ftyp", 4) != 0;
  return *inverted;
}

bool mp4_check_layout(const std::string& path, uint32_t* mdat_payload_offset, bool* inverted) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bool ftyp = false, moov = false, mdat = false, first = true, flipped = false;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  while (size >= 8 && !std::feof(file) && !std::ferror(file)) {
    uint8_t header[8];
    if (std::fread(header, 1, 8, file) < 8) break;
    if (first) {
      mp4_is_inverted(header, 8, &flipped);
      *inverted = flipped;
      first = false;
    }
    if (flipped)
      for (uint8_t& c : header) c = static_cast<uint8_t>(~c);
    Bytes h(header, 8);
    uint32_t atomSize = h.u32(0);
    if (atomSize < 8) break;  // 0 and 1 (to the end, 64-bit size) and garbage: not ours to serve
    if (h.type_is(4, "ftyp")) ftyp = true;
    if (h.type_is(4, "moov")) moov = true;
    if (h.type_is(4, "mdat")) {
      long at = std::ftell(file);
      mdat = at > 0 && static_cast<unsigned long>(at) <= 0xFFFFFFFFul;
      *mdat_payload_offset = static_cast<uint32_t>(at);
      break;
    }
    if (std::fseek(file, static_cast<long>(atomSize) - 8, SEEK_CUR) != 0) break;
  }
  std::fclose(file);
  return ftyp && moov && mdat;
}

std::vector<uint32_t> trim_track_tables(const Bytes& b, TrackIndex& track, uint32_t s, uint32_t e) {
  const SampleTableRefs& t = track.tables;

  WriteTable(b, t.stts, 8, RunLengths(Expand(b, t.stts, s, e)), 2, 4);
  if (t.ctts.set) WriteTable(b, t.ctts, 8, RunLengths(Expand(b, t.ctts, s, e)), 2, 4);

  // The chunk holding sample s; it now starts at s.
  uint32_t k = 0;
  while (k < track.chunk_count && uint64_t{track.chunks[k].first_sample} + track.chunks[k].sample_count <= s) ++k;
  std::vector<uint32_t> stsc;
  if (k < track.chunk_count) {
    const ChunkEntry& c = track.chunks[k];
    stsc = {1, c.first_sample + c.sample_count - s, c.sample_description_index};
    for (uint32_t j = k + 1; j < track.chunk_count; ++j) {
      const ChunkEntry& cj = track.chunks[j];
      if (cj.sample_count != stsc[stsc.size() - 2] || cj.sample_description_index != stsc.back())
        stsc.insert(stsc.end(), {j - k + 1, cj.sample_count, cj.sample_description_index});
    }
  }
  std::vector<uint32_t> overflow;
  if (8 + 4 * stsc.size() <= t.stsc.length) WriteTable(b, t.stsc, 8, stsc, 3, 4);
  else overflow = stsc;

  std::vector<uint32_t> stco;
  for (uint32_t j = k; j < track.chunk_count; ++j) stco.push_back(track.chunks[j].file_position);
  if (!stco.empty()) stco[0] = track.samples[s].file_position;
  WriteTable(b, t.stco, 8, stco, 1, 4);

  if (t.stss.set) {
    std::vector<uint32_t> sync;
    for (uint32_t i = 0, n = table_entry_count(b, t.stss); i < n; ++i) {
      uint32_t number = b.u32(t.stss.payload + 8 + 4 * size_t{i});
      if (number >= uint64_t{e} + 1) break;
      if (number >= uint64_t{s} + 1) sync.push_back(number - s);
    }
    WriteTable(b, t.stss, 8, sync, 1, 4);
  }

  if (b.u32(t.stsz.payload + 4) == 0) {
    std::vector<uint32_t> sizes;
    for (uint32_t i = s; i < e; ++i) sizes.push_back(track.samples[i].size);
    WriteTable(b, t.stsz, 12, sizes, 1, 8);
  } else {
    b.put_u32(t.stsz.payload + 8, e - s);
  }
  return overflow;
}

bool moov_trim_at_time(std::string& head, size_t moov_at, float start_seconds, uint32_t* mdat_size,
                       int32_t offset_base, uint32_t* skipped, uint32_t* growth) {
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  const uint32_t moovSize = b.u32(moov_at);
  std::unique_ptr<MoovIndex> index = parse_moov(b, moov_at + 8, moovSize - size_t{8});
  if (!index) return false;

  if (std::isnan(start_seconds) || start_seconds < 0) start_seconds = 0;
  // Only the first two tracks are served; the others become free space.
  const uint32_t kept = std::min<uint32_t>(index->track_count, 2);
  uint32_t starts[kMaxTracks] = {};
  index->track_count = kept;
  if (!ChooseStartSamples(*index, start_seconds, starts)) return false;
  for (uint32_t t = kept; t < kMaxTracks && index->tracks[t].trak.set; ++t) b.put_type(index->tracks[t].trak.payload - 4, "free");

  const float ts = static_cast<float>(mvhd_timescale(b, index->mvhd));
  uint32_t least = kNoSkip, longest = 0;
  std::vector<std::vector<uint32_t>> overflow(kept);
  for (uint32_t t = 0; t < kept; ++t) {
    TrackIndex& track = index->tracks[t];
    uint32_t s = starts[t];
    uint32_t skip = track.samples[s].file_position - track.samples[0].file_position;
    overflow[t] = trim_track_tables(b, track, s, track.sample_count);
    least = std::min(least, skip);
    uint32_t d = stts_total_duration(b, track.tables.stts);
    mdhd_set_duration(b, track.mdhd, d);
    uint32_t m = Rescale(d, ts, static_cast<float>(mdhd_timescale(b, track.mdhd)));
    tkhd_set_duration(b, track.tkhd, m);
    longest = std::max(longest, m);
  }
  mvhd_set_duration(b, index->mvhd, longest);

  uint32_t grown = 0;
  for (uint32_t t = 0; t < kept; ++t)
    if (!overflow[t].empty()) grown += static_cast<uint32_t>(8 + 4 * overflow[t].size() - index->tracks[t].tables.stsc.length);
  shift_chunk_offsets(*index, static_cast<int32_t>(static_cast<uint32_t>(offset_base) + grown - least));

  // Make room last, from the back, so that no earlier offset moves.
  std::vector<uint32_t> order;
  for (uint32_t t = 0; t < kept; ++t)
    if (!overflow[t].empty()) order.push_back(t);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t c) {
    return index->tracks[a].tables.stsc.payload > index->tracks[c].tables.stsc.payload;
  });
  for (uint32_t t : order) GrowSampleToChunk(head, moov_at, index->tracks[t], overflow[t]);

  *mdat_size -= least;
  *skipped = least;
  *growth = grown;
  free_moov_index(index);
  return true;
}

uint32_t mp4_seek_rewrite(float start_seconds, std::string& head, uint32_t* resume_offset) {
  if (head.size() < 8 || head.size() > 0xFFFFFFF0u) return 0;
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  const size_t oldLength = head.size();

  size_t offset = 0, ftypSize = 0, moovAt = 0, moovSize = 0;
  bool haveMoov = false;
  static const char* const kPassed[] = {"free", "junk", "mdat", "pnot", "skip", "wide", "PICT"};
  while (offset < oldLength && !haveMoov) {
    AtomHeader h;
    if (!read_atom_header(b, offset, &h) || h.size < 8) return 0;
    if (b.type_is(offset + 4, "ftyp")) {
      if (offset != 0) return 0;  // the new layout keeps the ftyp at the start
      ftypSize = h.size;
    } else if (b.type_is(offset + 4, "moov")) {
      if (h.end > oldLength) return 0;
      moovAt = offset;
      moovSize = h.size;
      haveMoov = true;
      break;
    } else if (std::none_of(std::begin(kPassed), std::end(kPassed), [&](const char* t) { return b.type_is(offset + 4, t); })) {
      return 0;
    }
    offset = h.end;
  }
  if (!haveMoov) return 0;

  size_t mdatAt = 0;
  bool haveMdat = false;
  for (offset = moovAt + moovSize; offset < oldLength;) {
    AtomHeader h;
    if (!read_atom_header(b, offset, &h) || h.size < 8) return 0;
    if (b.type_is(offset + 4, "mdat")) {
      mdatAt = offset;
      haveMdat = true;
      break;
    }
    offset = h.end;
  }
  if (!haveMdat) return 0;

  uint32_t mdatSize = b.u32(mdatAt);
  const size_t newLength = ftypSize + moovSize + 8;
  const int32_t offsetBase = static_cast<int32_t>(static_cast<int64_t>(newLength) - static_cast<int64_t>(oldLength));
  uint32_t skipped = 0, growth = 0;
  if (!moov_trim_at_time(head, moovAt, start_seconds, &mdatSize, offsetBase, &skipped, &growth)) return 0;

  // The moov follows the ftyp, the mdat header follows the moov.
  char mdatHeader[8];
  std::memcpy(mdatHeader, head.data() + mdatAt + growth, 8);
  if (moovAt != ftypSize) std::memmove(head.data() + ftypSize, head.data() + moovAt, moovSize + growth);
  std::memcpy(head.data() + ftypSize + moovSize + growth, mdatHeader, 8);
  head.resize(newLength + growth);
  Bytes(reinterpret_cast<uint8_t*>(head.data()), head.size()).put_u32(ftypSize + moovSize + growth, mdatSize);

  *resume_offset = static_cast<uint32_t>(oldLength) + skipped;
  return *resume_offset;
}
