#pragma once
#include <string>

namespace platform {

// Connected-state flags as the program knows them.
constexpr unsigned kNetModem = 0x01;
constexpr unsigned kNetLan = 0x02;
constexpr unsigned kNetProxy = 0x04;
constexpr unsigned kNetRasInstalled = 0x10;
constexpr unsigned kNetOffline = 0x20;

// False when the machine has no connection; otherwise true with the flags.
// LAN: a non-loopback interface is up and a default route exists; proxy:
// http_proxy/HTTP_PROXY names one. STREMORA_NET_STATE ("lan,proxy", "none",
// ...) overrides the probe. The probe's answer is kept for a second.
bool QueryConnectedState(unsigned* flags);

// The system's proxy server as "host:port" (from http_proxy), or empty.
std::string SystemProxyServer();

}  // namespace platform
