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

// Rewrites a (count, value) table to cover samples s to e - 1, merging
// neighbours of equal value. In place: an entry is only ever written at or
// before the one being read.
void TrimRunTable(const Bytes& b, const AtomRef& t, uint32_t s, uint32_t e) {
  const size_t first = t.payload + 8;
  uint32_t out = 0;
  uint64_t sample = 0;
  for (uint32_t i = 0, n = table_entry_count(b, t); i < n && sample < e; ++i) {
    uint32_t count = b.u32(first + 8 * size_t{i}), value = b.u32(first + 8 * size_t{i} + 4);
    uint64_t from = std::max<uint64_t>(sample, s), to = std::min<uint64_t>(sample + count, e);
    sample += count;
    if (to <= from) continue;
    uint32_t runs = static_cast<uint32_t>(to - from);
    if (out > 0 && b.u32(first + 8 * size_t{out - 1} + 4) == value) {
      b.put_u32(first + 8 * size_t{out - 1}, b.u32(first + 8 * size_t{out - 1}) + runs);
    } else {
      b.put_u32(first + 8 * size_t{out}, runs);
      b.put_u32(first + 8 * size_t{out} + 4, value);
      ++out;
    }
  }
  b.put_u32(t.payload + 4, out);
}

// The sample-to-chunk entries (3 u32 each) of a track that starts at sample
// s: the chunk k holding s now starts at s; every later chunk gets an entry
// where its layout differs from the entry written last. Returns the number
// of entries; fills *entries when given.
uint32_t NewSampleToChunk(const Bytes& b, const TrackIndex& track, uint32_t s, std::vector<uint32_t>* entries,
                          uint32_t* chunk) {
  ChunkRun run;
  uint32_t k = track.chunk_count;
  if (!chunk_of_sample(b, track, s, &run, &k)) {
    if (chunk) *chunk = track.chunk_count;
    return 0;
  }
  if (chunk) *chunk = k;
  uint64_t chunkFirst = run.first_sample + uint64_t{k - run.first_chunk} * run.samples_per_chunk;
  uint32_t lastCount = static_cast<uint32_t>(chunkFirst + run.samples_per_chunk - s);
  uint32_t lastDescription = run.sample_description_index;
  uint32_t count = 1;
  if (entries) *entries = {1, lastCount, lastDescription};
  auto add = [&](uint32_t first, uint32_t samples, uint32_t description) {
    if (samples == lastCount && description == lastDescription) return;
    lastCount = samples;
    lastDescription = description;
    ++count;
    if (entries) entries->insert(entries->end(), {first - k + 1, samples, description});
  };
  if (k + 1 < run.end_chunk) add(k + 1, run.samples_per_chunk, run.sample_description_index);
  for_each_chunk_run(b, track, [&](const ChunkRun& r) {
    if (r.first_chunk > k) add(r.first_chunk, r.samples_per_chunk, r.sample_description_index);
    return true;
  });
  return count;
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

bool mp4_mdat_end(const uint8_t* head, size_t size, bool inverted, uint64_t* end) {
  auto byte = [&](size_t i) -> uint64_t { return static_cast<uint8_t>(inverted ? ~head[i] : head[i]); };
  auto be = [&](size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | byte(at + static_cast<size_t>(i));
    return value;
  };
  size_t at = 0;
  while (size >= 8 && at <= size - 8) {
    uint64_t atomSize = be(at, 4);
    const bool mdat = byte(at + 4) == 'm' && byte(at + 5) == 'd' && byte(at + 6) == 'a' && byte(at + 7) == 't';
    if (atomSize == 1) {  // a 64-bit size follows the type
      if (at > size - 16) return false;
      atomSize = be(at + 8, 8);
      if (atomSize < 16) return false;
    } else if (atomSize < 8) {
      return false;  // 0 (to the end of the file) tells nothing about the length
    }
    if (mdat) {
      *end = static_cast<uint64_t>(at) + atomSize;
      return *end >= atomSize;  // no wrap-around
    }
    if (atomSize > size - at) return false;
    at += static_cast<size_t>(atomSize);
  }
  return false;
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
  // Read before the sizes move.
  const uint32_t startPosition = sample_file_position(b, track, s);

  TrimRunTable(b, t.stts, s, e);
  if (t.ctts.set) TrimRunTable(b, t.ctts, s, e);

  uint32_t k = track.chunk_count;
  std::vector<uint32_t> stsc;
  NewSampleToChunk(b, track, s, &stsc, &k);
  std::vector<uint32_t> overflow;
  if (8 + 4 * stsc.size() <= t.stsc.length) {
    for (size_t i = 0; i < stsc.size(); ++i) b.put_u32(t.stsc.payload + 8 + 4 * i, stsc[i]);
    b.put_u32(t.stsc.payload + 4, static_cast<uint32_t>(stsc.size() / 3));
  } else {
    overflow = std::move(stsc);
  }

  const uint32_t chunksLeft = k < track.chunk_count ? track.chunk_count - k : 0;
  b.move(t.stco.payload + 8, t.stco.payload + 8 + 4 * size_t{k}, 4 * size_t{chunksLeft});
  b.put_u32(t.stco.payload + 4, chunksLeft);
  if (chunksLeft > 0) b.put_u32(t.stco.payload + 8, startPosition);

  if (t.stss.set) {
    uint32_t out = 0;
    for (uint32_t i = 0, n = table_entry_count(b, t.stss); i < n; ++i) {
      uint32_t number = b.u32(t.stss.payload + 8 + 4 * size_t{i});
      if (number >= uint64_t{e} + 1) break;
      if (number >= uint64_t{s} + 1) b.put_u32(t.stss.payload + 8 + 4 * size_t{out++}, number - s);
    }
    b.put_u32(t.stss.payload + 4, out);
  }

  if (b.u32(t.stsz.payload + 4) == 0) b.move(t.stsz.payload + 12, t.stsz.payload + 12 + 4 * size_t{s}, 4 * size_t{e - s});
  b.put_u32(t.stsz.payload + 8, e - s);
  return overflow;
}

namespace {

// What the moov part of a rewrite will do, worked out without writing.
struct TrimPlan {
  std::unique_ptr<MoovIndex> index;
  uint32_t kept = 0;
  uint32_t starts[kMaxTracks] = {};
  uint32_t skipped = 0;
  uint32_t growth = 0;
};

// Reads b only: it may be a read-only view of the file.
bool PlanTrim(const Bytes& b, size_t moovAt, float startSeconds, TrimPlan* plan) {
  const uint32_t moovSize = b.u32(moovAt);
  if (moovSize < 8) return false;
  plan->index = parse_moov(b, moovAt + 8, moovSize - size_t{8}, /*arrays=*/false);
  if (!plan->index) return false;
  MoovIndex& index = *plan->index;

  if (std::isnan(startSeconds) || startSeconds < 0) startSeconds = 0;
  // Only the first two tracks are served; the others become free space.
  plan->kept = std::min<uint32_t>(index.track_count, 2);
  const uint32_t all = index.track_count;
  index.track_count = plan->kept;
  if (!ChooseStartSamples(index, startSeconds, plan->starts)) return false;
  index.track_count = all;

  // The bytes each track skips; a track whose samples do not come in file
  // order cannot be cut at one offset.
  uint32_t least = kNoSkip, growth = 0;
  for (uint32_t t = 0; t < plan->kept; ++t) {
    const TrackIndex& track = index.tracks[t];
    uint32_t from = sample_file_position(b, track, 0);
    uint32_t to = sample_file_position(b, track, plan->starts[t]);
    if (to < from) return false;
    least = std::min(least, to - from);
    size_t needed = 8 + 12 * size_t{NewSampleToChunk(b, track, plan->starts[t], nullptr, nullptr)};
    if (needed > track.tables.stsc.length) growth += static_cast<uint32_t>(needed - track.tables.stsc.length);
  }
  if (uint64_t{b.size()} + least > 0xFFFFFFFFu) return false;
  plan->skipped = least;
  plan->growth = growth;
  return true;
}

void ApplyTrim(std::string& head, size_t moovAt, TrimPlan& plan, int32_t offsetBase) {
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  MoovIndex& index = *plan.index;
  index.buffer = b;  // the plan may have been made on another copy of these bytes
  for (uint32_t t = plan.kept; t < index.track_count; ++t) b.put_type(index.tracks[t].trak.payload - 4, "free");
  index.track_count = plan.kept;

  const float ts = static_cast<float>(mvhd_timescale(b, index.mvhd));
  uint32_t longest = 0;
  std::vector<std::vector<uint32_t>> overflow(plan.kept);
  for (uint32_t t = 0; t < plan.kept; ++t) {
    TrackIndex& track = index.tracks[t];
    overflow[t] = trim_track_tables(b, track, plan.starts[t], track.sample_count);
    uint32_t d = stts_total_duration(b, track.tables.stts);
    mdhd_set_duration(b, track.mdhd, d);
    uint32_t m = Rescale(d, ts, static_cast<float>(mdhd_timescale(b, track.mdhd)));
    tkhd_set_duration(b, track.tkhd, m);
    longest = std::max(longest, m);
  }
  mvhd_set_duration(b, index.mvhd, longest);
  shift_chunk_offsets(index, static_cast<int32_t>(static_cast<uint32_t>(offsetBase) + plan.growth - plan.skipped));

  // Make room last, from the back, so that no earlier offset moves.
  std::vector<uint32_t> order;
  for (uint32_t t = 0; t < plan.kept; ++t)
    if (!overflow[t].empty()) order.push_back(t);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t c) {
    return index.tracks[a].tables.stsc.payload > index.tracks[c].tables.stsc.payload;
  });
  for (uint32_t t : order) GrowSampleToChunk(head, moovAt, index.tracks[t], overflow[t]);
  free_moov_index(plan.index);
}

}  // namespace

struct Mp4SeekPlan::Trim : TrimPlan {};

Mp4SeekPlan::Mp4SeekPlan() = default;
Mp4SeekPlan::~Mp4SeekPlan() = default;

bool moov_trim_at_time(std::string& head, size_t moov_at, float start_seconds, uint32_t* mdat_size,
                       int32_t offset_base, uint32_t* skipped, uint32_t* growth) {
  TrimPlan plan;
  if (!PlanTrim(Bytes(reinterpret_cast<uint8_t*>(head.data()), head.size()), moov_at, start_seconds, &plan))
    return false;
  ApplyTrim(head, moov_at, plan, offset_base);
  *mdat_size -= plan.skipped;
  *skipped = plan.skipped;
  *growth = plan.growth;
  return true;
}

bool mp4_seek_plan(float start_seconds, std::string& head, Mp4SeekPlan* plan) {
  return mp4_seek_plan(start_seconds, reinterpret_cast<const uint8_t*>(head.data()), head.size(), plan);
}

bool mp4_seek_plan(float start_seconds, const uint8_t* data, size_t size, Mp4SeekPlan* plan) {
  if (!data || size < 8 || size > 0xFFFFFFF0u) return false;
  // Only read here; the writing view is taken by mp4_seek_apply.
  Bytes b(const_cast<uint8_t*>(data), size);
  const size_t oldLength = size;

  size_t offset = 0, ftypSize = 0, moovAt = 0, moovSize = 0;
  bool haveMoov = false;
  static const char* const kPassed[] = {"free", "junk", "mdat", "pnot", "skip", "wide", "PICT"};
  while (offset < oldLength && !haveMoov) {
    AtomHeader h;
    if (!read_atom_header(b, offset, &h) || h.size < 8) return false;
    if (b.type_is(offset + 4, "ftyp")) {
      if (offset != 0) return false;  // the new layout keeps the ftyp at the start
      ftypSize = h.size;
    } else if (b.type_is(offset + 4, "moov")) {
      if (h.end > oldLength) return false;
      moovAt = offset;
      moovSize = h.size;
      haveMoov = true;
      break;
    } else if (std::none_of(std::begin(kPassed), std::end(kPassed), [&](const char* t) { return b.type_is(offset + 4, t); })) {
      return false;
    }
    offset = h.end;
  }
  if (!haveMoov) return false;

  size_t mdatAt = 0;
  bool haveMdat = false;
  for (offset = moovAt + moovSize; offset < oldLength;) {
    AtomHeader h;
    if (!read_atom_header(b, offset, &h) || h.size < 8) return false;
    if (b.type_is(offset + 4, "mdat")) {
      mdatAt = offset;
      haveMdat = true;
      break;
    }
    offset = h.end;
  }
  if (!haveMdat) return false;

  auto trim = std::make_unique<Mp4SeekPlan::Trim>();
  if (!PlanTrim(b, moovAt, start_seconds, trim.get())) return false;
  plan->trim_ = std::move(trim);
  plan->old_length_ = oldLength;
  plan->ftyp_size_ = ftypSize;
  plan->moov_at_ = moovAt;
  plan->moov_size_ = moovSize;
  plan->mdat_at_ = mdatAt;
  plan->new_length_ = ftypSize + moovSize + plan->trim_->growth + 8;
  plan->resume_offset_ = static_cast<uint32_t>(oldLength) + plan->trim_->skipped;
  return true;
}

void mp4_seek_apply(std::string& head, Mp4SeekPlan& plan) {
  const size_t ftypSize = plan.ftyp_size_, moovAt = plan.moov_at_, moovSize = plan.moov_size_;
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  const uint32_t mdatSize = b.u32(plan.mdat_at_) - plan.trim_->skipped;
  const uint32_t growth = plan.trim_->growth;
  const int32_t offsetBase =
      static_cast<int32_t>(static_cast<int64_t>(ftypSize + moovSize + 8) - static_cast<int64_t>(plan.old_length_));
  ApplyTrim(head, moovAt, *plan.trim_, offsetBase);

  // The moov follows the ftyp, the mdat header follows the moov.
  char mdatHeader[8];
  std::memcpy(mdatHeader, head.data() + plan.mdat_at_ + growth, 8);
  if (moovAt != ftypSize) std::memmove(head.data() + ftypSize, head.data() + moovAt, moovSize + growth);
  std::memcpy(head.data() + ftypSize + moovSize + growth, mdatHeader, 8);
  head.resize(plan.new_length_);
  Bytes(reinterpret_cast<uint8_t*>(head.data()), head.size()).put_u32(ftypSize + moovSize + growth, mdatSize);
  plan.trim_.reset();
}

uint32_t mp4_seek_rewrite(float start_seconds, std::string& head, uint32_t* resume_offset) {
  Mp4SeekPlan plan;
  if (!mp4_seek_plan(start_seconds, head, &plan)) return 0;
  mp4_seek_apply(head, plan);
  *resume_offset = plan.resume_offset();
  return *resume_offset;
}
