// The seek's new head, written in one pass from the read-only moov into one
// output buffer: no copy of the old head, and every trimmed table shrunk to
// the entries it keeps. The chunk offsets are filled in last, when the head's
// length is known.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/seek_plan.h"
#include "mp4/seek_rewrite.h"

namespace mp4 {

namespace {

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Room left for a chunk offset table, filled once the head's length is known.
struct OffsetTable {
  size_t at = 0;               // first entry in the output
  const uint8_t* from = nullptr;  // the first kept entry in the old table
  uint32_t count = 0;
  uint64_t first = 0;  // the position of the start sample, for the first entry
  bool wide = false;
};

using Wide = unsigned long long;  // a 64-bit value as a reason prints it

// Shorter runs are copied: a piece sent on its own costs a system call.
constexpr size_t kBorrowAtLeast = 64 * 1024;

class HeadWriter {
 public:
  HeadWriter(const Bytes& moov, SeekPlan& plan, uint8_t* out, std::vector<Mp4HeadPiece>* borrowed)
      : in_(moov), plan_(plan), out_(out), borrowed_(borrowed) {}

  size_t size() const { return at_; }
  const std::vector<OffsetTable>& offsetTables() const { return offsetTables_; }

  void Raw(const uint8_t* p, size_t n) {
    std::memcpy(out_ + at_, p, n);
    at_ += n;
  }
  void U32(uint32_t v) {
    Put32(out_ + at_, v);
    at_ += 4;
  }
  // A run that stays as it was: named instead of copied when the caller
  // sends pieces, and long enough to be worth a piece of its own.
  void Repeat(const uint8_t* p, size_t n) {
    if (!borrowed_ || n < kBorrowAtLeast) return Raw(p, n);
    borrowed_->push_back(Mp4HeadPiece{at_, p, n});
    at_ += n;
  }
  void Copy(const AtomHeader& h) { Raw(in_.data() + h.start, h.size); }
  // A container's header; Close writes its size once its children are out.
  size_t Open(const AtomHeader& h) {
    size_t start = at_;
    Raw(in_.data() + h.start, 8);
    return start;
  }
  void Close(size_t start) { Put32(out_ + start, static_cast<uint32_t>(at_ - start)); }

  void Moov() {
    AtomHeader moov;
    read_atom_header(in_, 0, &moov);
    const size_t start = Open(moov);
    uint32_t track = 0;
    Children(moov, [&](const AtomHeader& h) {
      if (in_.type_is(h.start + 4, "trak")) {
        const uint32_t t = track++;
        if (t < plan_.index->track_count && plan_.keep[t]) return Trak(h, plan_.index->tracks[t], t);
        const size_t freed = at_;
        Raw(in_.data() + h.start, 8);
        Repeat(in_.data() + h.start + 8, h.size - 8);
        std::memcpy(out_ + freed + 4, "free", 4);  // dropped, its bytes kept as they were
      } else if (in_.type_is(h.start + 4, "mvhd")) {
        mvhdAt_ = at_;
        Copy(h);
      } else {
        Copy(h);
      }
    });
    Close(start);
  }

  // The movie's duration is known only after the tracks: patched last.
  void FinishMovieDuration() {
    if (mvhdAt_ != kNone)
      mvhd_set_duration(MutableBytes(out_, at_), AtomRef{mvhdAt_ + 8, plan_.index->mvhd.length, true}, longest_);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  template <typename Visit>
  void Children(const AtomHeader& parent, Visit visit) {
    for (size_t offset = parent.start + 8; offset + 8 <= parent.end;) {
      AtomHeader h;
      if (!read_atom_header(in_, offset, &h) || h.size < 8 || h.end > parent.end) break;  // checked by the parse
      visit(h);
      offset = h.end;
    }
  }

  void Trak(const AtomHeader& trak, const TrackIndex& track, uint32_t index) {
    const size_t start = Open(trak);
    size_t tkhd = kNone, mdhd = kNone;
    Children(trak, [&](const AtomHeader& h) {
      if (in_.type_is(h.start + 4, "tref")) return;  // it names tracks that may be gone
      if (in_.type_is(h.start + 4, "tkhd")) tkhd = at_;
      if (in_.type_is(h.start + 4, "edts")) return EditList(h, track, index);
      if (!in_.type_is(h.start + 4, "mdia")) return Copy(h);
      const size_t mdia = Open(h);
      Children(h, [&](const AtomHeader& m) {
        if (in_.type_is(m.start + 4, "mdhd")) mdhd = at_;
        if (!in_.type_is(m.start + 4, "minf")) return Copy(m);
        const size_t minf = Open(m);
        Children(m, [&](const AtomHeader& i) {
          if (!in_.type_is(i.start + 4, "stbl")) return Copy(i);
          const size_t stbl = Open(i);
          Children(i, [&](const AtomHeader& t) { Table(t, track, index); });
          Close(stbl);
        });
        Close(minf);
      });
      Close(mdia);
    });
    Close(start);

    // Durations from the rebuilt time-to-sample table, in the new atoms.
    const MutableBytes out(out_, at_);
    const uint32_t d = duration_;
    if (mdhd != kNone) mdhd_set_duration(out, AtomRef{mdhd + 8, track.mdhd.length, true}, d);
    const uint32_t movieUnits = rescale_time(d, static_cast<float>(mvhd_timescale(in_, plan_.index->mvhd)),
                                             static_cast<float>(mdhd_timescale(in_, track.mdhd)));
    if (tkhd != kNone) tkhd_set_duration(out, AtomRef{tkhd + 8, track.tkhd.length, true}, movieUnits);
    longest_ = std::max(longest_, movieUnits);
    if (editAt_ != kNone) {  // the edit presents the new media from its media time to their end
      const uint64_t presented = d > editMediaTime_ ? d - editMediaTime_ : 0;
      const uint32_t units = rescale_time(static_cast<uint32_t>(presented), static_cast<float>(mvhd_timescale(in_, plan_.index->mvhd)),
                                          static_cast<float>(mdhd_timescale(in_, track.mdhd)));
      if (editWide_) Put32(out_ + editAt_, 0), Put32(out_ + editAt_ + 4, units);
      else Put32(out_ + editAt_, units);
      editAt_ = kNone;
    }
  }

  // The composition offset of sample s (signed in a version 1 table).
  int64_t CompositionOffset(const TrackIndex& track, uint32_t s) const {
    if (!track.tables.ctts.set) return 0;
    const size_t payload = track.tables.ctts.payload;
    const bool signedOffsets = in_.data()[payload] != 0;
    uint64_t sample = 0;
    for (uint32_t i = 0, n = in_.u32(payload + 4); i < n; ++i) {
      sample += in_.u32(payload + 8 + 8 * size_t{i});
      const uint32_t value = in_.u32(payload + 12 + 8 * size_t{i});
      if (sample > s) return signedOffsets ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
    }
    return 0;
  }

  // The edit list of a cut track: one edit, from the start sample's
  // presentation on. Empty edits (a delay before the movie, as a timestamp
  // offset writes) go: the reply plays at once. A lead-in the old edit
  // skipped is still skipped where it lies after the start sample;
  // otherwise only the start sample's own composition offset is.
  void EditList(const AtomHeader& edts, const TrackIndex& track, uint32_t index) {
    AtomHeader elst;
    bool found = false;
    Children(edts, [&](const AtomHeader& c) {
      if (in_.type_is(c.start + 4, "elst")) elst = c, found = true;
    });
    if (!found || elst.size < 16) return;  // nothing to present by: left out
    const bool wide = in_.data()[elst.start + 8] == 1;
    const size_t entry = wide ? 20 : 12;
    int64_t mediaTime = -1;
    for (uint32_t i = 0, n = in_.u32(elst.start + 12); i < n && 16 + (size_t{i} + 1) * entry <= elst.size; ++i) {
      const size_t at = elst.start + 16 + i * entry;
      mediaTime = wide ? static_cast<int64_t>(in_.u64(at + 8)) : int64_t{static_cast<int32_t>(in_.u32(at + 4))};
      if (mediaTime >= 0) break;
    }
    if (mediaTime < 0) return;  // an edit list without media: left out
    const uint32_t s = plan_.starts[index];
    const int64_t cut = stts_sample_to_time(in_, track.tables.stts, s);
    const int64_t shift = std::max<int64_t>(0, CompositionOffset(track, s));
    const int64_t newTime = mediaTime > cut + shift ? mediaTime - cut : shift;
    const size_t start = at_;
    Raw(in_.data() + edts.start, 8);
    const size_t list = at_;
    Raw(in_.data() + elst.start, 12);  // header, version and flags
    U32(1);
    editAt_ = at_;
    editWide_ = wide;
    editMediaTime_ = static_cast<uint64_t>(newTime);
    if (wide) U32(0), U32(0), U32(static_cast<uint32_t>(newTime >> 32)), U32(static_cast<uint32_t>(newTime));
    else U32(0), U32(static_cast<uint32_t>(newTime));
    U32(0x00010000);  // rate 1.0
    Put32(out_ + list, static_cast<uint32_t>(at_ - list));
    Put32(out_ + start, static_cast<uint32_t>(at_ - start));
  }

  // The time-to-sample table for samples s to e - 1, neighbours of equal
  // duration merged; the track's new duration is its sum.
  void TimeToSample(const AtomHeader& h, uint32_t s, uint32_t e) {
    const size_t start = at_;
    Raw(in_.data() + h.start, 12);  // header, version and flags
    U32(0);
    uint32_t out = 0, total = 0;
    uint64_t sample = 0;
    uint8_t* last = nullptr;
    // Inside the atom: the parse checked the entries against its size.
    const uint8_t* in = in_.data() + h.start + 16;
    for (uint32_t i = 0, n = Get32(in - 4); i < n && sample < e; ++i, in += 8) {
      uint32_t count = Get32(in), value = Get32(in + 4);
      uint64_t from = std::max<uint64_t>(sample, s), to = std::min<uint64_t>(sample + count, e);
      sample += count;
      if (to <= from) continue;
      uint32_t runs = static_cast<uint32_t>(to - from);
      total += runs * value;
      if (last && Get32(last + 4) == value) {
        Put32(last, Get32(last) + runs);
      } else {
        last = out_ + at_;
        U32(runs);
        U32(value);
        ++out;
      }
    }
    Put32(out_ + start + 12, out);
    Put32(out_ + start, static_cast<uint32_t>(at_ - start));
    duration_ = total;
  }

  // The composition offsets from sample s on: the entry holding s shortened
  // to the samples kept, the entries after it as they are (a long table:
  // copied, not re-encoded).
  void CompositionOffsets(const AtomHeader& h, uint32_t s) {
    const size_t start = at_;
    Raw(in_.data() + h.start, 16);
    const uint8_t* in = in_.data() + h.start + 16;
    const uint32_t n = Get32(in - 4);
    uint64_t sample = 0;
    uint32_t i = 0;
    for (; i < n; ++i, in += 8) {
      const uint32_t count = Get32(in);
      if (sample + count > s) break;
      sample += count;
    }
    if (i < n) {
      U32(static_cast<uint32_t>(sample + Get32(in) - s));
      U32(Get32(in + 4));
      Repeat(in + 8, 8 * size_t{n - i - 1});
    }
    Put32(out_ + start + 12, i < n ? n - i : 0);
    Put32(out_ + start, static_cast<uint32_t>(at_ - start));
  }

  void Table(const AtomHeader& h, const TrackIndex& track, uint32_t index) {
    const SampleTableRefs& t = track.tables;
    const uint32_t s = plan_.starts[index];
    const uint32_t e = track.sample_count;
    const size_t payload = h.start + 8;
    auto is = [&](const AtomRef& ref) { return ref.set && ref.payload == payload; };
    if (is(t.stts)) return TimeToSample(h, s, e);
    if (is(t.ctts)) return CompositionOffsets(h, s);
    if (is(t.stsz)) {
      const size_t start = at_;
      Raw(in_.data() + h.start, 16);  // header, version and flags, uniform size
      U32(e - s);
      if (in_.u32(payload + 4) == 0) Repeat(in_.data() + payload + 12 + 4 * size_t{s}, 4 * size_t{e - s});
      Put32(out_ + start, static_cast<uint32_t>(at_ - start));
      return;
    }
    if (is(t.stsc)) {
      const size_t start = at_;
      Raw(in_.data() + h.start, 12);
      const uint32_t count =
          new_sample_to_chunk(in_, track, s, plan_.start_runs[index], plan_.start_chunks[index], out_ + at_ + 4);
      U32(count);
      at_ += 12 * size_t{count};
      Put32(out_ + start, static_cast<uint32_t>(at_ - start));
      return;
    }
    if (is(t.stco)) return ChunkOffsets(h, track, index);
    if (is(t.stss)) {
      const size_t start = at_;
      Raw(in_.data() + h.start, 16);
      uint32_t out = 0;
      for (uint32_t i = 0, n = in_.u32(payload + 4); i < n; ++i) {
        uint32_t number = in_.u32(payload + 8 + 4 * size_t{i});
        if (number >= uint64_t{e} + 1) break;
        if (number >= uint64_t{s} + 1) U32(number - s), ++out;
      }
      Put32(out_ + start + 12, out);
      Put32(out_ + start, static_cast<uint32_t>(at_ - start));
      return;
    }
    if (in_.type_is(h.start + 4, "sdtp")) {  // one byte per sample after version and flags
      const size_t start = at_;
      Raw(in_.data() + h.start, 12);
      if (h.size > 12 + size_t{s}) Raw(in_.data() + h.start + 12 + s, std::min<size_t>(h.size - 12 - s, e - s));
      Put32(out_ + start, static_cast<uint32_t>(at_ - start));
      return;
    }
    // Descriptions and the composition shift stay; any other per-sample
    // table (sample groups, partial sync, padding...) would describe the
    // wrong samples, and is left out.
    if (in_.type_is(h.start + 4, "stsd") || in_.type_is(h.start + 4, "cslg")) Copy(h);
  }

  // The entries from the chunk that holds the start sample on; that chunk
  // now starts at the sample. Only room here: the entries are written once
  // the head's length is known.
  void ChunkOffsets(const AtomHeader& h, const TrackIndex& track, uint32_t index) {
    const bool wide = track.tables.co64;
    const size_t start = at_;
    Raw(in_.data() + h.start, 12);
    const uint32_t k = plan_.start_chunks[index];
    const uint32_t left = k < track.chunk_count ? track.chunk_count - k : 0;
    U32(left);
    const size_t width = wide ? 8 : 4;
    // Inside the atom: the parse checked the entries against its size.
    const uint8_t* from = in_.data() + track.tables.stco.payload + 8 + width * k;
    offsetTables_.push_back(OffsetTable{at_, from, left, plan_.start_positions[index], wide});
    at_ += width * left;
    Put32(out_ + start, static_cast<uint32_t>(at_ - start));
  }

  const Bytes& in_;
  SeekPlan& plan_;
  uint8_t* out_;
  std::vector<Mp4HeadPiece>* borrowed_;
  size_t at_ = 0;
  size_t mvhdAt_ = kNone;
  uint32_t duration_ = 0;  // of the track being written, from its new stts
  // The segment duration of the track's new edit, filled in with its duration.
  size_t editAt_ = kNone;
  bool editWide_ = false;
  uint64_t editMediaTime_ = 0;
  uint32_t longest_ = 0;
  std::vector<OffsetTable> offsetTables_;
};

// Writes the kept chunk offsets moved by delta. Refuses when a kept chunk
// lies before the resume offset, or a 32-bit table cannot hold an offset.
core::Outcome FillChunkOffsets(uint8_t* out, const std::vector<OffsetTable>& tables, uint64_t resume, int64_t delta) {
  constexpr const char* kRefusal = "a kept chunk lies before the resume offset, or past 4 GiB in a 32-bit table";
  for (const OffsetTable& t : tables) {
    uint8_t* to = out + t.at;
    const uint8_t* from = t.from;
    const size_t width = t.wide ? 8 : 4;
    for (uint32_t i = 0; i < t.count; ++i, from += width, to += width) {
      uint64_t position = i == 0 ? t.first : t.wide ? uint64_t{Get32(from)} << 32 | Get32(from + 4) : Get32(from);
      if (position < resume)
        return core::Why::Of("%s (a chunk at offset %llu, the resume offset %llu)", kRefusal, Wide{position},
                             Wide{resume});
      const uint64_t moved = position + static_cast<uint64_t>(delta);
      if (t.wide) {
        Put32(to, static_cast<uint32_t>(moved >> 32));
        Put32(to + 4, static_cast<uint32_t>(moved));
      } else {
        if (moved > UINT32_MAX)
          return core::Why::Of("%s (a chunk at offset %llu moved to %llu)", kRefusal, Wide{position}, Wide{moved});
        Put32(to, static_cast<uint32_t>(moved));
      }
    }
  }
  return {};
}

}  // namespace

std::shared_ptr<const MoovIndex> mp4_index_movie(const Mp4Movie& movie) {
  if (!movie.moov || movie.moov_size < 8 || movie.moov_size > UINT32_MAX) return nullptr;
  core::Result<std::shared_ptr<const MoovIndex>> index = index_moov_for_seek(Bytes(movie.moov, movie.moov_size));
  return index ? *index : nullptr;  // mp4_seek_build says why
}

core::Result<Mp4SeekHead> mp4_seek_build(double start_seconds, const Mp4Movie& movie,
                                         std::shared_ptr<const MoovIndex> index, std::vector<Mp4HeadPiece>* borrowed,
                                         const MediaReader* reader, std::string room) {
  if (!movie.moov || movie.moov_size < 8 || movie.moov_size > UINT32_MAX)
    return core::Why::Of("moov atom size unusable (%zu bytes)", movie.moov ? movie.moov_size : size_t{0});
  const Bytes moov(movie.moov, movie.moov_size);
  core::Result<SeekPlan> planned = plan_seek(moov, start_seconds, movie.media_start, std::move(index), reader);
  if (!planned) return planned.why();
  SeekPlan& plan = *planned;
  const uint64_t resume = plan.resume_offset;
  if (resume > movie.media_end)
    return core::Why::Of("the start lies past the media data (the resume offset %llu, the media end at %llu)",
                         Wide{resume}, Wide{movie.media_end});

  // No table grows but the sample-to-chunk table, by one entry per track;
  // the sample sizes and chunk offsets before the start are left out.
  size_t bound = movie.ftyp_size + movie.moov_size + 12 * kMaxTracks + 16;
  for (uint32_t t = 0; t < plan.index->track_count; ++t) {
    if (!plan.keep[t]) continue;
    const SampleTableRefs& tables = plan.index->tracks[t].tables;
    if (moov.u32(tables.stsz.payload + 4) == 0) bound -= 4 * size_t{plan.starts[t]};
    bound -= (tables.co64 ? 8 : 4) * size_t{plan.start_chunks[t]};
  }
  std::string out = std::move(room);
  out.resize(bound);
  uint8_t* buffer = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(buffer, movie.ftyp, movie.ftyp_size);
  if (borrowed) borrowed->clear();
  HeadWriter writer(moov, plan, buffer + movie.ftyp_size, borrowed);
  writer.Moov();
  writer.FinishMovieDuration();

  // The mdat from the resume offset; a 64-bit size when it no longer fits 32 bits.
  size_t length = movie.ftyp_size + writer.size();
  const uint64_t media = movie.media_end - resume;
  const bool wide = media > UINT32_MAX - 8;
  uint8_t* mdat = buffer + length;
  Put32(mdat, wide ? 1 : static_cast<uint32_t>(media + 8));
  std::memcpy(mdat + 4, "mdat", 4);
  if (wide) {
    Put32(mdat + 8, static_cast<uint32_t>((media + 16) >> 32));
    Put32(mdat + 12, static_cast<uint32_t>(media + 16));
  }
  length += wide ? 16 : 8;

  // A byte at file offset resume + x stands at length + x in the reply.
  const core::Outcome filled = FillChunkOffsets(buffer + movie.ftyp_size, writer.offsetTables(), resume,
                                                static_cast<int64_t>(length) - static_cast<int64_t>(resume));
  if (!filled) return filled.why();
  out.resize(length);
  if (borrowed)
    for (Mp4HeadPiece& piece : *borrowed) piece.at += movie.ftyp_size;
  return Mp4SeekHead{std::move(out), resume};
}

}  // namespace mp4
