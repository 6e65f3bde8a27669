#pragma once
// Real MP4 files made by ffmpeg, and ffmpeg/ffprobe as the judges of what the
// proxy sends: never our own code.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Runs ffmpeg with the arguments (after -v error -y) to make out; throws on failure.
void MakeMovie(const std::filesystem::path& out, const std::vector<std::string>& args);

// Offset just after the first top-level mdat header (the ".header" companion's length).
size_t MdatPayloadOffset(const std::string& file);

struct Verdict {
  std::string errors;                    // ffmpeg -v error output while decoding everything
  double duration = 0;                   // ffprobe's format duration
  std::vector<std::string> videoFrames;  // md5 of each decoded video frame, presentation order
};
Verdict Judge(const std::filesystem::path& file);

// The original's video frames from the sync sample a seek to start should
// begin at: the last keyframe whose decode time is not after start.
std::vector<std::string> FramesFromSyncSample(const std::filesystem::path& original, double start);

}  // namespace testsupport
