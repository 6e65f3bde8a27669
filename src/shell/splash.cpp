#include "shell/splash.h"

#include "platform/trace.h"

void CreateSplash() { platform::Trace("Splash create"); }
void LoadSplashLogo() { platform::Trace("Splash logo"); }
void PaintSplash() { platform::Trace("Splash paint"); }
void CloseSplash() { platform::Trace("Splash close"); }
