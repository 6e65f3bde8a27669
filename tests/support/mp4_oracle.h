#pragma once
// Real MP4 files made by ffmpeg, and ffmpeg/ffprobe as the judges of what the
// proxy sends: never our own code.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Runs ffmpeg with the arguments (after -v error -y) to make out; throws on failure.
void MakeMovie(const std::filesystem::path& out, const std::vector<std::string>& args);

// The movie as a writer makes it when its media pass 4 GiB: 64-bit chunk
// offsets and mdat size, and gap zero bytes (a hole: the file is sparse)
// ahead of the media. Throws on failure.
void WidenMovie(const std::filesystem::path& in, const std::filesystem::path& out, uint64_t gap = 0);

// The moov-first movie with an atom of kind and size bytes (a hole: the file
// is sparse) just before its mdat, as writers leave room. Throws on failure.
void PadMovie(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& kind,
              uint64_t size);

// The movie with its first track of handler (vide, soun, ...) given the
// sync-sample table numbers (1-based), as writers whose tables lie make it.
// Throws on failure.
void SetSyncTable(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& handler,
                  const std::vector<uint32_t>& numbers);

// A DVD bitmap subtitle stream (base.idx and base.sub, VobSub) of small
// boxes shown at the times, for ffmpeg to copy into a movie. Throws on failure.
void MakeVobSub(const std::filesystem::path& base, const std::vector<double>& times);

// Offset just after the first top-level mdat header (the ".header" companion's length).
size_t MdatPayloadOffset(const std::string& file);

struct Verdict {
  std::string errors;                    // ffmpeg's errors while decoding everything
  double duration = 0;                   // the container's, as ffmpeg describes it (to 0.01 s)
  double start = 0;                      // where its timeline starts (a timestamp offset), as ffmpeg says
  std::vector<std::string> videoFrames;  // md5 of each decoded video frame, presentation order
};
Verdict Judge(const std::filesystem::path& file);

// The original's video frames from the sync sample a seek to start should
// begin at: the last keyframe (flagged so by the container, and intra as
// the decoder finds it) shown at or before start. Shown, not decoded: the
// picture on screen at the start is what a player asks for, and with
// composition offsets a keyframe decoded after the start may be shown
// before it. Empty for a movie without video.
// *keyTime: when that keyframe is shown, after the first shown frame.
std::vector<std::string> FramesFromSyncSample(const std::filesystem::path& original, double start,
                                              double* keyTime = nullptr);

// What a seek of original to start must give, worked out once.
struct SeekExpectation {
  Verdict whole;                     // the original's
  std::vector<std::string> frames;   // FramesFromSyncSample
  double keyTime = 0;                // where the reply's video starts in the original
  double start = 0;
};
SeekExpectation ExpectSeek(const std::filesystem::path& original, double start, const Verdict* whole = nullptr);

// What is wrong with a seek's reply body (the file reply); empty when it
// decodes as cleanly as the original does, its video starts at the sync
// sample and holds every frame after it, and its duration is what is left
// of the movie.
std::string SeekProblems(const std::filesystem::path& reply, const SeekExpectation& expected);
std::string SeekProblems(const std::filesystem::path& reply, const std::filesystem::path& original, double start);

}  // namespace testsupport
