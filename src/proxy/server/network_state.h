#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "proxy/server/playing_time.h"

namespace proxy {

// What the proxy tells the player window, and nothing more: for every media
// request whether the machine is online, and whether it is sending a video
// (so that the window can keep the screen awake). Start-up installs the
// window behind it; until then, and in programs without a window, the
// reports go nowhere.
class NetworkStateSink {
 public:
  virtual ~NetworkStateSink() = default;
  // Called from worker threads; must not wait for the receiver.
  virtual void Report(bool online) = 0;
  // True when a first video reply starts, false when the last one has
  // ended; reported in the order the changes happened. With false, how much
  // longer the videos sent play at most (zero when their start did not say):
  // a cached programme goes out in a moment and plays on for its length.
  virtual void ReportVideo(bool sending, std::chrono::milliseconds playingOn) = 0;
};

// Installed once, before the proxy server starts; the sink must outlive it.
void InstallNetworkStateSink(NetworkStateSink* sink);
void ReportNetworkState(bool online);

// A video file by its name's extension (the query aside): FLV, F4V, MP4, M4V, MOV.
bool IsVideoTarget(const std::string& target);

// While one lives, the proxy counts as sending a video.
class VideoReply {
 public:
  VideoReply();
  ~VideoReply();
  VideoReply(const VideoReply&) = delete;
  VideoReply& operator=(const VideoReply&) = delete;

  // The reply's bytes as they go out, its header block first: its start
  // says how long it plays. False once it needs no more.
  bool Sent(std::string_view bytes) { return reader_.Feed(bytes); }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  PlayingTimeReader reader_;
};

}  // namespace proxy
