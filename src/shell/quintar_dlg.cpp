#include "shell/quintar_dlg.h"

#include <atomic>

#include "shell/splash.h"

namespace {
std::atomic<bool> g_receiverConstructed{false};
}

CQuintarDlg::CQuintarDlg() { g_receiverConstructed = true; }

bool CQuintarDlg::OnInitDialog() {
  CloseSplash();
  return true;
}

void CQuintarDlg::OnClose() {
  platform::Ui().EndModal(platform::kResultCancel);
  platform::Ui().PostQuit(1);
}

bool PostNetworkState(bool online) {
  if (!g_receiverConstructed) return false;
  platform::Ui().PostCommand(online ? ID_ONLINE : ID_OFFLINE);
  return true;
}
