#include "shell/quintar_dlg.h"

#include "shell/splash.h"

bool CQuintarDlg::OnInitDialog() {
  CloseSplash();
  return true;
}

void CQuintarDlg::OnClose() {
  platform::Ui().EndModal(platform::kResultCancel);
  platform::Ui().PostQuit(1);
}
