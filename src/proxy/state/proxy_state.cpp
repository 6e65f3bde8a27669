#include "proxy/state/proxy_state.h"

#include <map>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/key_values.h"

namespace proxy {

std::string UpstreamProxy;
bool UpstreamProxyEnabled = false;
std::atomic<bool> ProxyServerReady{false};

void LoadUpstreamProxy() {
  std::string value = IniStore::ReadValue("Proxy", "CONFIG", kConfigFile);
  if (value.empty()) return;
  std::map<std::string, std::string> entries;
  SplitKeyValues(value, entries, ";");
  if (entries.empty()) {
    UpstreamProxy = value;
    UpstreamProxyEnabled = true;
    return;
  }
  auto http = entries.find("http");
  if (http != entries.end()) {
    UpstreamProxy = http->second;
    UpstreamProxyEnabled = !http->second.empty();
  }
}

bool IsUpstreamProxyEnabled() { return UpstreamProxyEnabled; }

std::string GetLocalProxyHost() { return UpstreamProxyEnabled ? "127.0.0.1" : "Localhost"; }

}  // namespace proxy
