// Where a seek starts each track when the tables alone do not say it right:
// pictures whose headers contradict the keyframe table, a start that a
// coarse movie timescale would move a frame early, a sound track whose
// table lists only its first sample, and keyframes shown before they are
// decoded.
#include "mp4/seek_plan.h"

#include <gtest/gtest.h>

#include <map>

#include "moov_builder.h"

namespace mp4 {

using namespace mp4test;

namespace {

// A sample description table with one entry of the type, its fields (zeros
// of the entry kind's length) and its child atoms.
std::string Stsd(const std::string& type, size_t fields, const std::string& children = "") {
  return Atom("stsd", U32(0) + U32(1) + Atom(type, std::string(fields, '\0') + children));
}

// An esds whose decoder configuration has the object type and, when given,
// the decoder specific information.
std::string Esds(uint8_t objectType, const std::string& specific = "") {
  std::string config = std::string(1, static_cast<char>(objectType)) + std::string(12, '\0');
  if (!specific.empty()) config += std::string(1, '\x05') + std::string(1, static_cast<char>(specific.size())) + specific;
  const std::string decoder = std::string(1, '\x04') + std::string(1, static_cast<char>(config.size())) + config;
  const std::string es = std::string(3, '\0') + decoder;  // ES_ID, flags
  return Atom("esds", U32(0) + std::string(1, '\x03') + std::string(1, static_cast<char>(es.size())) + es);
}

constexpr size_t kVisualFields = 78, kSoundFields = 28;

struct TrackSpec {
  std::string handler = "vide";
  std::string stsd;
  uint32_t timescale = 1000;
  uint32_t count = 100, size = 100, delta = 100;
  std::vector<uint32_t> sync;                   // 1-based; empty: no stss
  std::vector<int32_t> composition;             // one per sample; empty: no ctts
  int64_t editMediaTime = -1;                   // -1: no edit list
};

// One chunk per sample, back to back from base.
std::string Track(const TrackSpec& t, uint32_t base) {
  std::vector<std::vector<uint32_t>> stco, stss, ctts;
  for (uint32_t i = 0; i < t.count; ++i) stco.push_back({base + i * t.size});
  for (uint32_t n : t.sync) stss.push_back({n});
  for (int32_t c : t.composition) ctts.push_back({1, static_cast<uint32_t>(c)});
  const std::string stbl = t.stsd + Table("stts", {{t.count, t.delta}}) + (t.sync.empty() ? "" : Table("stss", stss)) +
                           (t.composition.empty() ? "" : Table("ctts", ctts)) + Table("stsc", {{1, 1, 1}}) +
                           Stsz(t.size, {}, t.count) + Table("stco", stco);
  const std::string edts =
      t.editMediaTime < 0 ? ""
                          : Atom("edts", Table("elst", {{t.count * t.delta, static_cast<uint32_t>(t.editMediaTime), 0x10000}}));
  return Atom("trak", Tkhd(t.count * t.delta) + edts +
                          Atom("mdia", Mdhd(t.timescale, t.count * t.delta) + Hdlr(t.handler) +
                                           Atom("minf", Atom("stbl", stbl))));
}

// The moov of the tracks (chunks from base on), and the plan of a seek to start.
struct Planned {
  std::string moov;
  SeekPlan plan;
  bool ok = false;
  std::string reason;
};
constexpr uint32_t kBase = 1 << 16;

Planned Plan(uint32_t movieTimescale, const std::vector<TrackSpec>& tracks, double start,
             const MediaReader* media = nullptr) {
  Planned p;
  std::string traks;
  uint32_t base = kBase;
  for (const TrackSpec& t : tracks) {
    traks += Track(t, base);
    base += t.count * t.size;
  }
  p.moov = Atom("moov", Mvhd(movieTimescale, 0) + traks);
  const Bytes b(reinterpret_cast<const uint8_t*>(p.moov.data()), p.moov.size());
  core::Result<SeekPlan> planned = plan_seek(b, start, kBase, nullptr, media);
  p.ok = static_cast<bool>(planned);
  if (planned)
    p.plan = std::move(*planned);
  else
    p.reason = planned.why().text();
  return p;
}

// A movie's media: the picture header given for each listed sample at its
// place (sample i of the first track at kBase + i * size); reads counted.
struct Media {
  std::map<uint64_t, std::string> pictures;
  int reads = 0;
  MediaReader Reader() {
    return [this](uint64_t offset, size_t length, uint8_t* out) {
      ++reads;
      auto it = pictures.find(offset);
      if (it == pictures.end()) return false;
      std::string bytes = it->second;
      bytes.resize(length, '\0');
      std::copy(bytes.begin(), bytes.end(), out);
      return true;
    };
  }
};

// H.263 picture headers: the start code, a temporal reference, PTYPE with
// QCIF (source format 2) and the coding type bit.
const std::string kH263Intra = std::string("\x00\x00\x80\x02\x08", 5) + std::string(8, '\x55');
const std::string kH263Inter = std::string("\x00\x00\x80\x02\x0A", 5) + std::string(8, '\x55');
// PLUSPTYPE (source format 7): UFEP 001 with the optional part, then the
// picture type code (000 I, 001 P); or UFEP 000 without it.
const std::string kH263PlusIntra = std::string("\x00\x00\x80\x02\x1C\x80\x00\x00\x00", 9);
const std::string kH263PlusInter = std::string("\x00\x00\x80\x02\x1C\x80\x00\x04\x00", 9);
const std::string kH263PlusShortInter = std::string("\x00\x00\x80\x02\x1C\x10\x00", 7);
// MPEG-4 Visual: an object layer header and user data, then the VOP start code and its coding type.
const std::string kVol = std::string("\x00\x00\x01\x20\x00\x84\x40\x06\x8C\x20\x20\xA3\x1F", 13) +
                         std::string("\x00\x00\x01\xB2Lavc59", 10);
const std::string kVopIntra = kVol + std::string("\x00\x00\x01\xB6\x10\x00", 6);
const std::string kVopInter = std::string("\x00\x00\x01\xB6\x50\x00", 6);

}  // namespace

TEST(Pictures, TheHeaderSaysWhatThePictureIs) {
  const struct {
    PictureCodec codec;
    std::string bytes;
    PictureKind kind;
  } cases[] = {
      {PictureCodec::H263, kH263Intra, PictureKind::Intra},
      {PictureCodec::H263, kH263Inter, PictureKind::Inter},
      {PictureCodec::H263, kH263PlusIntra, PictureKind::Intra},
      {PictureCodec::H263, kH263PlusInter, PictureKind::Inter},
      {PictureCodec::H263, kH263PlusShortInter, PictureKind::Inter},
      {PictureCodec::H263, std::string("\x00\x00\x01\xB6\x10", 5), PictureKind::Unknown},  // no picture start code
      {PictureCodec::H263, std::string("\x00\x00\x80", 3), PictureKind::Unknown},          // cut short
      {PictureCodec::Mpeg4Visual, kVopIntra, PictureKind::Intra},
      {PictureCodec::Mpeg4Visual, kVopInter, PictureKind::Inter},
      {PictureCodec::Mpeg4Visual, kVol, PictureKind::Unknown},  // headers without a VOP
  };
  for (const auto& c : cases)
    EXPECT_EQ(picture_kind(c.codec, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.kind)
        << static_cast<int>(c.codec) << " " << c.bytes.size();
}

TEST(Pictures, TheSampleDescriptionSaysWhoseTablesAreBelieved) {
  const struct {
    std::string handler, stsd;
    PictureCodec codec;
    bool soundAlone;
  } cases[] = {
      {"vide", Stsd("s263", kVisualFields), PictureCodec::H263, false},
      {"vide", Stsd("mp4v", kVisualFields, Esds(0x20)), PictureCodec::Mpeg4Visual, false},
      {"vide", Stsd("mp4v", kVisualFields, Esds(0x6C)), PictureCodec::Table, false},  // JPEG: every picture intra
      {"vide", Stsd("avc1", kVisualFields), PictureCodec::Table, false},
      {"soun", Stsd("ac-3", kSoundFields), PictureCodec::Table, true},
      {"soun", Stsd("mp4a", kSoundFields, Esds(0x40, "\x12\x10")), PictureCodec::Table, true},   // AAC LC
      {"soun", Stsd("mp4a", kSoundFields, Esds(0x40, "\xF9\x40")), PictureCodec::Table, false},  // USAC: 31, then 42 - 32
      {"soun", Stsd("mp4a", kSoundFields, Esds(0x6B)), PictureCodec::Table, true},               // MP3
      {"soun", Stsd("Opus", kSoundFields), PictureCodec::Table, false},
  };
  for (const auto& c : cases) {
    TrackSpec spec;
    spec.handler = c.handler;
    spec.stsd = c.stsd;
    const std::string moov = Atom("moov", Mvhd(1000, 0) + Track(spec, kBase));
    const Bytes b(reinterpret_cast<const uint8_t*>(moov.data()), moov.size());
    core::Result<std::unique_ptr<MoovIndex>> parsed = parse_moov(b, 8, moov.size() - 8);
    std::unique_ptr<MoovIndex> index = parsed ? std::move(*parsed) : nullptr;
    ASSERT_TRUE(index);
    EXPECT_EQ(track_picture_codec(b, index->tracks[0]), c.codec) << c.stsd.substr(20, 4);
    EXPECT_EQ(sound_frames_stand_alone(b, index->tracks[0]), c.soundAlone) << c.stsd.substr(20, 4);
  }
}

// An old phone's 3GP: the table lists samples 1, 26, 51 and 76, but only
// the first two are intra pictures. The seek believes the pictures.
TEST(SeekPlan, PicturesOverALyingKeyframeTable) {
  TrackSpec video;
  video.stsd = Stsd("s263", kVisualFields);
  video.sync = {1, 26, 51, 76};
  Media media;
  for (uint32_t i = 0; i < video.count; ++i) media.pictures[kBase + i * video.size] = i == 0 || i == 25 ? kH263Intra : kH263Inter;
  const MediaReader reader = media.Reader();
  const struct {
    double start;
    uint32_t sample;
    int reads;
  } cases[] = {
      {6.0, 25, 2},  // listed 51 is no intra picture: back to 26
      {9.9, 25, 3},
      {3.0, 25, 1},
      {2.0, 0, 0},   // the first sample is taken as it is
  };
  for (const auto& c : cases) {
    media.reads = 0;
    Planned p = Plan(1000, {video}, c.start, &reader);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_EQ(p.plan.starts[0], c.sample) << c.start;
    EXPECT_EQ(p.plan.resume_offset, kBase + c.sample * video.size) << c.start;
    EXPECT_EQ(media.reads, c.reads) << c.start;
  }
  // Without the media the keyframes are unknown: refused, with the reason.
  Planned refused = Plan(1000, {video}, 6.0);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(std::string(refused.reason).find("not at hand"), std::string::npos) << refused.reason;
  EXPECT_TRUE(Plan(1000, {video}, 1.0).ok);  // before the second keyframe: the first sample, read or not
  // A picture that is neither: refused.
  media.pictures[kBase + 50 * video.size] = "\x01\x02\x03";
  Planned unreadable = Plan(1000, {video}, 6.0, &reader);
  EXPECT_FALSE(unreadable.ok);
  EXPECT_NE(std::string(unreadable.reason).find("cannot be read"), std::string::npos) << unreadable.reason;
}

// MPEG-4 Visual without a keyframe table: each picture back from the start
// until an intra one. JPEG under mp4v needs no reading: every picture is intra.
TEST(SeekPlan, Mpeg4VisualWithoutAKeyframeTable) {
  TrackSpec video;
  video.stsd = Stsd("mp4v", kVisualFields, Esds(0x20));
  Media media;
  for (uint32_t i = 0; i < video.count; ++i) media.pictures[kBase + i * video.size] = i % 30 == 0 ? kVopIntra : kVopInter;
  const MediaReader reader = media.Reader();
  Planned p = Plan(1000, {video}, 4.55, &reader);
  ASSERT_TRUE(p.ok) << p.reason;
  EXPECT_EQ(p.plan.starts[0], 30u);
  EXPECT_EQ(media.reads, 16);  // samples 45 down to 30

  video.stsd = Stsd("mp4v", kVisualFields, Esds(0x6C));
  Planned jpeg = Plan(1000, {video}, 4.55);
  ASSERT_TRUE(jpeg.ok) << jpeg.reason;
  EXPECT_EQ(jpeg.plan.starts[0], 45u);
}

// A QuickTime movie's timescale (600) is coarser than its video's (30000,
// 1001 a frame): 0.701 s is 420.6 movie units, and 420 would be 0.700 s,
// in the frame before the one shown at 0.701 s (21021 / 30000 = 0.7007 s).
TEST(SeekPlan, TheStartIsTakenInTheLeadingTracksOwnTimescale) {
  TrackSpec video;
  video.stsd = Stsd("avc1", kVisualFields);
  video.timescale = 30000;
  video.delta = 1001;
  TrackSpec audio;
  audio.handler = "soun";
  audio.stsd = Stsd("mp4a", kSoundFields, Esds(0x40, "\x12\x10"));
  audio.timescale = 44100;
  audio.delta = 1024;
  audio.count = 200;
  audio.size = 10;
  Planned p = Plan(600, {video, audio}, 0.701);
  ASSERT_TRUE(p.ok) << p.reason;
  EXPECT_EQ(p.plan.starts[0], 21u);
  EXPECT_EQ(p.plan.starts[1], 30u);  // the frame's 0.7007 s, in 1024-sample frames at 44.1 kHz: 30.17
}

// Sound whose writer listed only its first sample as a sync sample: every
// AC-3 frame decodes alone, so the sound is cut where the video is.
TEST(SeekPlan, SoundIsCutWhereTheVideoIsWhateverItsSyncTableLists) {
  TrackSpec video;
  video.stsd = Stsd("avc1", kVisualFields);
  video.sync = {1, 11, 21, 31};
  TrackSpec audio;
  audio.handler = "soun";
  audio.stsd = Stsd("ac-3", kSoundFields);
  audio.count = 200;
  audio.size = 10;
  audio.delta = 50;
  audio.sync = {1};
  Planned p = Plan(1000, {video, audio}, 2.1);
  ASSERT_TRUE(p.ok) << p.reason;
  EXPECT_EQ(p.plan.starts[0], 20u);
  EXPECT_EQ(p.plan.starts[1], 40u);  // 2.0 s, not the whole sound
  // A sound codec whose frames need earlier ones keeps to its table.
  audio.stsd = Stsd("Opus", kSoundFields);
  Planned opus = Plan(1000, {video, audio}, 2.1);
  ASSERT_TRUE(opus.ok) << opus.reason;
  EXPECT_EQ(opus.plan.starts[1], 0u);
}

// Composition offsets that put a keyframe on screen before its decode time
// says: the first frame is shown 200 ms after its decode (the edit list
// starts there), the keyframe at sample 20 at once. It is shown at 1.8 s,
// so a start at 1.85 s begins there, not at the keyframe before (1.0 s), and
// the sound follows the keyframe's 1.8 s, not its decode time of 2.0 s.
TEST(SeekPlan, KeyframesAreTakenByWhenTheyAreShown) {
  TrackSpec video;
  video.stsd = Stsd("avc1", kVisualFields);
  video.count = 40;
  video.sync = {1, 11, 21, 31};
  video.composition.assign(video.count, 200);
  for (uint32_t i = 20; i < video.count; ++i) video.composition[i] = 0;
  video.editMediaTime = 200;
  TrackSpec audio;
  audio.handler = "soun";
  audio.stsd = Stsd("mp4a", kSoundFields, Esds(0x40, "\x12\x10"));
  audio.count = 80;
  audio.size = 10;
  audio.delta = 50;
  const struct {
    double start;
    uint32_t video, audio;
  } cases[] = {
      {1.85, 20, 36},  // shown at 1.8 s
      {1.79, 10, 20},  // before it: the keyframe shown at 1.0 s
      {1.0, 10, 20},
      {0.5, 0, 0},
  };
  for (const auto& c : cases) {
    Planned p = Plan(1000, {video, audio}, c.start);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_EQ(p.plan.starts[0], c.video) << c.start;
    EXPECT_EQ(p.plan.starts[1], c.audio) << c.start;
  }
}

}  // namespace mp4
