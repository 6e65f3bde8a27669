#include "platform/window/ui_host.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/window/headless_host.h"
#include "platform/window/trace.h"
#include "platform/window/traced_host.h"
#ifdef STREMORA_HAVE_GTK
#include "platform/window/gtk_host.h"
#endif

namespace platform {
namespace {

ApplicationIdentity g_identity;

#ifdef STREMORA_HAVE_GTK
bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}
#endif

std::unique_ptr<UiHost> MakeBackend() {
  const char* wanted = std::getenv("STREMORA_UI");
  std::string name = wanted ? wanted : "";
#ifdef STREMORA_HAVE_GTK
  if (name == "gtk" || (name.empty() && (Named("DISPLAY") || Named("WAYLAND_DISPLAY")))) {
    if (std::unique_ptr<UiHost> gtk = MakeGtkHost()) {
      Trace("UiHost gtk");
      return gtk;
    }
    std::fprintf(stderr, "No window can be opened on this display; running without a window (STREMORA_UI=headless)\n");
  }
#else
  if (name == "gtk") std::fprintf(stderr, "STREMORA_UI=gtk is not available in this build; using headless\n");
#endif
  if (!name.empty() && name != "headless" && name != "gtk")
    std::fprintf(stderr, "STREMORA_UI=%s is unknown; using headless\n", name.c_str());
  Trace("UiHost headless");
  return std::make_unique<HeadlessHost>();
}

}  // namespace

const DialogTemplate& UiWindow::Template() const {
  static const DialogTemplate empty;
  return empty;
}

void UiWindow::OnClose() { Ui().EndModal(kResultCancel); }

void SetApplicationIdentity(const ApplicationIdentity& identity) { g_identity = identity; }
const ApplicationIdentity& GetApplicationIdentity() { return g_identity; }

UiHost& Ui() {
  static UiHost* host = [] {
    std::unique_ptr<UiHost> backend = MakeBackend();
    if (TraceEnabled()) return static_cast<UiHost*>(new TracedHost(std::move(backend)));
    return backend.release();
  }();
  return *host;
}

}  // namespace platform
