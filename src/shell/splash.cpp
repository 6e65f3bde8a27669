#include "shell/splash.h"

#include <memory>

#include "core/builtin_texts.h"
#include "core/config_keys.h"
#include "core/ini_store.h"
#include "platform/window/ui_host.h"

namespace shell {

namespace {
std::unique_ptr<CStartDialog> g_splash;
bool g_logoLoaded = false;
}  // namespace

void CreateSplash() {
  g_splash = std::make_unique<CStartDialog>();
  LoadSplashLogo();
  platform::Ui().ShowSplash(text::kProductName);
}

void LoadSplashLogo() {
  if (g_logoLoaded || !g_splash) return;
  std::string logo = IniStore::ReadValue("Logo", "CONFIG", kConfigFile);
  if (logo.empty()) return;
  g_logoLoaded = true;
  g_splash->m_image.Load("data/" + logo);
}

void PaintSplash() {
  if (!g_splash) return;
  const CBmpLib& image = g_splash->m_image;
  platform::SplashLogo logo;
  if (image.Loaded()) {
    logo.name = image.m_szName;
    logo.width = image.m_nWidth;
    logo.height = image.m_nHeight;
    logo.draw = [&image](platform::Canvas& canvas) { image.Draw(canvas, 0, 0, 0, 0); };
  }
  platform::Ui().PaintSplash(logo);
}

void CloseSplash() {
  if (!g_splash) return;
  platform::Ui().CloseSplash();
  g_splash.reset();
}

}  // namespace shell
