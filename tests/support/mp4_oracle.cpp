#include "support/mp4_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testsupport {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, separator);) fields.push_back(f);
  return fields;
}

// A tool's answer about a file's bytes, asked once per test process: a test
// asks about the same original for every start it tries, and each answer
// costs a few runs of ffmpeg. Keyed by the bytes, not the name; each place
// that asks (its own Ask type) keeps its own answers.
template <typename Answer, typename Ask>
Answer Remembered(const std::filesystem::path& file, Ask ask) {
  static std::mutex lock;
  static std::map<std::string, Answer> answers;
  const std::string bytes = ReadFile(file);
  const std::string key = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
  {
    std::lock_guard<std::mutex> hold(lock);
    auto known = answers.find(key);
    if (known != answers.end()) return known->second;
  }
  Answer answer = ask();
  std::lock_guard<std::mutex> hold(lock);
  return answers.emplace(key, std::move(answer)).first->second;
}

}  // namespace

void MakeMovie(const std::filesystem::path& out, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  std::string errors;
  RunTool("ffmpeg", all, &errors);
  if (!std::filesystem::exists(out)) throw std::runtime_error("ffmpeg failed: " + errors);
}

void WidenMovie(const std::filesystem::path& in, const std::filesystem::path& out, uint64_t gap) {
  std::string errors;
  RunTool("python3", {STREMORA_SUPPORT_DIR "/mp4_widen.py", in.string(), out.string(), std::to_string(gap)}, &errors);
  if (!std::filesystem::exists(out)) throw std::runtime_error("mp4_widen.py failed: " + errors);
}

void PadMovie(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& kind, uint64_t size) {
  std::string errors;
  RunTool("python3", {STREMORA_SUPPORT_DIR "/mp4_pad.py", in.string(), out.string(), kind, std::to_string(size)}, &errors);
  if (!std::filesystem::exists(out)) throw std::runtime_error("mp4_pad.py failed: " + errors);
}

void SetSyncTable(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& handler,
                  const std::vector<uint32_t>& numbers) {
  std::vector<std::string> args = {STREMORA_SUPPORT_DIR "/mp4_sync_table.py", in.string(), out.string(), handler};
  for (uint32_t n : numbers) args.push_back(std::to_string(n));
  std::string errors;
  RunTool("python3", args, &errors);
  if (!std::filesystem::exists(out)) throw std::runtime_error("mp4_sync_table.py failed: " + errors);
}

void MakeVobSub(const std::filesystem::path& base, const std::vector<double>& times) {
  std::vector<std::string> args = {STREMORA_SUPPORT_DIR "/vobsub.py", base.string()};
  for (double t : times) args.push_back(std::to_string(t));
  std::string errors;
  RunTool("python3", args, &errors);
  if (!std::filesystem::exists(base.string() + ".idx")) throw std::runtime_error("vobsub.py failed: " + errors);
}

size_t MdatPayloadOffset(const std::string& file) {
  size_t offset = 0;
  while (offset + 8 <= file.size()) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(file[offset + i])); };
    uint32_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (file.compare(offset + 4, 4, "mdat") == 0) return offset + (size == 1 ? 16 : 8);  // 64-bit size: 16
    if (size < 8) break;
    offset += size;
  }
  throw std::runtime_error("no mdat");
}

// One run of ffmpeg answers all three questions, as starting it costs far
// more than decoding these small movies: the file as a player reads it,
// decoded whole (its errors, and the duration from its description), and the
// file read again without its edit lists, which would shift the timelines of
// two files differently, for the checksums of its video frames. Errors while
// reading either way count.
Verdict Judge(const std::filesystem::path& file) {
  return Remembered<Verdict>(file, [&] {
    std::string log;
    const std::string checksums = RunTool(
        "ffmpeg", {"-nostdin", "-nostats", "-hide_banner", "-loglevel", "level+info", "-i", file.string(),
                   "-ignore_editlist", "1", "-i", file.string(), "-map", "0:v?", "-map", "0:a?", "-f", "null", "-",
                   "-map", "1:v:0?", "-map", "1:a:0?", "-f", "framemd5", "-"},
        &log);
    Verdict v;
    bool durationRead = false;
    for (const std::string& line : Lines(log)) {
      for (const char* level : {"[error] ", "[fatal] ", "[panic] "})
        if (line.find(level) != std::string::npos) v.errors += line + "\n";
      // "  Duration: 00:00:06.02, start: ...", the first input's first; "N/A" when unknown.
      const size_t at = line.find("  Duration: ");
      if (at == std::string::npos || durationRead) continue;
      durationRead = true;
      int hours = 0, minutes = 0;
      double seconds = 0;
      if (std::sscanf(line.c_str() + at + 12, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
        v.duration = hours * 3600.0 + minutes * 60.0 + seconds;
      const size_t start = line.find(", start: ", at);
      if (start != std::string::npos) v.start = std::max(0.0, std::atof(line.c_str() + start + 9));
    }
    // The frames of the first output stream when it is video ("#media_type 0: video").
    const bool hasVideo = checksums.find("#media_type 0: video\n") != std::string::npos;
    for (const std::string& line : Lines(checksums)) {
      if (!hasVideo || line[0] == '#' || line.rfind("0,", 0) != 0) continue;
      std::string md5 = Fields(line, ',').back();
      md5.erase(0, md5.find_first_not_of(' '));
      v.videoFrames.push_back(md5);
    }
    return v;
  });
}

std::vector<std::string> FramesFromSyncSample(const std::filesystem::path& original, double start, double* keyTime) {
  struct Packet {
    double dts, pts;
    bool key, discarded;
  };
  // Timestamps as a player presents them (edit lists applied): a lead-in an
  // edit skips is before the movie's start, a delay before it is no part.
  // A keyframe is one the container flags and the decoder finds intra: a
  // writer's sync-sample table may list pictures that are not (an old
  // phone's lists every Nth), and a reply cannot start on one of those.
  std::vector<Packet> packets = Remembered<std::vector<Packet>>(original, [&] {
    std::map<std::string, bool> intra;  // decoded pictures by presentation time
    for (const std::string& line :
         Lines(RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time,pict_type",
                                   "-of", "csv=p=0", original.string()}))) {
      auto f = Fields(line, ',');
      if (f.size() >= 2 && f[0] != "N/A") intra[f[0]] = f[1] == "I";
    }
    std::vector<Packet> read;
    for (const std::string& line :
         Lines(RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=dts_time,pts_time,flags", "-of", "csv=p=0", original.string()}))) {
      auto f = Fields(line, ',');
      const auto decoded = intra.find(f[0]);
      read.push_back({std::stod(f[1]), std::stod(f[0]),
                      f[2].find('K') != std::string::npos && (decoded == intra.end() || decoded->second),
                      f[2].find('D') != std::string::npos});
    }
    return read;
  });
  if (packets.empty()) return {};
  std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.dts < b.dts; });
  double first = packets.front().pts;  // the first presented frame's time
  bool any = false;
  for (const Packet& p : packets)
    if (!p.discarded && (!any || p.pts < first)) first = p.pts, any = true;
  const Packet* chosen = &packets.front();
  for (const Packet& p : packets)
    if (p.key && p.pts - first <= start + 1e-9) chosen = &p;
  if (keyTime) *keyTime = std::max(0.0, chosen->pts - first);
  size_t rank = 0;  // the keyframe's place in presentation order
  for (const Packet& p : packets)
    if (p.pts < chosen->pts) ++rank;
  const std::vector<std::string> frames = Judge(original).videoFrames;
  return std::vector<std::string>(frames.begin() + static_cast<long>(std::min(rank, frames.size())), frames.end());
}

SeekExpectation ExpectSeek(const std::filesystem::path& original, double start, const Verdict* whole) {
  SeekExpectation e;
  e.whole = whole ? *whole : Judge(original);
  e.keyTime = start;
  if (!e.whole.videoFrames.empty()) e.frames = FramesFromSyncSample(original, start, &e.keyTime);
  e.start = start;
  return e;
}

std::string SeekProblems(const std::filesystem::path& reply, const SeekExpectation& e) {
  const Verdict got = Judge(reply);
  std::ostringstream problems;
  if (!got.errors.empty() && e.whole.errors.empty()) problems << "decoding errors: " << got.errors << "; ";
  // What is left of the movie's timeline after the keyframe (a timestamp
  // offset before the movie is not part of it); the reply's own starts at 0.
  const double expectedDuration = e.whole.duration - e.whole.start - e.keyTime;
  if (!e.whole.videoFrames.empty() && got.videoFrames != e.frames)
    problems << got.videoFrames.size() << " video frames where " << e.frames.size() << " were expected; ";
  // Audio starts at the sample that holds the start: up to a frame early.
  if (std::abs(got.duration - got.start - expectedDuration) > 0.2 && e.start < e.whole.duration)
    problems << "duration " << got.duration << " where " << expectedDuration << " was expected; ";
  return problems.str();
}

std::string SeekProblems(const std::filesystem::path& reply, const std::filesystem::path& original, double start) {
  return SeekProblems(reply, ExpectSeek(original, start));
}

}  // namespace testsupport
