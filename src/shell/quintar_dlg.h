#pragma once
#include "platform/ui_host.h"

// Commands the proxy posts to the window.
constexpr int ID_OFFLINE = 1083;
constexpr int ID_ONLINE = 1084;

// The player window. Its close path ends the modal run with the cancel
// result and asks the application to quit.
class CQuintarDlg : public platform::UiWindow {
 public:
  CQuintarDlg();
  bool OnInitDialog() override;
  void OnClose() override;
};

// Any thread: posts ID_ONLINE or ID_OFFLINE to the player window; posts
// nothing while no window has been constructed.
bool PostNetworkState(bool online);
