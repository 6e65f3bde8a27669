#include <cstdio>
#include <cstdlib>

#include "app/data_home.h"
#include "app/quintar_app.h"
#include "core/builtin_texts.h"
#include "platform/process.h"
#include "platform/window/ui_host.h"

int main(int argc, char** argv) {
  platform::SetApplicationIdentity({PROGRAM_APP_ID, text::kProductName});
  platform::InitProcess([] { return platform::Ui().RequestClose(); });
  if (!EnterDataHome()) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  CQuintarApp app;
  app.InitInstance(argc, argv);
  // The proxy's threads have no orderly stop: end the process without
  // running static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(0);
}
