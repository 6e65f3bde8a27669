#include "mp4/seek_plan.h"

#include <algorithm>
#include <cmath>

namespace mp4 {

namespace {

// A double truncated toward zero, modulo 2^32.
uint32_t ToU32(double x) {
  if (!std::isfinite(x)) return 0;
  double m = std::fmod(std::trunc(x), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// The first track with the handler, in file order; kMaxTracks when none.
uint32_t FirstWithHandler(const MoovIndex& index, uint32_t handler) {
  for (uint32_t t = 0; t < index.track_count; ++t)
    if (track_handler(index.buffer, index.tracks[t]) == handler) return t;
  return kMaxTracks;
}

// How far into its media the track's presentation starts beyond its first
// sample's own composition shift: the lead-in its edit list skips (a movie
// copied from a later start), in media units; 0 without an edit list.
uint32_t EditLeadIn(const Bytes& b, const TrackIndex& track) {
  const AtomRef& trak = track.trak;
  int64_t media = -1;
  for (size_t at = trak.payload; at + 8 <= trak.payload + trak.length;) {
    const uint32_t size = b.u32(at);
    if (size < 8) break;
    if (b.type_is(at + 4, "edts") && size >= 8 + 24 && b.type_is(at + 12, "elst")) {
      const bool wide = b.data()[at + 16] == 1;
      const size_t entry = wide ? 20 : 12, end = at + size;
      for (uint32_t i = 0, n = b.u32(at + 20); i < n && at + 24 + (size_t{i} + 1) * entry <= end; ++i) {
        const size_t e = at + 24 + i * entry;
        media = wide ? static_cast<int64_t>(b.u64(e + 8)) : int64_t{static_cast<int32_t>(b.u32(e + 4))};
        if (media >= 0) break;  // empty edits (a delay) come before the first that presents media
      }
      break;
    }
    at += size;
  }
  if (media <= 0) return 0;
  int64_t shift = 0;
  const AtomRef& ctts = track.tables.ctts;
  if (ctts.set && b.u32(ctts.payload + 4) > 0) {
    const uint32_t value = b.u32(ctts.payload + 12);
    shift = b.data()[ctts.payload] != 0 ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  }
  return media > shift && media - shift <= UINT32_MAX ? static_cast<uint32_t>(media - shift) : 0;
}

// The 0-based sync sample at or before movie time *e (movie timescale ts);
// *e becomes that sample's time, so that the next track follows it.
// *e counts from the start of the presentation: a track whose edit list
// skips a lead-in is entered that much later in its media, so that tracks
// with different lead-ins stay together.
uint32_t StartSample(const Bytes& b, const TrackIndex& track, float ts, uint32_t* e) {
  const float mts = static_cast<float>(mdhd_timescale(b, track.mdhd));
  const uint32_t lead = EditLeadIn(b, track);
  uint32_t candidate = stts_time_to_sample(b, track.tables.stts, rescale_time(*e, mts, ts) + lead) + 1;
  candidate = std::min(candidate, track.sample_count);  // past the end: the last sample
  uint32_t sync = track_sync_at_or_before(b, track.tables, candidate);
  uint32_t s = std::clamp<uint32_t>(sync, 1, track.sample_count) - 1;
  const uint32_t media = stts_sample_to_time(b, track.tables.stts, s);
  *e = rescale_time(media > lead ? media - lead : 0, ts, mts);
  return s;
}

// The type of the track's first sample description (its codec), 0 when
// its stbl holds none.
uint32_t SampleEntryType(const Bytes& b, const TrackIndex& track) {
  const AtomRef& stbl = track.tables.stbl;
  for (size_t at = stbl.payload; at + 24 <= stbl.payload + stbl.length;) {
    const uint32_t size = b.u32(at);
    if (size < 8) break;
    if (b.type_is(at + 4, "stsd")) return b.u32(at + 20);
    at += size;
  }
  return 0;
}

// Codecs whose frames depend on earlier ones: without a sync-sample table
// their keyframes are unknown (3GP writers leave the table out over such
// frames), so they are cut only at their first sample.
bool InterCoded(uint32_t codec) {
  // Not mp4v: MPEG-4 writers put intra-only MJPEG under it too.
  for (uint32_t inter : {FourCC("s263"), FourCC("h263"), FourCC("H263")})
    if (codec == inter) return true;
  return false;
}

}  // namespace

uint32_t rescale_time(uint32_t time, float to, float from) {
  float ratio = to / from;
  return ToU32(static_cast<double>(time) * static_cast<double>(ratio));
}

uint32_t new_sample_to_chunk(const Bytes& b, const TrackIndex& track, uint32_t s, const ChunkRun& run, uint32_t k,
                             uint8_t* out) {
  uint64_t chunkFirst = run.first_sample + uint64_t{k - run.first_chunk} * run.samples_per_chunk;
  uint32_t lastCount = static_cast<uint32_t>(chunkFirst + run.samples_per_chunk - s);
  uint32_t lastDescription = run.sample_description_index;
  uint32_t count = 0;
  auto put = [&](uint32_t first, uint32_t samples, uint32_t description) {
    const uint32_t values[3] = {first, samples, description};
    for (uint32_t v : values) {
      out[0] = static_cast<uint8_t>(v >> 24);
      out[1] = static_cast<uint8_t>(v >> 16);
      out[2] = static_cast<uint8_t>(v >> 8);
      out[3] = static_cast<uint8_t>(v);
      out += 4;
    }
    ++count;
  };
  put(1, lastCount, lastDescription);
  auto add = [&](uint32_t first, uint32_t samples, uint32_t description) {
    if (samples == lastCount && description == lastDescription) return;
    lastCount = samples;
    lastDescription = description;
    put(first - k + 1, samples, description);
  };
  if (k + 1 < run.end_chunk) add(k + 1, run.samples_per_chunk, run.sample_description_index);
  for_each_chunk_run_after(b, track, run, [&](const ChunkRun& r) {
    add(r.first_chunk, r.samples_per_chunk, r.sample_description_index);
    return true;
  });
  return count;
}

std::shared_ptr<const MoovIndex> index_moov_for_seek(const Bytes& b, const char** reason) {
  const uint32_t moovSize = b.u32(0);
  if (moovSize < 8 || moovSize > b.size()) return (*reason = "moov atom size unusable"), nullptr;
  const char* why = "moov not readable";
  std::shared_ptr<const MoovIndex> index = parse_moov(b, 8, moovSize - size_t{8}, /*arrays=*/false, &why);
  if (!index) *reason = why;
  return index;
}

bool plan_seek(const Bytes& b, float startSeconds, uint64_t mediaStart, SeekPlan* plan, const char** reason,
               std::shared_ptr<const MoovIndex> known) {
  plan->index = known ? std::move(known) : index_moov_for_seek(b, reason);
  if (!plan->index) return false;
  const MoovIndex& index = *plan->index;
  if (index.fragmented) return (*reason = "fragmented movie (mvex)"), false;

  // The first video track leads the cut (it has the sync samples), wherever
  // it stands; the first audio track follows. Every other track is dropped.
  const uint32_t video = FirstWithHandler(index, FourCC("vide"));
  const uint32_t audio = FirstWithHandler(index, FourCC("soun"));
  if (video == kMaxTracks && audio == kMaxTracks) return (*reason = "no video or audio track"), false;
  uint32_t order[2], kept = 0;
  for (uint32_t t : {video, audio}) {
    if (t == kMaxTracks) continue;
    const TrackIndex& track = index.tracks[t];
    if (!track.usable) return (*reason = "a kept track's tables are unusable"), false;
    if (track.sample_count == 0 || track.chunk_count == 0) return (*reason = "a kept track has no samples"), false;
    order[kept++] = t;
    plan->keep[t] = true;
  }

  if (std::isnan(startSeconds) || startSeconds < 0) startSeconds = 0;
  const float ts = static_cast<float>(mvhd_timescale(b, index.mvhd));
  uint32_t e = ToU32(static_cast<double>(ts) * static_cast<double>(startSeconds));
  // The media follow from the lowest file position of a kept sample: every
  // kept sample lies at or after it (the tracks' samples come in file order),
  // and no byte before it is needed.
  uint64_t least = UINT64_MAX;
  for (uint32_t i = 0; i < kept; ++i) {
    const TrackIndex& track = index.tracks[order[i]];
    const uint32_t t = order[i];
    const uint32_t s = StartSample(b, track, ts, &e);
    if (s != 0 && t == video && !track.tables.stss.set && InterCoded(SampleEntryType(b, track)))
      return (*reason = "video without a sync-sample table in a codec whose frames are not all keyframes"), false;
    plan->starts[t] = s;
    if (!chunk_of_sample(b, track, s, &plan->start_runs[t], &plan->start_chunks[t]))
      return (*reason = "a kept track's chunks hold fewer samples than its tables list"), false;
    const uint64_t from = sample_file_position(b, track, 0), to = sample_file_position(b, track, s);
    plan->start_positions[t] = to;
    if (from < mediaStart) return (*reason = "a kept sample lies before the media data"), false;
    if (to < from) return (*reason = "a kept track's samples are not in file order"), false;
    least = std::min(least, to);
  }
  plan->resume_offset = least;
  return true;
}

}  // namespace mp4
