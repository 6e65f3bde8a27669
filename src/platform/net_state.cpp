#include "platform/net_state.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace platform {
namespace {

const char* ProxyVariable() {
  const char* value = std::getenv("http_proxy");
  if (!value || !*value) value = std::getenv("HTTP_PROXY");
  return (value && *value) ? value : nullptr;
}

bool InterfaceUp(const std::string& name) {
  std::ifstream state("/sys/class/net/" + name + "/operstate");
  std::string text;
  state >> text;
  // Virtual interfaces often say "unknown" while they carry traffic.
  return text == "up" || text == "unknown";
}

bool ProbeLan() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // column names
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    fields >> iface >> destination;
    if (destination == "00000000" && iface != "lo" && InterfaceUp(iface)) return true;
  }
  return false;
}

bool FromOverride(const std::string& text, unsigned* flags) {
  static const std::pair<const char*, unsigned> kNames[] = {
      {"lan", kNetLan}, {"modem", kNetModem}, {"proxy", kNetProxy}, {"ras", kNetRasInstalled}, {"offline", kNetOffline}};
  *flags = 0;
  std::istringstream words(text);
  std::string word;
  while (std::getline(words, word, ',')) {
    if (word == "none") return false;
    for (const auto& [name, bit] : kNames)
      if (word == name) *flags |= bit;
  }
  return true;
}

}  // namespace

bool QueryConnectedState(unsigned* flags) {
  if (const char* forced = std::getenv("STREMORA_NET_STATE")) return FromOverride(forced, flags);

  using Clock = std::chrono::steady_clock;
  static std::mutex lock;
  static Clock::time_point probedAt;
  static bool probed = false;
  static bool lan = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!probed || Clock::now() - probedAt > std::chrono::seconds(1)) {
    lan = ProbeLan();
    probedAt = Clock::now();
    probed = true;
  }
  bool proxy = ProxyVariable() != nullptr;
  *flags = (lan ? kNetLan : 0) | (proxy ? kNetProxy : 0);
  return lan || proxy;
}

std::string SystemProxyServer() {
  const char* value = ProxyVariable();
  if (!value) return "";
  std::string text = value;
  size_t scheme = text.find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  size_t at = text.rfind('@');
  if (at != std::string::npos) text.erase(0, at + 1);  // never keep credentials
  size_t slash = text.find('/');
  if (slash != std::string::npos) text.erase(slash);
  return text;
}

}  // namespace platform
