#pragma once

namespace proxy {

// Where the proxy reports, for every media request, whether the machine is
// online. Start-up installs the player window behind it; until then, and in
// programs without a window, the reports go nowhere.
class NetworkStateSink {
 public:
  virtual ~NetworkStateSink() = default;
  // Called from worker threads; must not wait for the receiver.
  virtual void Report(bool online) = 0;
};

// Installed once, before the proxy server starts; the sink must outlive it.
void InstallNetworkStateSink(NetworkStateSink* sink);
void ReportNetworkState(bool online);

}  // namespace proxy
