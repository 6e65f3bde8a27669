#include "proxy/server/network_state.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <mutex>

namespace proxy {

namespace {
std::atomic<NetworkStateSink*> g_sink{nullptr};

// The count and its reports change together, so that a start and an end on
// two threads reach the window in the order they happened.
std::mutex g_videoLock;
int g_videoReplies = 0;
std::chrono::steady_clock::time_point g_videoPlaysUntil;  // of the videos sent, the last to end

void ReportVideo(bool sending, std::chrono::milliseconds playingOn = std::chrono::milliseconds(0)) {
  if (NetworkStateSink* sink = g_sink.load(std::memory_order_acquire)) sink->ReportVideo(sending, playingOn);
}
}  // namespace

void InstallNetworkStateSink(NetworkStateSink* sink) { g_sink.store(sink, std::memory_order_release); }

void ReportNetworkState(bool online) {
  if (NetworkStateSink* sink = g_sink.load(std::memory_order_acquire)) sink->Report(online);
}

bool IsVideoTarget(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kVideo[] = {"flv", "f4v", "mp4", "m4v", "mov"};
  return std::find(std::begin(kVideo), std::end(kVideo), extension) != std::end(kVideo);
}

VideoReply::VideoReply() {
  std::lock_guard<std::mutex> lock(g_videoLock);
  if (g_videoReplies++ == 0) ReportVideo(true);
}

VideoReply::~VideoReply() {
  std::lock_guard<std::mutex> lock(g_videoLock);
  if (const std::optional<std::chrono::milliseconds> playing = reader_.PlayingTime())
    g_videoPlaysUntil = std::max(g_videoPlaysUntil, start_ + *playing);
  if (--g_videoReplies > 0) return;
  const auto now = std::chrono::steady_clock::now();
  ReportVideo(false, g_videoPlaysUntil > now
                         ? std::chrono::ceil<std::chrono::milliseconds>(g_videoPlaysUntil - now)
                         : std::chrono::milliseconds(0));
}

}  // namespace proxy
