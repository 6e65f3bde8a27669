#include "net/connectivity.h"

#include "platform/net_state.h"

bool DescribeConnection(std::string& text) {
  text.clear();
  unsigned flags = 0;
  if (!platform::QueryConnectedState(&flags)) {
    text += "No Internet connection.\r\n";
    return false;
  }
  text += "Internet connection is present.\r\n";
  static const std::pair<unsigned, const char*> kLines[] = {
      {platform::kNetLan, "Local system uses a local area network to connect to the Internet.\r\n"},
      {platform::kNetModem, "Local system uses a modem to connect to the Internet.\r\n"},
      {platform::kNetOffline, "Local system is in offline mode.\r\n"},
      {platform::kNetProxy, "Local system uses a proxy server to connect to the Internet.\r\n"},
      {platform::kNetRasInstalled, "Local system has RAS installed.\r\n"}};
  for (const auto& [bit, line] : kLines)
    if (flags & bit) text += line;
  return (flags & platform::kNetLan) && !(flags & platform::kNetModem);
}
