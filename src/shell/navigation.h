#pragma once
#include <string>

namespace shell {

// What the browser pane does with a navigation it is about to make.
enum class PaneCommand { None, TermsCancel, TermsAccept, CloseBrowser, AdultAccept, AdultCancel };

struct NavigationDecision {
  PaneCommand command = PaneCommand::None;  // a "stremomsg://" command address
  bool cancel = false;
  bool openOutside = false;  // a link the user clicked: the user's own browser
};

// The pane's rules: named frames refused, command addresses acted on,
// "/stremointernal/" and "about:blank" load, a user's link click (flags
// 0x40 in the low 16 bits) goes outside, everything else loads.
NavigationDecision DecideNavigation(const std::string& url, unsigned flags, const std::string& targetFrame);

}  // namespace shell
