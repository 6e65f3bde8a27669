#include "proxy/network_state.h"

#include <atomic>

namespace proxy {

namespace {
std::atomic<NetworkStateSink*> g_sink{nullptr};
}  // namespace

void InstallNetworkStateSink(NetworkStateSink* sink) { g_sink.store(sink, std::memory_order_release); }

void ReportNetworkState(bool online) {
  if (NetworkStateSink* sink = g_sink.load(std::memory_order_acquire)) sink->Report(online);
}

}  // namespace proxy
