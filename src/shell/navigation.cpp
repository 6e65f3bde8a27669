#include "shell/navigation.h"

namespace shell {

NavigationDecision DecideNavigation(const std::string& url, unsigned flags, const std::string& targetFrame) {
  NavigationDecision d;
  if (!targetFrame.empty()) d.cancel = true;
  struct Row {
    const char* address;
    PaneCommand command;
    bool cancel;
  };
  static const Row kCommands[] = {
      {"stremomsg://TermsAndConditions/Cancel/", PaneCommand::TermsCancel, true},
      {"stremomsg://TermsAndConditions/Accept/", PaneCommand::TermsAccept, true},
      {"stremomsg://CloseBrowser/", PaneCommand::CloseBrowser, false},
      {"stremomsg://AdultCheck/Accept/", PaneCommand::AdultAccept, true},
      {"stremomsg://AdultCheck/Cancel/", PaneCommand::AdultCancel, true},
  };
  for (const Row& r : kCommands)
    if (url == r.address) {
      d.command = r.command;
      d.cancel = d.cancel || r.cancel;
      return d;
    }
  if (url.find("/stremointernal/") != std::string::npos || url == "about:blank") return d;
  if ((flags & 0xFFFF) == 0x40) {
    d.openOutside = true;
    d.cancel = true;
  }
  return d;
}

}  // namespace shell
