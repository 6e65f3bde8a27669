#include "mp4/seek_rewrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "moov_builder.h"
#include "support/temp_dir.h"

namespace mp4 {

using testsupport::Count;

using namespace mp4test;

namespace {

// ftyp + moov(mvhd + tracks) + between + mdat header; the tracks are made by
// `tracks(base)` with their chunks starting at base, the mdat payload start.
std::string Head(uint32_t movieTimescale, const std::function<std::string(uint32_t)>& tracks,
                 const std::string& between = "", uint8_t mvhdVersion = 0, uint32_t mdatPayload = 1 << 20) {
  const std::string ftyp = Atom("ftyp", "isom" + U32(512) + "isomiso2");
  auto build = [&](uint32_t base) {
    return ftyp + Atom("moov", Mvhd(movieTimescale, 0, mvhdVersion) + tracks(base)) + between + U32(mdatPayload + 8) +
           "mdat";
  };
  return build(static_cast<uint32_t>(build(0).size()));
}


std::unique_ptr<MoovIndex> Index(std::string& head) {
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  size_t moov = b.u32(0);  // right after the ftyp
  core::Result<std::unique_ptr<MoovIndex>> parsed = parse_moov(b, moov + 8, b.u32(moov) - size_t{8});
  return parsed ? std::move(*parsed) : nullptr;
}

// Every kept sample of the rewritten head points at the bytes it pointed at
// before, as they stand in the response (head + file from the resume offset).
void ExpectSamplesFollowTheirBytes(std::string oldHead, std::string newHead, uint32_t resume, uint32_t tracks) {
  auto before = Index(oldHead);
  auto after = Index(newHead);
  ASSERT_TRUE(before && after);
  for (uint32_t t = 0; t < tracks; ++t) {
    const TrackIndex& o = before->tracks[t];
    const TrackIndex& n = after->tracks[t];
    ASSERT_LE(n.sample_count, o.sample_count);
    uint32_t s = o.sample_count - n.sample_count;
    for (uint32_t i = 0; i < n.sample_count; ++i) {
      ASSERT_EQ(n.samples[i].size, o.samples[s + i].size) << t << ":" << i;
      ASSERT_EQ(n.samples[i].file_position, o.samples[s + i].file_position - resume + newHead.size()) << t << ":" << i;
      ASSERT_EQ(n.samples[i].decode_time, o.samples[s + i].decode_time - o.samples[s].decode_time);
    }
  }
}

TEST(SeekRewrite, StartZeroChangesNothing) {
  std::string head = Head(1000, [](uint32_t base) { return SimpleTrak(50, 100, 5, 40, base, 10); });
  std::string before = head;
  uint32_t resume = 0;
  EXPECT_EQ(mp4_seek_rewrite(0.0f, head, &resume), before.size());
  EXPECT_EQ(resume, before.size());
  // Only the movie duration changes: it was 0, now it is the track's.
  auto index = Index(before);
  MutableBytes(reinterpret_cast<uint8_t*>(before.data()), before.size()).put_u32(index->mvhd.payload + 16, 2000);
  EXPECT_EQ(head, before);
}

TEST(SeekRewrite, DroppedAtomBetweenMoovAndMdatMovesTheHeader) {
  std::string head = Head(1000, [](uint32_t base) { return SimpleTrak(50, 100, 5, 40, base, 10); },
                          Atom("free", std::string(92, 'x')));
  std::string before = head;
  uint32_t resume = 0;
  ASSERT_NE(mp4_seek_rewrite(0.9f, head, &resume), 0u);  // sample 22 -> sync 21 -> s = 20
  // The free atom, the 4 chunk offsets and 2 sync samples before the start are gone.
  EXPECT_EQ(head.size(), before.size() - 100 - 4 * 4 - 2 * 4);
  EXPECT_EQ(resume, before.size() + 20 * 100);
  EXPECT_EQ(head.substr(head.size() - 4), "mdat");
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(head.data()), head.size()).u32(head.size() - 8), (1u << 20) + 8 - 2000);
  ExpectSamplesFollowTheirBytes(before, head, resume, 1);
}

TEST(SeekRewrite, LaterTrackFollowsTheFirstTracksSyncSample) {
  // Video: 100 ms samples, sync every 10; audio: 50 ms samples, no stss.
  std::string head = Head(1000, [](uint32_t base) {
    return SimpleTrak(40, 100, 5, 100, base, 10) + SimpleTrak(80, 10, 8, 50, base + 4000, 0);
  });
  std::string before = head;
  uint32_t resume = 0;
  ASSERT_NE(mp4_seek_rewrite(1.55f, head, &resume), 0u);
  auto index = Index(head);
  EXPECT_EQ(index->tracks[0].sample_count, 30u);  // starts at sample 10 (1.0 s)
  EXPECT_EQ(index->tracks[1].sample_count, 60u);  // starts at sample 20 (1.0 s)
  EXPECT_EQ(resume, before.size() + 10 * 100);    // the lowest kept sample: the video's, before the audio's
  ExpectSamplesFollowTheirBytes(before, head, resume, 2);

  std::string past = before;
  ASSERT_NE(mp4_seek_rewrite(99.0f, past, &resume), 0u);
  EXPECT_EQ(Index(past)->tracks[0].sample_count, 10u);  // its last sync sample, 31
  ExpectSamplesFollowTheirBytes(before, past, resume, 2);
}

TEST(SeekRewrite, ThirdTrackBecomesFreeAndKeepsItsOffsets) {
  std::string head = Head(1000, [](uint32_t base) {
    return SimpleTrak(20, 100, 5, 100, base, 5) + SimpleTrak(20, 10, 5, 100, base + 2000, 0) +
           SimpleTrak(20, 10, 5, 100, base + 2200, 0);
  });
  std::string before = head;
  uint32_t resume = 0;
  ASSERT_NE(mp4_seek_rewrite(0.7f, head, &resume), 0u);
  EXPECT_EQ(Count(head, "trak"), 2u);
  size_t freeAt = head.find("free");
  ASSERT_NE(freeAt, std::string::npos);
  size_t thirdAt = before.find("trak", before.find("trak", before.find("trak") + 4) + 4);
  ASSERT_NE(thirdAt, std::string::npos);
  // The former third track keeps every byte but its type, chunk offsets included.
  size_t size = Bytes(reinterpret_cast<uint8_t*>(head.data()), head.size()).u32(freeAt - 4);
  EXPECT_EQ(head.substr(freeAt - 4, 4), before.substr(thirdAt - 4, 4));
  EXPECT_EQ(head.substr(freeAt + 4, size - 8), before.substr(thirdAt + 4, size - 8));
  ExpectSamplesFollowTheirBytes(before, head, resume, 2);
}

TEST(SeekRewrite, RefusedHeadsStayAsTheyWere) {
  auto track = [](uint32_t base) { return SimpleTrak(20, 100, 5, 100, base, 5); };
  std::string cmov = Head(1000, [&](uint32_t base) { return track(base) + Atom("cmov", "z"); });
  std::string noMdat = Head(1000, track);
  noMdat.resize(noMdat.size() - 8);
  std::string moovLast = Atom("ftyp", "isom") + U32(8) + "mdat";
  std::string badFirst = Atom("abcd", "") + Head(1000, track);
  std::string zeroMdat = Head(1000, track, "", 0, 0);
  zeroMdat.replace(zeroMdat.size() - 8, 4, U32(0));
  for (std::string input : {cmov, noMdat, moovLast, badFirst, zeroMdat, std::string("short"), std::string()}) {
    std::string before = input;
    uint32_t resume = 7;
    EXPECT_EQ(mp4_seek_rewrite(1.0f, input, &resume), 0u) << before.size();
    EXPECT_EQ(input, before);
    EXPECT_EQ(resume, 7u);
  }
}

TEST(SeekRewrite, VersionOneMovieHeaderKeepsItsDurationTrackDurationsAreRewritten) {
  std::string head = Head(1000, [](uint32_t base) { return SimpleTrak(20, 100, 5, 100, base, 5); }, "", 1);
  std::string before = head;
  uint32_t resume = 0;
  EXPECT_EQ(mp4_seek_rewrite(1.0f, head, &resume), resume);
  auto index = Index(head);
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  EXPECT_EQ(b.u32(index->tracks[0].mdhd.payload + 16), 1000u);  // samples 10..19
  EXPECT_EQ(b.u32(index->tracks[0].tkhd.payload + 20), 1000u);
  EXPECT_EQ(head.substr(index->mvhd.payload, index->mvhd.length),
            before.substr(index->mvhd.payload, index->mvhd.length));
}

TEST(SeekRewrite, DurationsAcrossTimescales) {
  std::string head = Head(600, [](uint32_t base) {
    return Trak(Table("stts", {{10, 90000}}) + Table("stsc", {{1, 10, 1}}) + Stsz(100, {}, 10) + Table("stco", {{base}}),
                90000);
  });
  uint32_t resume = 0;
  ASSERT_NE(mp4_seek_rewrite(0.0f, head, &resume), 0u);
  auto index = Index(head);
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  EXPECT_EQ(b.u32(index->tracks[0].mdhd.payload + 16), 900000u);
  EXPECT_EQ(b.u32(index->tracks[0].tkhd.payload + 20), 6000u);
  EXPECT_EQ(b.u32(index->mvhd.payload + 16), 6000u);
}

// One stsc entry and a start in the middle of a chunk: the table needs an
// entry more than it holds; it gets it, and the head stays truthful.
TEST(SeekRewrite, SampleToChunkThatNeedsAnotherEntryGetsIt) {
  std::string head = Head(1000, [](uint32_t base) {
    std::vector<std::vector<uint32_t>> stco;
    for (uint32_t c = 0; c < 5; ++c) stco.push_back({base + c * 1000});
    std::vector<uint32_t> sizes(50, 100);
    return Trak(Table("stts", {{50, 100}}) + Table("stsc", {{1, 10, 1}}) + Stsz(0, sizes, 50) + Table("stco", stco));
  });
  std::string before = head;
  uint32_t resume = 0;
  ASSERT_NE(mp4_seek_rewrite(2.5f, head, &resume), 0u);  // sample 25, no stss
  // One stsc entry more; 25 sample sizes and 2 chunk offsets fewer.
  EXPECT_EQ(head.size(), before.size() + 12 - 25 * 4 - 2 * 4);
  EXPECT_EQ(resume, before.size() + 2500);
  auto index = Index(head);
  ASSERT_TRUE(index);
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  const AtomRef& stsc = index->tracks[0].tables.stsc;
  ASSERT_EQ(table_entry_count(b, stsc), 2u);
  const uint32_t expected[] = {1, 5, 1, 2, 10, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.u32(stsc.payload + 8 + 4 * i), expected[i]);
  EXPECT_EQ(table_entry_count(b, index->tracks[0].tables.stco), 3u);
  ExpectSamplesFollowTheirBytes(before, head, resume, 1);
}

// Tracks are kept by what they are, not where they stand: of text, text,
// audio, video the audio and video stay, and the video leads the cut.
TEST(SeekRewrite, KeepsTheFirstVideoAndAudioTracksAndTheVideoLeads) {
  std::string head = Head(1000, [](uint32_t base) {
    return SimpleTrak(10, 10, 5, 1000, base, 0, 1000, "text") + SimpleTrak(10, 10, 5, 1000, base + 100, 0, 1000, "text") +
           SimpleTrak(80, 10, 8, 50, base + 200, 0) + SimpleTrak(40, 100, 5, 100, base + 1000, 10);
  });
  std::string before = head;
  uint32_t resume = 0;
  // Video keyframes every second; 2.1 s starts the video at 2.0 s, and the
  // audio at 2.0 s too (not at 2.1 s, as if the audio led).
  ASSERT_NE(mp4_seek_rewrite(2.1f, head, &resume), 0u);
  EXPECT_EQ(Count(head, "trak"), 2u);
  EXPECT_EQ(Count(head, "free"), 2u);
  auto index = Index(head);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->track_count, 2u);              // the text tracks are free atoms now
  EXPECT_EQ(index->tracks[0].sample_count, 40u);  // audio from sample 40 (2.0 s)
  EXPECT_EQ(index->tracks[1].sample_count, 20u);  // video from sample 20 (2.0 s)
  EXPECT_EQ(resume, before.size() + 200 + 400);  // the lowest kept sample: the audio's 40th
  auto old = Index(before);
  for (uint32_t t : {0u, 1u}) {
    const TrackIndex& n = index->tracks[t];
    const TrackIndex& o = old->tracks[t + 2];
    for (uint32_t i = 0; i < n.sample_count; ++i)
      ASSERT_EQ(n.samples[i].file_position, o.samples[o.sample_count - n.sample_count + i].file_position - resume + head.size());
  }
}

// A movie whose moov follows its mdat: the head is ftyp + moov + mdat header,
// and the chunk offsets point into the media that follow it.
TEST(SeekRewrite, MoovAfterTheMdat) {
  const std::string ftyp = Atom("ftyp", "isom" + U32(512) + "isomiso2");
  const uint32_t base = static_cast<uint32_t>(ftyp.size() + 8);
  const std::string moov = Atom("moov", Mvhd(1000, 0) + SimpleTrak(40, 100, 5, 100, base, 10) +
                                            SimpleTrak(80, 10, 8, 50, base + 4000, 0));
  const uint64_t fileEnd = base + 4800 + moov.size();
  Mp4Movie movie;
  movie.ftyp = reinterpret_cast<const uint8_t*>(ftyp.data());
  movie.ftyp_size = ftyp.size();
  movie.moov = reinterpret_cast<const uint8_t*>(moov.data());
  movie.moov_size = moov.size();
  movie.media_start = base;
  movie.media_end = fileEnd;  // the moov after the mdat goes out as media
  core::Result<Mp4SeekHead> built = mp4_seek_build(1.5f, movie);
  ASSERT_TRUE(built) << built.why().c_str();
  std::string head = built->head;
  uint64_t resume = built->resume_offset;
  EXPECT_EQ(resume, base + 1000u);  // video from its 10th sample; the audio's 20th lies after it
  EXPECT_EQ(head.substr(0, ftyp.size()), ftyp);
  EXPECT_EQ(head.substr(head.size() - 4), "mdat");
  Bytes b(reinterpret_cast<uint8_t*>(head.data()), head.size());
  EXPECT_EQ(b.u32(head.size() - 8), fileEnd - resume + 8);
  ExpectSamplesFollowTheirBytes(ftyp + moov, head, static_cast<uint32_t>(resume), 2);
}

// The head sent in pieces (its long unchanged runs borrowed from the movie)
// is, byte for byte, the head written whole; short runs are never borrowed.
TEST(SeekRewrite, BorrowedRunsAssembleToTheSameHead) {
  const uint32_t n = 40000;  // sample sizes and composition offsets of 160 and 320 KB
  auto video = [&](uint32_t base) {
    std::vector<uint32_t> sizes;
    std::vector<std::vector<uint32_t>> ctts, stco, stss;
    for (uint32_t i = 0; i < n; ++i) {
      sizes.push_back(10 + i % 7);
      ctts.push_back({1, (i % 3) * 40});
    }
    uint32_t at = base;
    for (uint32_t c = 0; c < n / 4; ++c) {
      stco.push_back({at});
      for (uint32_t k = 0; k < 4; ++k) at += sizes[c * 4 + k];
    }
    for (uint32_t i = 1; i <= n; i += 25) stss.push_back({i});
    return Trak(Table("stts", {{n, 40}}) + Table("ctts", ctts) + Table("stss", stss) + Table("stsc", {{1, 4, 1}}) +
                    Stsz(0, sizes, n) + Table("stco", stco),
                1000, n * 40, "vide");
  };
  // A dropped text track long enough to be borrowed too.
  const std::string head = Head(1000, [&](uint32_t base) {
    return SimpleTrak(40000, 10, 1, 1000, base, 0, 1000, "text") + video(base);
  });
  const core::Result<Mp4Movie> fromHead =
      mp4_movie_from_head(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  ASSERT_TRUE(fromHead);
  const Mp4Movie& movie = *fromHead;
  for (float start : {0.0f, 7.3f, 800.0f, 1599.0f}) {
    std::string whole, gapped;
    uint64_t resume = 0, resumeGapped = 0;
    std::vector<Mp4HeadPiece> borrowed;
    core::Result<Mp4SeekHead> built = mp4_seek_build(start, movie);
    ASSERT_TRUE(built) << built.why().c_str();
    whole = built->head;
    resume = built->resume_offset;
    gapped.assign(whole.size(), '\x5a');  // stale bytes where the borrowed runs stand
    core::Result<Mp4SeekHead> builtGapped =
        mp4_seek_build(start, movie, nullptr, &borrowed, nullptr, std::move(gapped));
    ASSERT_TRUE(builtGapped) << builtGapped.why().c_str();
    gapped = builtGapped->head;
    resumeGapped = builtGapped->resume_offset;
    EXPECT_EQ(resumeGapped, resume);
    ASSERT_EQ(gapped.size(), whole.size());
    ASSERT_FALSE(borrowed.empty()) << start;
    size_t end = 0;
    for (const Mp4HeadPiece& piece : borrowed) {
      EXPECT_GE(piece.size, 64u * 1024) << start;
      ASSERT_GE(piece.at, end) << start;  // in order, apart
      ASSERT_LE(piece.at + piece.size, gapped.size());
      gapped.replace(piece.at, piece.size, reinterpret_cast<const char*>(piece.bytes), piece.size);
      end = piece.at + piece.size;
    }
    EXPECT_TRUE(gapped == whole) << "from " << start;
  }
}

// Chunk offsets past 4 GiB (co64) and a 64-bit mdat size: the reply's head
// keeps both 64-bit and moves the offsets by the same amount.
TEST(SeekRewrite, SixtyFourBitOffsetsPastFourGiB) {
  const uint64_t gap = 0x120000000ull;  // the media start 4.5 GiB into the file
  const std::string ftyp = Atom("ftyp", "isom" + U32(512) + "isomiso2");
  auto co64Trak = [&](uint64_t from, uint32_t samples, uint32_t size, uint32_t gop, uint32_t delta) {
    std::vector<std::vector<uint32_t>> co64, stss;
    for (uint32_t c = 0; c * 5 < samples; ++c) {
      uint64_t at = from + uint64_t{c} * 5 * size;
      co64.push_back({static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at)});
    }
    for (uint32_t i = 1; gop && i <= samples; i += gop) stss.push_back({i});
    return Trak(Table("stts", {{samples, delta}}) + (gop ? Table("stss", stss) : "") + Table("stsc", {{1, 5, 1}}) +
                    Stsz(size, {}, samples) + Table("co64", co64),
                1000, samples * delta, gop ? "vide" : "soun");
  };
  auto build = [&](uint64_t base) {
    return ftyp + Atom("moov", Mvhd(1000, 0) + co64Trak(base + gap, 40, 100, 10, 100) +
                                   co64Trak(base + gap + 4000, 40, 10, 0, 100)) +
           U32(1) + "mdat" + U32(2) + U32(0x40000000u);  // 9 GiB
  };
  std::string head = build(build(0).size());
  std::string before = head;
  const core::Result<Mp4Movie> fromHead =
      mp4_movie_from_head(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  ASSERT_TRUE(fromHead) << fromHead.why().c_str();
  const Mp4Movie& movie = *fromHead;
  EXPECT_EQ(movie.media_end, head.size() - 16 + 0x240000000ull);
  core::Result<Mp4SeekHead> built = mp4_seek_build(2.5f, movie);
  ASSERT_TRUE(built) << built.why().c_str();
  std::string out = built->head;
  uint64_t resume = built->resume_offset;
  EXPECT_EQ(resume, movie.media_start + gap + 2000);  // video from sample 20; audio's 20th lies after it
  Bytes b(reinterpret_cast<uint8_t*>(out.data()), out.size());
  ASSERT_EQ(out.substr(out.size() - 12, 4), "mdat");
  EXPECT_EQ(b.u32(out.size() - 16), 1u);
  EXPECT_EQ(b.u64(out.size() - 8), movie.media_end - resume + 16);
  auto oldIndex = Index(before);
  auto newIndex = Index(out);
  ASSERT_TRUE(oldIndex && newIndex);
  for (uint32_t t = 0; t < 2; ++t) {
    EXPECT_TRUE(newIndex->tracks[t].tables.co64);
    ASSERT_EQ(newIndex->tracks[t].sample_count, 20u);
    for (uint32_t i = 0; i < 20; ++i)
      ASSERT_EQ(newIndex->tracks[t].samples[i].file_position,
                oldIndex->tracks[t].samples[20 + i].file_position - resume + out.size());
  }
  // The 32-bit entry point cannot give such an offset, and refuses.
  uint32_t resume32 = 0;
  EXPECT_EQ(mp4_seek_rewrite(2.5f, before, &resume32), 0u);
}

TEST(SeekRewrite, RefusalsSayWhy) {
  auto track = [](uint32_t base) { return SimpleTrak(20, 100, 5, 100, base, 5); };
  const std::pair<std::string, const char*> cases[] = {
      {Head(1000, [&](uint32_t base) { return track(base) + Atom("mvex", ""); }), "fragmented"},
      {Head(1000, [](uint32_t base) { return SimpleTrak(20, 100, 5, 100, base, 0, 1000, "text"); }), "no video or audio"},
      {Atom("ftyp", "isom") + U32(8) + "mdat", "no moov before the mdat"},
  };
  for (const auto& [input, why] : cases) {
    const core::Result<Mp4Movie> movie =
        mp4_movie_from_head(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const core::Result<Mp4SeekHead> built =
        movie ? mp4_seek_build(1.0f, *movie) : core::Result<Mp4SeekHead>(movie.why());
    const bool ok = static_cast<bool>(built);
    const std::string reason = built.why().text();
    EXPECT_FALSE(ok) << why;
    EXPECT_NE(std::string(reason).find(why), std::string::npos) << reason;
  }
}

// A refusal names the values that tell its case: the atom, its size and
// place, the tracks; the file scan names the file too.
TEST(SeekRewrite, RefusalsNameTheirValues) {
  const std::string ftyp = Atom("ftyp", "isom" + U32(512) + "isomiso2");
  const std::string overrun = ftyp + U32(123456) + "free" + U32(8) + "mdat";
  const std::pair<std::string, const char*> cases[] = {
      {overrun, "free atom of 123456 bytes at offset 24"},
      {Head(1000, [](uint32_t base) { return SimpleTrak(20, 100, 5, 100, base, 0, 1000, "text"); }), "tracks: text"},
  };
  for (const auto& [input, named] : cases) {
    const core::Result<Mp4Movie> movie =
        mp4_movie_from_head(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const std::string reason = movie ? mp4_seek_build(1.0, *movie).why().text() : movie.why().text();
    EXPECT_NE(reason.find(named), std::string::npos) << reason;
  }
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "movie.dat").string();
  testsupport::WriteFile(path, overrun);
  const std::string reason = mp4_find_moov_before_mdat(path).why().text();
  EXPECT_NE(reason.find("free atom of 123456 bytes at offset 24 in " + path), std::string::npos) << reason;
}

// A cached movie: ftyp, the atoms before, the moov, the atoms between, then
// the mdat (a 64-bit size when wide) with its 2000 bytes of media.
std::string MovieFile(const std::string& before, const std::string& between, bool wide = false) {
  const std::string ftyp = Atom("ftyp", "isom" + U32(512) + "isomiso2");
  const std::string mdat = wide ? U32(1) + "mdat" + U32(0) + U32(2016) : U32(2008) + "mdat";
  auto build = [&](uint32_t base) {
    return ftyp + before + Atom("moov", Mvhd(1000, 0) + SimpleTrak(20, 100, 5, 100, base, 5)) + between + mdat;
  };
  return build(static_cast<uint32_t>(build(0).size())) + std::string(2000, 'm');
}

// The file scan finds what the head scan finds in the same bytes, or refuses
// for the same reason, and the new head made from the ftyp and moov alone is
// the head made from all the bytes before the media.
TEST(SeekRewrite, TheFileScanFindsThePiecesTheHeadScanFinds) {
  const std::string room = Atom("free", std::string(5000, '\0'));
  const std::string plain = MovieFile("", "");
  std::string inverted = MovieFile(Atom("uuid", std::string(40, 'u')), room);
  for (char& c : inverted) c = static_cast<char>(~c);
  std::string sizeZero = plain;
  sizeZero.replace(sizeZero.find("mdat") - 4, 4, U32(0));
  const std::pair<std::string, const char*> cases[] = {
      {plain, nullptr},
      {MovieFile(room, room), nullptr},
      {inverted, nullptr},
      {MovieFile("", room, true), nullptr},
      {MovieFile("", Atom("moof", "")), "fragmented movie (moof)"},
      {sizeZero, "mdat size unusable"},
      {Atom("free", "") + plain, "no ftyp at the start"},
      {Atom("ftyp", "isom") + U32(8) + "mdat" + std::string(8, 'm'), "no moov before the mdat"},
  };
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "movie.dat").string();
  for (const auto& [file, refusal] : cases) {
    testsupport::WriteFile(path, file);
    std::string bytes = file;  // the head scan's input: plain bytes, as the proxy makes them
    bool flipped = false;
    if (mp4_is_inverted(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &flipped))
      for (char& c : bytes) c = static_cast<char>(~c);
    const core::Result<Mp4Movie> headScan =
        mp4_movie_from_head(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const bool headOk = static_cast<bool>(headScan);
    const char* headReason = headScan.why().c_str();
    const core::Result<Mp4FileLayout> fileScan = mp4_find_moov_before_mdat(path);
    const char* fileReason = fileScan.why().c_str();
    ASSERT_EQ(static_cast<bool>(fileScan), headOk) << fileReason << " / " << headReason;
    if (!headOk) {
      EXPECT_STREQ(fileReason, refusal);
      EXPECT_STREQ(headReason, refusal);
      continue;
    }
    EXPECT_EQ(refusal, nullptr);
    const Mp4FileLayout& layout = *fileScan;
    const Mp4Movie& fromHead = *headScan;
    EXPECT_EQ(layout.inverted, flipped);
    const std::string pieces = bytes.substr(0, layout.ftyp_size) + bytes.substr(layout.moov_at, layout.moov_size);
    const core::Result<Mp4Movie> piecesScan =
        mp4_movie_from_pieces(reinterpret_cast<const uint8_t*>(pieces.data()), pieces.size(), layout);
    ASSERT_TRUE(piecesScan);
    const Mp4Movie& fromPieces = *piecesScan;
    EXPECT_EQ(fromPieces.media_start, fromHead.media_start);
    EXPECT_EQ(fromPieces.media_end, fromHead.media_end);
    const core::Result<Mp4SeekHead> headBuilt = mp4_seek_build(1.0f, fromHead);
    const core::Result<Mp4SeekHead> piecesBuilt = mp4_seek_build(1.0f, fromPieces);
    ASSERT_TRUE(headBuilt) << headBuilt.why().c_str();
    ASSERT_TRUE(piecesBuilt) << piecesBuilt.why().c_str();
    const std::string &headOut = headBuilt->head, &piecesOut = piecesBuilt->head;
    const uint64_t headResume = headBuilt->resume_offset, piecesResume = piecesBuilt->resume_offset;
    EXPECT_EQ(piecesOut, headOut);
    EXPECT_EQ(piecesResume, headResume);
  }
}

}  // namespace

namespace {

TEST(MdatEnd, WhereTheMoviesMdatEnds) {
  const std::string ftyp = Atom("ftyp", "isom" + U32(512) + "isomiso2");
  const std::string moov = Atom("moov", std::string(100, 'x'));
  const uint64_t at = ftyp.size() + moov.size();
  auto end = [](const std::string& head, bool inverted = false) -> std::optional<uint64_t> {
    uint64_t e = 0;
    std::string bytes = head;
    if (inverted)
      for (char& c : bytes) c = static_cast<char>(~c);
    if (!mp4_mdat_end(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), inverted, &e)) return std::nullopt;
    return e;
  };
  EXPECT_EQ(end(ftyp + moov + U32(5000) + "mdat"), at + 5000);
  EXPECT_EQ(end(ftyp + moov + U32(5000) + "mdat", true), at + 5000);
  // A 64-bit size: 6 GiB.
  EXPECT_EQ(end(ftyp + moov + U32(1) + "mdat" + U32(1) + U32(0x80000000u)), at + 0x180000000ull);
  EXPECT_EQ(end(ftyp + moov + U32(1) + "mdat" + U32(1)), std::nullopt);  // its size cut off
  EXPECT_EQ(end(ftyp + moov + U32(0) + "mdat"), std::nullopt);           // "to the end": no length
  EXPECT_EQ(end(ftyp + moov), std::nullopt);
  EXPECT_EQ(end(ftyp + U32(4) + "moov"), std::nullopt);
}

}  // namespace

}  // namespace mp4
