#include "mp4/seek_plan.h"

#include "mp4/picture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace mp4 {

namespace {

using Wide = unsigned long long;  // a 64-bit value as a reason prints it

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

// The media time the track's edit list starts presenting from: its first
// edit that presents media (empty edits, a delay, come before it); -1
// without an edit list.
int64_t EditMediaTime(const Bytes& b, const TrackIndex& track) {
  const AtomRef& trak = track.trak;
  for (size_t at = trak.payload; at + 8 <= trak.payload + trak.length;) {
    const uint32_t size = b.u32(at);
    if (size < 8) break;
    if (b.type_is(at + 4, "edts") && size >= 8 + 24 && b.type_is(at + 12, "elst")) {
      const bool wide = b.data()[at + 16] == 1;
      const size_t entry = wide ? 20 : 12, end = at + size;
      for (uint32_t i = 0, n = b.u32(at + 20); i < n && at + 24 + (size_t{i} + 1) * entry <= end; ++i) {
        const size_t e = at + 24 + i * entry;
        const int64_t media = wide ? static_cast<int64_t>(b.u64(e + 8)) : int64_t{static_cast<int32_t>(b.u32(e + 4))};
        if (media >= 0) return media;
      }
      return -1;
    }
    at += size;
  }
  return -1;
}

// The composition offset of a 0-based sample (signed in a version 1 table); 0 without ctts.
int64_t CompositionOffset(const Bytes& b, const TrackIndex& track, uint32_t s) {
  const AtomRef& ctts = track.tables.ctts;
  if (!ctts.set) return 0;
  const bool signedOffsets = b.u8(ctts.payload) != 0;
  // The index holds every sample's offset when it was built: no walk of a
  // table of tens of thousands of entries for each sample looked at.
  if (s < track.samples.size()) {
    const uint32_t value = track.samples[s].composition_offset;
    return signedOffsets ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  }
  uint64_t sample = 0;
  for (uint32_t i = 0, n = table_entry_count(b, ctts); i < n; ++i) {
    sample += b.u32(ctts.payload + 8 + 8 * size_t{i});
    const uint32_t value = b.u32(ctts.payload + 12 + 8 * size_t{i});
    if (sample > s) return signedOffsets ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  }
  return 0;
}

// Where a track's presentation starts in its media: the edit's media time,
// or its first sample's composition time when that is later (the first
// frame is shown at the start, whatever came before it).
int64_t PresentationOrigin(const Bytes& b, const TrackIndex& track) {
  return std::max(EditMediaTime(b, track), CompositionOffset(b, track, 0));
}

// A track's composition offsets at samples near each other (a seek looks at
// the keyframes around its start): its table is walked from where the last
// one was found, not from its start each time (tens of thousands of entries
// in a long movie with B-frames).
class CompositionOffsets {
 public:
  CompositionOffsets(const Bytes& b, const TrackIndex& track) : b_(b), track_(track), ctts_(track.tables.ctts) {
    if (!ctts_.set) return;
    entries_ = table_entry_count(b, ctts_);
    signed_ = b.u8(ctts_.payload) != 0;
  }
  int64_t At(uint32_t s) {
    if (!ctts_.set) return 0;
    if (s < track_.samples.size()) return Value(track_.samples[s].composition_offset);
    while (entry_ > 0 && s < first_) first_ -= Count(--entry_);
    while (entry_ < entries_ && s >= first_ + Count(entry_)) first_ += Count(entry_++);
    return entry_ < entries_ ? Value(b_.u32(ctts_.payload + 12 + 8 * size_t{entry_})) : 0;
  }

 private:
  uint64_t Count(uint32_t entry) const { return b_.u32(ctts_.payload + 8 + 8 * size_t{entry}); }
  int64_t Value(uint32_t value) const { return signed_ ? int64_t{static_cast<int32_t>(value)} : int64_t{value}; }
  const Bytes& b_;
  const TrackIndex& track_;
  const AtomRef& ctts_;
  uint32_t entries_ = 0;
  bool signed_ = false;
  uint32_t entry_ = 0;   // the entry that holds sample first_ on
  uint64_t first_ = 0;   // the first sample of entry_
};

// When the track presents a sample: its composition time from the start of
// the presentation, in media units (negative before it).
int64_t Presented(const Bytes& b, const TrackIndex& track, uint32_t s, int64_t origin, CompositionOffsets& offsets) {
  const uint32_t decoded = s < track.samples.size() ? track.samples[s].decode_time : stts_sample_to_time(b, track.tables.stts, s);
  return int64_t{decoded} + offsets.At(s) - origin;
}

// The decode time at which a track's presentation reaches t, for samples
// shown as late after their decode as its first one: what its edit list
// skips of its media (a movie copied from a later start) is added.
uint32_t MediaTimeAt(const Bytes& b, const TrackIndex& track, uint64_t t) {
  const int64_t lead = std::max<int64_t>(0, PresentationOrigin(b, track) - CompositionOffset(b, track, 0));
  return static_cast<uint32_t>(std::min<uint64_t>(t + static_cast<uint64_t>(lead), UINT32_MAX));
}

// The sync sample before or after a 0-based sample, by the track's table
// (every sample without one); false when there is none.
bool SyncBefore(const Bytes& b, const SampleTableRefs& t, uint32_t s, uint32_t* before) {
  if (s == 0) return false;
  if (!t.stss.set) return (*before = s - 1), true;
  const uint32_t number = stss_sync_at_or_before(b, t.stss, s);  // 1-based: at or before sample s - 1
  if (number == 0 || number > s) return false;
  *before = number - 1;
  return true;
}
bool SyncAfter(const Bytes& b, const TrackIndex& track, uint32_t s, uint32_t* after) {
  const SampleTableRefs& t = track.tables;
  if (!t.stss.set) {
    if (s + 1 >= track.sample_count) return false;
    return (*after = s + 1), true;
  }
  for (uint32_t i = 0, n = table_entry_count(b, t.stss); i < n; ++i) {
    const uint32_t number = b.u32(t.stss.payload + 8 + 4 * size_t{i});
    if (number > s + 1) {
      if (number > track.sample_count) return false;
      return (*after = number - 1), true;
    }
  }
  return false;
}

// How many pictures a seek reads, at most, looking back for an intra one.
constexpr uint32_t kMostPicturesRead = 1024;

// The 0-based sample the leading (video) track starts at: the last sync
// sample shown at or before start seconds, so that the reply holds the
// picture shown at the start and no picture shown before the keyframe it
// needs. Shown, not decoded: with composition offsets the two orders
// differ, and a keyframe decoded after the start may be shown before it.
// Where the codec's pictures say what they are (H.263, MPEG-4 Visual), a
// sync sample must also be an intra picture by its own header: the tables
// of their writers are not to be believed.
struct LeadCut {
  uint32_t sample = 0;
  int64_t presented = 0;  // when that sample is shown (media units, 0 at the presentation's start)
};
core::Result<LeadCut> LeadStart(const Bytes& b, const TrackIndex& track, double startSeconds,
                                const MediaReader* media) {
  const uint32_t mts = mdhd_timescale(b, track.mdhd);
  // From the seconds asked, not through the coarser movie timescale (600 in
  // QuickTime's movies would land a frame early).
  const double wanted = std::floor(startSeconds * mts);
  const int64_t t = wanted >= static_cast<double>(UINT32_MAX) ? int64_t{UINT32_MAX} : static_cast<int64_t>(wanted);
  const int64_t origin = PresentationOrigin(b, track);
  const SampleTableRefs& tables = track.tables;
  CompositionOffsets offsets(b, track);
  // A first guess by decode time, then the sync samples around it by when they are shown.
  uint32_t candidate = stts_time_to_sample(b, tables.stts, MediaTimeAt(b, track, static_cast<uint64_t>(t))) + 1;
  candidate = std::min(candidate, track.sample_count);  // past the end: the last sample
  const uint32_t sync = sound_frames_stand_alone(b, track) ? candidate : track_sync_at_or_before(b, tables, candidate);
  uint32_t s = std::clamp<uint32_t>(sync, 1, track.sample_count) - 1;
  if (tables.ctts.set) {  // a sync sample shown earlier or later than decoded: a few steps at most
    for (uint32_t next = 0, steps = 0;
         steps < 64 && SyncAfter(b, track, s, &next) && Presented(b, track, next, origin, offsets) <= t; ++steps)
      s = next;
    for (uint32_t before = 0, steps = 0;
         steps < 64 && Presented(b, track, s, origin, offsets) > t && SyncBefore(b, tables, s, &before); ++steps)
      s = before;
  }
  const PictureCodec codec = track_picture_codec(b, track);
  // The first sample is where any player starts the movie: taken as it is.
  for (uint32_t read = 0; codec != PictureCodec::Table && s != 0; ++read) {
    if (read == kMostPicturesRead)
      return core::Why::Of(
          "no intra picture among the video's pictures read before the start (%u read, back to sample %u, for %.3f s)",
          read, s + 1, startSeconds);
    uint8_t bytes[kPictureHeaderBytes];
    const size_t length = std::min<size_t>(sizeof bytes, sample_size(b, track, s));
    const uint64_t at = sample_file_position(b, track, s);
    if (!media || !*media || !(*media)(at, length, bytes))
      return core::Why::Of(
          "the video's keyframes are known only from its pictures, which are not at hand (sample %u, %zu bytes at "
          "offset %llu)",
          s + 1, length, Wide{at});
    const PictureKind kind = picture_kind(codec, bytes, length);
    if (kind == PictureKind::Unknown)
      return core::Why::Of("a picture header of the video cannot be read (sample %u at offset %llu)", s + 1, Wide{at});
    if (kind == PictureKind::Intra) break;
    uint32_t before = 0;
    s = SyncBefore(b, tables, s, &before) ? before : 0;
  }
  return LeadCut{s, Presented(b, track, s, origin, offsets)};
}

// The 0-based sample a track that follows the leading one starts at: the
// one whose time span holds movie time *e (when the lead's keyframe is
// shown), or the sync sample at or before it; *e becomes the time that
// sample is shown, so that a later track follows it. A sound track whose
// frames each decode alone starts at the sample itself, whatever its
// sync-sample table lists.
// The tracks' handler types, for a reason: "vide, soun".
std::string Handlers(const MoovIndex& index) {
  std::string text;
  for (uint32_t t = 0; t < index.track_count; ++t) {
    const uint32_t handler = track_handler(index.buffer, index.tracks[t]);
    text += (t ? ", " : "") + (handler ? FourCCText(handler) : std::string("no hdlr"));
  }
  return text;
}

uint32_t FollowerStart(const Bytes& b, const TrackIndex& track, float ts, uint32_t* e) {
  const float mts = static_cast<float>(mdhd_timescale(b, track.mdhd));
  uint32_t candidate = stts_time_to_sample(b, track.tables.stts, MediaTimeAt(b, track, rescale_time(*e, mts, ts))) + 1;
  candidate = std::min(candidate, track.sample_count);  // past the end: the last sample
  const uint32_t sync =
      sound_frames_stand_alone(b, track) ? candidate : track_sync_at_or_before(b, track.tables, candidate);
  const uint32_t s = std::clamp<uint32_t>(sync, 1, track.sample_count) - 1;
  CompositionOffsets offsets(b, track);
  const int64_t presented = std::max<int64_t>(0, Presented(b, track, s, PresentationOrigin(b, track), offsets));
  *e = rescale_time(static_cast<uint32_t>(std::min<int64_t>(presented, UINT32_MAX)), ts, mts);
  return s;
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

core::Result<std::shared_ptr<const MoovIndex>> index_moov_for_seek(const Bytes& b) {
  const uint32_t moovSize = b.u32(0);
  if (moovSize < 8 || moovSize > b.size())
    return core::Why::Of("moov atom size unusable (%u bytes, %zu at hand)", moovSize, b.size());
  core::Result<std::unique_ptr<MoovIndex>> parsed = parse_moov(b, 8, moovSize - size_t{8}, /*arrays=*/false);
  if (!parsed) return parsed.why();
  return std::shared_ptr<const MoovIndex>(std::move(*parsed));
}

core::Result<SeekPlan> plan_seek(const Bytes& b, double startSeconds, uint64_t mediaStart,
                                 std::shared_ptr<const MoovIndex> known, const MediaReader* media) {
  SeekPlan plan;
  if (known) {
    plan.index = std::move(known);
  } else {
    core::Result<std::shared_ptr<const MoovIndex>> indexed = index_moov_for_seek(b);
    if (!indexed) return indexed.why();
    plan.index = std::move(*indexed);
  }
  const MoovIndex& index = *plan.index;
  if (index.fragmented) return core::Why("fragmented movie (mvex)");

  // The first video track leads the cut (it has the sync samples), wherever
  // it stands; the first audio track follows. Every other track is dropped.
  const uint32_t video = FirstWithHandler(index, FourCC("vide"));
  const uint32_t audio = FirstWithHandler(index, FourCC("soun"));
  if (video == kMaxTracks && audio == kMaxTracks)
    return core::Why::Of("no video or audio track (tracks: %s)", Handlers(index).c_str());
  uint32_t order[2], kept = 0;
  for (uint32_t t : {video, audio}) {
    if (t == kMaxTracks) continue;
    const TrackIndex& track = index.tracks[t];
    if (!track.usable)
      return core::Why::Of("a kept track's tables are unusable (track %u, %s)", t + 1,
                           FourCCText(track_handler(b, track)).c_str());
    if (track.sample_count == 0 || track.chunk_count == 0)
      return core::Why::Of("a kept track has no samples (track %u: %u samples in %u chunks)", t + 1, track.sample_count,
                           track.chunk_count);
    order[kept++] = t;
    plan.keep[t] = true;
  }

  if (std::isnan(startSeconds) || startSeconds < 0) startSeconds = 0;
  const float ts = static_cast<float>(mvhd_timescale(b, index.mvhd));
  uint32_t e = 0;  // movie time the tracks after the first follow
  // The media follow from the lowest file position of a kept sample: every
  // kept sample lies at or after it (the tracks' samples come in file order),
  // and no byte before it is needed.
  uint64_t least = UINT64_MAX;
  for (uint32_t i = 0; i < kept; ++i) {
    const TrackIndex& track = index.tracks[order[i]];
    const uint32_t t = order[i];
    uint32_t s = 0;
    if (i == 0) {
      core::Result<LeadCut> lead = LeadStart(b, track, startSeconds, media);
      if (!lead) return lead.why();
      s = lead->sample;
      const uint32_t shown = static_cast<uint32_t>(std::clamp<int64_t>(lead->presented, 0, UINT32_MAX));
      e = rescale_time(shown, ts, static_cast<float>(mdhd_timescale(b, track.mdhd)));
    } else {
      s = FollowerStart(b, track, ts, &e);
    }
    plan.starts[t] = s;
    if (!chunk_of_sample(b, track, s, &plan.start_runs[t], &plan.start_chunks[t]))
      return core::Why::Of("a kept track's chunks hold fewer samples than its tables list (track %u: sample %u of %u)",
                           t + 1, s + 1, track.sample_count);
    const uint64_t from = sample_file_position(b, track, 0);  // found in the map's first runs
    const uint64_t to = sample_file_position_in(b, track, s, plan.start_runs[t], plan.start_chunks[t]);
    plan.start_positions[t] = to;
    if (from < mediaStart)
      return core::Why::Of(
          "a kept sample lies before the media data (track %u: its first at offset %llu, the media from %llu)", t + 1,
          Wide{from}, Wide{mediaStart});
    if (to < from)
      return core::Why::Of(
          "a kept track's samples are not in file order (track %u: sample %u at offset %llu, its first at %llu)", t + 1,
          s + 1, Wide{to}, Wide{from});
    least = std::min(least, to);
  }
  plan.resume_offset = least;
  return plan;
}

}  // namespace mp4
