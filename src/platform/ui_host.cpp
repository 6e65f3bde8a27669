#include "platform/ui_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/headless_host.h"
#include "platform/trace.h"

namespace platform {

void UiWindow::OnClose() { Ui().EndModal(kResultCancel); }

UiHost& Ui() {
  static UiHost* host = [] {
    const char* wanted = std::getenv("STREMORA_UI");
    std::string name = wanted ? wanted : "";
    if (!name.empty() && name != "headless")
      std::fprintf(stderr, "STREMORA_UI=%s is not available in this build; using headless\n", name.c_str());
    Trace("UiHost headless");
    return static_cast<UiHost*>(new HeadlessHost());
  }();
  return *host;
}

}  // namespace platform
