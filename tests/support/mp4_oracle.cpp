#include "support/mp4_oracle.h"

#include <algorithm>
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

std::vector<std::string> FrameMd5s(const std::filesystem::path& file) {
  std::vector<std::string> md5s;
  // Edit lists would shift the timelines of the two files differently.
  for (const std::string& line : Lines(RunTool("ffmpeg", {"-v", "error", "-ignore_editlist", "1", "-i", file.string(),
                                                     "-map", "0:v:0", "-f", "framemd5", "-"}))) {
    if (line[0] == '#') continue;
    auto fields = Fields(line, ',');
    std::string md5 = fields.back();
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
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

size_t MdatPayloadOffset(const std::string& file) {
  size_t offset = 0;
  while (offset + 8 <= file.size()) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(file[offset + i])); };
    uint32_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (file.compare(offset + 4, 4, "mdat") == 0) return offset + 8;
    if (size < 8) break;
    offset += size;
  }
  throw std::runtime_error("no mdat");
}

Verdict Judge(const std::filesystem::path& file) {
  Verdict v;
  RunTool("ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"}, &v.errors);
  std::string duration = RunTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  v.duration = duration.empty() ? 0 : std::stod(duration);
  v.videoFrames = FrameMd5s(file);
  return v;
}

std::vector<std::string> FramesFromSyncSample(const std::filesystem::path& original, double start) {
  struct Packet {
    double dts, pts;
    bool key;
  };
  std::vector<Packet> packets;
  for (const std::string& line :
       Lines(RunTool("ffprobe", {"-v", "error", "-ignore_editlist", "1", "-select_streams", "v:0", "-show_entries",
                             "packet=dts_time,pts_time,flags", "-of", "csv=p=0", original.string()}))) {
    auto f = Fields(line, ',');
    packets.push_back({std::stod(f[1]), std::stod(f[0]), f[2].find('K') != std::string::npos});
  }
  std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.dts < b.dts; });
  const double first = packets.front().dts;
  const Packet* chosen = &packets.front();
  for (const Packet& p : packets)
    if (p.key && p.dts - first <= start + 1e-9) chosen = &p;
  size_t rank = 0;  // the keyframe's place in presentation order
  for (const Packet& p : packets)
    if (p.pts < chosen->pts) ++rank;
  std::vector<std::string> frames = FrameMd5s(original);
  return std::vector<std::string>(frames.begin() + static_cast<long>(std::min(rank, frames.size())), frames.end());
}

}  // namespace testsupport
