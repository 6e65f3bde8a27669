// MP4 seeks on movies our ffmpeg run did not make: other writers (GStreamer's
// mp4mux and qtmux, ffmpeg with other layouts and track orders, 64-bit
// offsets) and sample files of public media-parser projects. Each movie at
// several start times, uncached and cached; every reply is a correct seek
// (judged by ffmpeg/ffprobe) or the whole movie with the reason logged, and
// wherever nginx's mp4 module seeks a movie correctly, the proxy does too.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "support/mp4_oracle.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/proxy_program.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25"};
const std::vector<std::string> kAudio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Six seconds from GStreamer: H.264 (keyframe every second) and AAC.
void Gstreamer(const fs::path& out, const std::string& muxer) {
  std::string errors;
  RunTool("gst-launch-1.0",
          Words("-q -e videotestsrc num-buffers=150 ! video/x-raw,width=64,height=64,framerate=25/1 ! x264enc "
                "key-int-max=25 ! video/x-h264,stream-format=avc ! " + muxer + " name=m ! filesink location=" +
                out.string() + " audiotestsrc num-buffers=260 ! audio/x-raw,rate=44100 ! audioconvert ! avenc_aac "
                "! aacparse ! m."),
          &errors);
  if (!fs::exists(out)) throw std::runtime_error("gst-launch-1.0 failed: " + errors);
}

struct Movie {
  const char* name;
  // Makes the movie at out; scratch holds any side files.
  std::function<void(const fs::path& out, const fs::path& scratch)> make;
  // Between keyframes, and on one (where an audio track first must not lead).
  std::vector<double> starts = {1.3, 3.0};
};
// ctest lists the movie by its name, not its bytes.
void PrintTo(const Movie& movie, std::ostream* out) { *out << movie.name; }

void Ffmpeg(const fs::path& out, const std::vector<std::string>& args) { MakeMovie(out, args); }

const std::vector<std::string> kH264Aac = {"-c:v", "libx264", "-g", "25", "-c:a", "aac"};

void Sample(const fs::path& out, const char* file) {
  fs::copy_file(fs::path(STREMORA_MP4_CORPUS_DIR) / file, out, fs::copy_options::overwrite_existing);
}

// The movie with its video's sync-sample table made a "free" atom of the
// same size: a writer that declares every sample a keyframe.
void WithoutSyncTable(const fs::path& in, const fs::path& out) {
  std::string bytes = ReadFile(in);
  for (size_t at = bytes.find("stss"); at != std::string::npos; at = bytes.find("stss", at + 4)) bytes.replace(at, 4, "free");
  WriteFile(out, bytes);
}

const std::vector<double> kThreeStarts = {1.3, 3.0, 4.5};

const Movie kCorpus[] = {
    // Every sample a keyframe, so no sync-sample table: intra-only video, and
    // H.264 made of IDR frames only.
    {"no_stss_mjpeg",
     [](auto& out, auto&) {
       Ffmpeg(out, Join({kVideo, kAudio, {"-t", "6", "-c:v", "mjpeg", "-q:v", "5", "-c:a", "aac", "-movflags", "+faststart"}}));
     }, kThreeStarts},
    {"no_stss_h264_intra",
     [](auto& out, auto&) {
       Ffmpeg(out, Join({kVideo, kAudio, {"-t", "6", "-c:v", "libx264", "-g", "1", "-c:a", "aac"}}));
     }, kThreeStarts},
    // A 3GP whose video declares no keyframe table over frames that are not
    // all keyframes: its H.263 picture headers say where they are; starts
    // off its keyframes, where nginx cannot seek it.
    {"3gp_no_keyframe_table",
     [](auto& out, auto& scratch) {
       Ffmpeg(scratch / "made.3gp", Join({kVideo, kAudio, {"-t", "6", "-s", "176x144", "-c:v", "h263", "-g", "25", "-c:a",
                                                         "aac", "-ar", "16000", "-ac", "1", "-f", "3gp"}}));
       WithoutSyncTable(scratch / "made.3gp", out);
     }, {1.3, 4.5}},
    // A third track (subtitles) beside video and audio, the audio lasting longer than the video.
    {"subtitles_audio_longer",
     [](auto& out, auto& scratch) {
       WriteFile(scratch / "words.srt", "1\n00:00:00,500 --> 00:00:03,000\nOne\n\n2\n00:00:04,000 --> 00:00:06,500\nTwo\n");
       Ffmpeg(out, Join({kVideo, kAudio, {"-i", (scratch / "words.srt").string(), "-map", "0:v", "-map", "1:a", "-map",
                                          "2:s", "-t:v", "5", "-t:a", "7", "-c:s", "mov_text"}, kH264Aac}));
     }, kThreeStarts},
    // Decode times that do not start at zero: a timestamp offset, and a cut
    // copied from a later start (an edit list skips the lead-in to it).
    {"ts_offset",
     [](auto& out, auto&) {
       Ffmpeg(out, Join({kVideo, kAudio, {"-t", "6", "-output_ts_offset", "2"}, kH264Aac, {"-movflags", "+faststart"}}));
     }, kThreeStarts},
    {"trimmed_copy",
     [](auto& out, auto& scratch) {
       Ffmpeg(scratch / "long.mp4", Join({kVideo, kAudio, {"-t", "9"}, kH264Aac}));
       Ffmpeg(out, {"-ss", "2.5", "-i", (scratch / "long.mp4").string(), "-c", "copy"});
     }, kThreeStarts},

    // QuickTime's movie timescale (600) over 29.97 fps H.264 of IDR frames
    // only (no sync-sample table): 0.701 s taken in movie units (420) lands
    // in the frame before the one shown at 0.701 s.
    {"no_stss_h264_movie_timescale_600",
     [](auto& out, auto&) {
       Ffmpeg(out, Join({{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001"}, kAudio,
                         {"-t", "3", "-c:v", "libx264", "-g", "1", "-c:a", "aac", "-movie_timescale", "600",
                          "-video_track_timescale", "30000", "-movflags", "+faststart"}}));
     }, {0.701, 1.3}},
    // An old phone's 3GP: H.263 whose keyframe table lists every 50th
    // picture, of which only the first two are intra; its moov last.
    {"3gp_keyframe_table_lies",
     [](auto& out, auto& scratch) {
       Ffmpeg(scratch / "made.3gp", Join({kVideo, kAudio, {"-t", "10", "-s", "176x144", "-c:v", "h263", "-g", "9999",
                                                         "-force_key_frames", "0,2", "-c:a", "aac", "-ar", "8000",
                                                         "-ac", "1", "-f", "3gp"}}));
       SetSyncTable(scratch / "made.3gp", out, "vide", {1, 51, 101, 151, 201});
     }, {2.5, 4.56, 8.3}},
    // MPEG-4 Visual (mp4v of objectTypeIndication 0x20) without a keyframe
    // table: its pictures say which are intra.
    {"mp4v_no_stss",
     [](auto& out, auto& scratch) {
       Ffmpeg(scratch / "made.mp4",
              Join({kVideo, kAudio, {"-t", "6", "-c:v", "mpeg4", "-g", "25", "-c:a", "aac", "-movflags", "+faststart"}}));
       WithoutSyncTable(scratch / "made.mp4", out);
     }, kThreeStarts},
    // H.264, AC-3 and a DVD bitmap subtitle track, the sound's sync-sample
    // table listing only its first sample.
    {"ac3_dvdsub_sound_sync_table",
     [](auto& out, auto& scratch) {
       MakeVobSub(scratch / "subs", {0.1, 0.7});
       Ffmpeg(scratch / "made.mp4",
              Join({kVideo, kAudio, {"-i", (scratch / "subs.idx").string(), "-map", "0:v", "-map", "1:a", "-map", "2:s",
                                     "-t", "1", "-c:v", "libx264", "-g", "7", "-c:a", "ac3", "-c:s", "copy",
                                     "-movflags", "+faststart"}}));
       SetSyncTable(scratch / "made.mp4", out, "soun", {1});
     }, {0.707, 0.3}},
    // An edit list and composition offsets whose keyframes are shown before
    // they are decoded: two encodes joined, the first with B-frames (its
    // frames shown 80 ms after their decode, where the edit list starts),
    // the second without (shown at once).
    {"keyframes_shown_before_decoded",
     [](auto& out, auto& scratch) {
       const fs::path first = scratch / "first.ts", second = scratch / "second.ts", list = scratch / "list.txt";
       Ffmpeg(first, Join({kVideo, {"-t", "2", "-c:v", "libx264", "-g", "15", "-bf", "3", "-x264-params",
                                    "b-pyramid=normal", "-f", "mpegts"}}));
       Ffmpeg(second, Join({kVideo, {"-ss", "2", "-t", "6", "-c:v", "libx264", "-g", "15", "-bf", "0",
                                     "-output_ts_offset", "2", "-f", "mpegts"}}));
       WriteFile(list, "file '" + first.string() + "'\nfile '" + second.string() + "'\n");
       Ffmpeg(out, Join({{"-f", "concat", "-safe", "0", "-i", list.string()}, kAudio,
                         {"-t", "8", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-movflags", "+faststart"}}));
     }, {5.03, 5.119}},

    {"gst_mp4mux_faststart", [](auto& out, auto&) { Gstreamer(out, "mp4mux faststart=true"); }},
    {"gst_mp4mux", [](auto& out, auto&) { Gstreamer(out, "mp4mux"); }},
    {"gst_qtmux", [](auto& out, auto&) { Gstreamer(out, "qtmux"); }},
    {"gst_qtmux_faststart", [](auto& out, auto&) { Gstreamer(out, "qtmux faststart=true"); }},
    {"ffmpeg_moov_last", [](auto& out, auto&) { Ffmpeg(out, Join({kVideo, kAudio, {"-t", "6"}, kH264Aac})); }},
    {"ffmpeg_audio_first",
     [](auto& out, auto&) {
       Ffmpeg(out, Join({kVideo, kAudio, {"-t", "6", "-map", "1:a", "-map", "0:v"}, kH264Aac, {"-movflags", "+faststart"}}));
     }},
    // A podcast's order: two chapter-like text tracks, then audio, then video.
    {"ffmpeg_text_text_audio_video",
     [](auto& out, auto& scratch) {
       WriteFile(scratch / "words.srt", "1\n00:00:00,000 --> 00:00:02,000\nOne\n\n2\n00:00:02,500 --> 00:00:05,000\nTwo\n");
       const std::string srt = (scratch / "words.srt").string();
       Ffmpeg(out, Join({{"-i", srt, "-i", srt}, kVideo, kAudio,
                         {"-t", "6", "-map", "0:s", "-map", "1:s", "-map", "3:a", "-map", "2:v", "-c:s", "mov_text"},
                         kH264Aac, {"-movflags", "+faststart"}}));
     }},
    // QuickTime with a timecode track and a chapter track.
    {"ffmpeg_mov_timecode_chapters",
     [](auto& out, auto& scratch) {
       WriteFile(scratch / "chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Two\n");
       Ffmpeg(out, Join({kVideo, kAudio, {"-i", (scratch / "chapters.txt").string(), "-t", "6", "-map", "0:v", "-map",
                                          "1:a", "-map_chapters", "2", "-timecode", "00:00:00:00"},
                         kH264Aac, {"-f", "mov", "-movflags", "+faststart"}}));
     }},
    {"ffmpeg_audio_only",
     [](auto& out, auto&) { Ffmpeg(out, Join({kAudio, {"-t", "6", "-c:a", "aac", "-movflags", "+faststart"}})); }},
    {"ffmpeg_fragmented",
     [](auto& out, auto&) {
       Ffmpeg(out, Join({kVideo, kAudio, {"-t", "6"}, kH264Aac, {"-movflags", "frag_keyframe+empty_moov"}}));
     }},
    // 64-bit chunk offsets and mdat size, as writers that always use them make it.
    {"co64",
     [](auto& out, auto& scratch) {
       Ffmpeg(scratch / "plain.mp4", Join({kVideo, kAudio, {"-t", "6"}, kH264Aac, {"-movflags", "+faststart"}}));
       WidenMovie(scratch / "plain.mp4", out);
     }},
    {"afconvert_audio_only", [](auto& out, auto&) { Sample(out, "afconvert-aac-0.5s.mp4"); }, {0.1, 0.3}},
    {"white_moov_last", [](auto& out, auto&) { Sample(out, "white.mp4"); }, {2.5, 7.0}},
    {"metadata_cover_art", [](auto& out, auto&) { Sample(out, "metadata.mp4"); }, {0.0}},
    {"go_mp4_moov_last", [](auto& out, auto&) { Sample(out, "go-mp4-sample.mp4"); }, {0.5}},
    {"fragmented_sample", [](auto& out, auto&) { Sample(out, "no_timescale.mp4"); }, {2.0}},
    {"truncated_sample", [](auto& out, auto&) { Sample(out, "invalid_userdata.mp4"); }, {10.0}},
};

class SeekCorpusTest : public ::testing::TestWithParam<Movie> {
 protected:
  std::string Target(const std::string& query = "") const { return nginx_.Target("movies/" + name_) + query; }

  // nginx's mp4 module on the same file and start: true when its reply is a
  // correct seek.
  bool NginxSeeks(double start) {
    std::ostringstream query;
    query << "?start=" << start;
    // nginx keeps the connection open unless told: the reply ends with its close.
    std::string request = GetRequest("mp4/movies/" + name_ + query.str());
    request.insert(request.size() - 2, "Connection: close\r\n");
    const std::string reply = Exchange(nginx_.port(), request, std::chrono::seconds(30));
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0) return false;
    const fs::path out = scratch_.path() / "nginx-reply.mp4";
    WriteFile(out, BodyOf(reply));
    return SeekProblems(out, Expected(start)).empty();
  }

  const SeekExpectation& Expected(double start) {
    if (!expected_.count(start)) {
      if (!whole_) whole_ = std::make_unique<Verdict>(Judge(original_));
      expected_[start] = ExpectSeek(original_, start, whole_.get());
    }
    return expected_[start];
  }

  // The reply is a correct seek, or the whole movie with the reason logged;
  // whole only where nginx could not seek either.
  void ExpectSeekOrWhole(const std::string& reply, double start, bool cached, size_t* wholeReplies) {
    const std::string where = name_ + " from " + std::to_string(start) + (cached ? ", cached" : ", not cached");
    ASSERT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << where << "\n" << HeadOf(reply);
    const bool nginxSeeks = nginxVerdicts_.count(start) ? nginxVerdicts_[start] : (nginxVerdicts_[start] = NginxSeeks(start));
    const size_t pragma = reply.find("Pragma: no-cache\n\n");
    if (pragma == std::string::npos) {
      EXPECT_TRUE(BodyOf(reply) == ReadFile(original_)) << where << ": neither a seek nor the whole movie";
      EXPECT_EQ(Count(proxy_.DebugLog(), "] MP4 WHOLE ["), ++*wholeReplies) << where << ": no reason logged";
      EXPECT_FALSE(nginxSeeks) << where << ": nginx seeks it, the proxy sent it whole";
      return;
    }
    const std::string body = reply.substr(pragma + 18);
    const std::string head = HeadOf(reply);
    const size_t at = head.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos) << where;
    EXPECT_EQ(std::stoull(head.substr(at + 16)), body.size()) << where;
    const fs::path out = scratch_.path() / "proxy-reply.mp4";
    WriteFile(out, body);
    EXPECT_EQ(SeekProblems(out, Expected(start)), "") << where << (nginxSeeks ? " (nginx seeks it)" : "");
    ++seeks_;
  }

  TempDir scratch_;
  Nginx nginx_;
  ProxyProgram proxy_;
  std::string name_;
  fs::path original_;
  std::map<double, bool> nginxVerdicts_;
  std::unique_ptr<Verdict> whole_;
  std::map<double, SeekExpectation> expected_;
  int seeks_ = 0;
};

TEST_P(SeekCorpusTest, EveryReplyIsACorrectSeekOrTheWholeMovieWithItsReason) {
  const Movie& movie = GetParam();
  name_ = std::string(movie.name) + ".mp4";
  original_ = scratch_.path() / name_;
  movie.make(original_, scratch_.path());
  const std::string bytes = ReadFile(original_);
  WriteFile(nginx_.docroot() / "movies" / name_, bytes);
  // The companion holds the movie's first bytes through its first mdat
  // header (for a movie whose moov follows, that head has no moov).
  size_t headLength = bytes.size();
  try {
    headLength = MdatPayloadOffset(bytes);
  } catch (const std::exception&) {
  }
  WriteFile(nginx_.docroot() / "movies" / (name_ + ".header"), bytes.substr(0, headLength));

  size_t whole = 0;
  for (bool cached : {false, true}) {
    if (cached) {
      ASSERT_TRUE(BodyOf(proxy_.Get(Target())) == bytes);
    }
    for (double start : movie.starts) {
      std::ostringstream query;
      query << "?start=" << start;
      ExpectSeekOrWhole(proxy_.Get(Target(query.str())), start, cached, &whole);
    }
  }
  int nginxSeeks = 0;
  for (const auto& [start, seeks] : nginxVerdicts_) nginxSeeks += seeks ? 1 : 0;
  RecordProperty("seeks", seeks_);
  RecordProperty("whole", static_cast<int>(whole));
  RecordProperty("nginx_seeks", nginxSeeks);
  std::printf("%s: %d seeks, %zu whole; nginx seeks %d of %zu starts\n", name_.c_str(), seeks_, whole, nginxSeeks,
              nginxVerdicts_.size());
}

INSTANTIATE_TEST_SUITE_P(Writers, SeekCorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<Movie>& info) { return std::string(info.param.name); });

}  // namespace
