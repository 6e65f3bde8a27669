#pragma once
#include "platform/ui_host.h"

// The player window. Its close path ends the modal run with the cancel
// result and asks the application to quit.
class CQuintarDlg : public platform::UiWindow {
 public:
  bool OnInitDialog() override;
  void OnClose() override;
};
