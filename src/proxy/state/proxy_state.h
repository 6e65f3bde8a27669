#pragma once
#include <atomic>
#include <string>

namespace proxy {

// Set by the proxy server thread before its first accept, read-only after.
extern std::string UpstreamProxy;
extern bool UpstreamProxyEnabled;
// Set once the first listening socket is open; polled by the player window.
extern std::atomic<bool> ProxyServerReady;

// Reads CONFIG/Proxy: "host:port", or "proto=host:port;..." of which "http" counts.
void LoadUpstreamProxy();
bool IsUpstreamProxyEnabled();
// The host name under which the movie addresses the local proxy.
std::string GetLocalProxyHost();

}  // namespace proxy
