#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace proxy {

// How long the video in a reply plays, read from the reply's first bytes as
// the client gets them: an FLV's onMetaData duration, or an MP4's movie
// header when its moov comes first (as in every cut the seek sends). A reply
// whose start says nothing of it (moov after mdat, another format, a part
// from the middle) has no playing time.
class PlayingTimeReader {
 public:
  // Takes the reply's next bytes, its header block first; false once more
  // would change nothing.
  bool Feed(std::string_view bytes);
  std::optional<std::chrono::milliseconds> PlayingTime() const { return playingTime_; }

 private:
  enum class Verdict { NeedMore, Found, Unknown };
  Verdict Read();

  std::string seen_;
  size_t bodyAt_ = std::string::npos;  // where the body starts in seen_, once the header block has ended
  bool done_ = false;
  std::optional<std::chrono::milliseconds> playingTime_;
};

}  // namespace proxy
