#include "mp4/atom_reader.h"

#include <gtest/gtest.h>

#include "moov_builder.h"

namespace mp4 {

using namespace mp4test;

namespace {

struct Parsed {
  explicit Parsed(std::string moovPayload) : bytes(std::move(moovPayload)) {
    b = Bytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    core::Result<std::unique_ptr<MoovIndex>> parsed = parse_moov(b, 0, bytes.size());
    if (parsed) index = std::move(*parsed);
  }
  std::string bytes;
  Bytes b;
  std::unique_ptr<MoovIndex> index;
};

AtomRef Ref(std::string& holder, const std::string& atom) {
  holder = atom;
  return AtomRef{8, atom.size() - 8, true};
}

TEST(SttsLookups, TimeToSampleAndBack) {
  std::string stts;
  std::string atom = Table("stts", {{10, 100}, {5, 200}});
  AtomRef ref = Ref(stts, atom);
  Bytes b(reinterpret_cast<uint8_t*>(stts.data()), stts.size());
  const std::pair<uint32_t, uint32_t> toSample[] = {{0, 0}, {999, 9}, {1000, 10}, {1400, 12}, {5000, 15}};
  for (auto [time, sample] : toSample) EXPECT_EQ(stts_time_to_sample(b, ref, time), sample) << time;
  const std::pair<uint32_t, uint32_t> toTime[] = {{12, 1400}, {10, 1000}, {11, 1200}, {13, 1600}, {14, 1800}, {0, 0}};
  for (auto [sample, time] : toTime) EXPECT_EQ(stts_sample_to_time(b, ref, sample), time) << sample;
  EXPECT_EQ(stts_total_duration(b, ref), 2000u);

  std::string zero;
  AtomRef z = Ref(zero, Table("stts", {{3, 0}, {2, 10}}));
  EXPECT_EQ(stts_time_to_sample(Bytes(reinterpret_cast<uint8_t*>(zero.data()), zero.size()), z, 0), 0u);
}

TEST(StssLookup, GreatestSyncAtOrBefore) {
  std::string stss;
  AtomRef ref = Ref(stss, Table("stss", {{1}, {31}, {61}}));
  Bytes b(reinterpret_cast<uint8_t*>(stss.data()), stss.size());
  const std::pair<uint32_t, uint32_t> cases[] = {{31, 31}, {45, 31}, {100, 61}, {1, 1}, {30, 1}};
  for (auto [number, sync] : cases) EXPECT_EQ(stss_sync_at_or_before(b, ref, number), sync) << number;

  std::string late;
  AtomRef l = Ref(late, Table("stss", {{5}, {9}}));
  EXPECT_EQ(stss_sync_at_or_before(Bytes(reinterpret_cast<uint8_t*>(late.data()), late.size()), l, 2), 5u);
}

TEST(ParseMoov, ChunkMapAndSamples) {
  std::string stbl = Table("stts", {{14, 10}}) + Table("stsc", {{1, 4, 1}, {3, 2, 1}}) + Stsz(512, {}, 99) +
                     Table("stco", {{1000}, {5000}, {9000}, {13000}, {17000}});
  Parsed p(Mvhd(1000, 140) + Trak(stbl));
  ASSERT_TRUE(p.index);
  const TrackIndex& t = p.index->tracks[0];
  ASSERT_EQ(t.chunk_count, 5u);
  const uint32_t counts[] = {4, 4, 2, 2, 2}, firsts[] = {0, 4, 8, 10, 12};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(t.chunks[c].sample_count, counts[c]);
    EXPECT_EQ(t.chunks[c].first_sample, firsts[c]);
  }
  ASSERT_EQ(t.sample_count, 14u);  // from the chunk map: the uniform stsz's count is not used
  EXPECT_EQ(t.samples[5].size, 512u);
  EXPECT_EQ(t.samples[5].file_position, 5000u + 512);
  EXPECT_EQ(t.samples[13].decode_time, 130u);
  EXPECT_FALSE(t.tables.ctts.set);
}

TEST(ParseMoov, TrackCountsCmovAndBrokenInput) {
  std::string eight, nine;
  for (int i = 0; i < 8; ++i) eight += SimpleTrak(4, 10, 2, 100, 100, 0);
  nine = eight + SimpleTrak(4, 10, 2, 100, 100, 0);
  EXPECT_EQ(Parsed(Mvhd(1000, 0) + eight).index->track_count, 8u);
  EXPECT_FALSE(Parsed(Mvhd(1000, 0) + nine).index);
  EXPECT_FALSE(Parsed(Mvhd(1000, 0) + SimpleTrak(4, 10, 2, 100, 100, 0) + Atom("cmov", "x")).index);

  const std::string good = SimpleTrak(4, 10, 2, 100, 100, 0);
  std::string tooLong = good;
  tooLong[3] = static_cast<char>(tooLong[3] + 1);  // the trak overruns its container
  std::string zeroSize = good;
  zeroSize.replace(0, 4, U32(0));
  std::string tinySize = good;
  tinySize.replace(0, 4, U32(4));
  std::string bothOffsetTables = Trak(Table("stts", {{4, 100}}) + Table("stsc", {{1, 2, 1}}) + Stsz(10, {}, 4) +
                                      Table("co64", {{0, 100}, {0, 120}}) + Table("stco", {{100}, {120}}));
  std::string overrun = Trak(Table("stts", {{4, 100}}) + Table("stsc", {{1, 2, 1}}) + Stsz(10, {}, 4) +
                             Atom("stco", U32(0) + U32(1000) + U32(100)));
  std::string noStts = Trak(Table("stsc", {{1, 2, 1}}) + Stsz(10, {}, 4) + Table("stco", {{100}, {120}}));
  std::string hugeChunks = Trak(Table("stts", {{4, 100}}) + Table("stsc", {{1, 0xFFFFFFF0u, 1}}) + Stsz(10, {}, 4) +
                                Table("stco", {{100}, {120}}));
  const std::string refused[] = {
      Mvhd(1000, 0) + tooLong, Mvhd(1000, 0) + zeroSize, Mvhd(1000, 0) + tinySize, Mvhd(1000, 0) + bothOffsetTables,
      Mvhd(1000, 0) + overrun, Mvhd(1000, 0) + noStts, good, Mvhd(0, 0) + good, Mvhd(1000, 0),
      Mvhd(1000, 0) + SimpleTrak(4, 10, 2, 100, 100, 0, 0), Mvhd(1000, 0) + hugeChunks, "", "abc"};
  for (const std::string& input : refused) EXPECT_FALSE(Parsed(input).index) << input.size();
}

// 64-bit chunk offsets (movies over 4 GiB) are read as such.
TEST(ParseMoov, SixtyFourBitChunkOffsets) {
  std::string stbl = Table("stts", {{4, 100}}) + Table("stsc", {{1, 2, 1}}) + Stsz(10, {}, 4) +
                     Table("co64", {{1, 0x10}, {1, 0x30}});
  Parsed p(Mvhd(1000, 0) + Trak(stbl));
  ASSERT_TRUE(p.index);
  const TrackIndex& t = p.index->tracks[0];
  EXPECT_TRUE(t.tables.co64);
  EXPECT_EQ(t.samples[1].file_position, 0x100000010ull + 10);
  EXPECT_EQ(t.samples[2].file_position, 0x100000030ull);
  EXPECT_EQ(sample_file_position(p.b, t, 3), 0x100000030ull + 10);
  shift_chunk_offsets(*p.index, MutableBytes(reinterpret_cast<uint8_t*>(p.bytes.data()), p.bytes.size()), -0x20);
  EXPECT_EQ(chunk_offset(p.b, t.tables, 0), 0xFFFFFFF0ull);
}

// A moov that cannot be read says which of its causes it was.
TEST(ParseMoov, EachRefusalSaysWhy) {
  const std::string good = Table("stts", {{4, 10}}) + Table("stsc", {{1, 4, 1}}) + Stsz(100, {}, 4) + Table("stco", {{1000}});
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += Trak(good);
  const std::pair<std::string, std::string> cases[] = {
      {Atom("cmov", std::string(16, '\0')) + Mvhd(1000, 0), "compressed moov (cmov)"},
      {Mvhd(1000, 0) + nine, "more than 8 tracks"},
      {Mvhd(1000, 0), "no track"},
      {Trak(good), "no mvhd"},
      {Mvhd(1000, 0) + Trak(Table("stts", {{4, 10}})), "no usable track (each lacks a table or has one that does not fit)"},
      {Mvhd(1000, 0) + U32(4000) + "trak", "an atom's size runs outside its container"},
  };
  for (const auto& [payload, reason] : cases) {
    std::string bytes = payload;
    const core::Result<std::unique_ptr<MoovIndex>> parsed =
        parse_moov(Bytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), 0, bytes.size(), true);
    const MoovIndex* index = parsed ? parsed->get() : nullptr;
    const char* why = parsed ? nullptr : parsed.why().c_str();
    EXPECT_EQ(index, nullptr);
    EXPECT_STREQ(why, reason.c_str());
  }
}

// A broken track that a seek would drop anyway does not spoil the others.
TEST(ParseMoov, BrokenTrackBesideAUsableOne) {
  std::string noStts = Trak(Table("stsc", {{1, 2, 1}}) + Stsz(10, {}, 4) + Table("stco", {{100}, {120}}), 1000, 0,
                            "text");
  Parsed p(Mvhd(1000, 0) + noStts + SimpleTrak(4, 10, 2, 100, 100, 2));
  ASSERT_TRUE(p.index);
  EXPECT_EQ(p.index->track_count, 2u);
  EXPECT_FALSE(p.index->tracks[0].usable);
  EXPECT_TRUE(p.index->tracks[1].usable);
  EXPECT_EQ(track_handler(p.b, p.index->tracks[0]), FourCC("text"));
  EXPECT_EQ(track_handler(p.b, p.index->tracks[1]), FourCC("vide"));
}

TEST(HeaderAccessors, VersionOneKeepsItsDuration) {
  std::string holder;
  AtomRef v1 = Ref(holder, Mvhd(600, 0, 1));
  MutableBytes b(reinterpret_cast<uint8_t*>(holder.data()), holder.size());
  EXPECT_EQ(mvhd_timescale(b, v1), 600u);
  std::string before = holder;
  ::testing::internal::CaptureStderr();
  mvhd_set_duration(b, v1, 1234);
  // It says why, not a system error text that has nothing to do with it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mvhd_set_duration: version 1 atom, its duration is kept\n");
  EXPECT_EQ(holder, before);

  std::string v0holder;
  AtomRef v0 = Ref(v0holder, Mvhd(600, 5));
  MutableBytes b0(reinterpret_cast<uint8_t*>(v0holder.data()), v0holder.size());
  mvhd_set_duration(b0, v0, 1234);
  EXPECT_EQ(b0.u32(v0.payload + 16), 1234u);
}

}  // namespace

}  // namespace mp4
