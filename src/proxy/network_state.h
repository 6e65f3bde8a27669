#pragma once
#include <string>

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
  // ended; reported in the order the changes happened.
  virtual void ReportVideo(bool sending) = 0;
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
};

}  // namespace proxy
