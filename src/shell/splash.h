#pragma once
#include "shell/bmp_lib.h"

namespace shell {

// The splash shown while the program starts: the built-in picture and an
// optional logo (CONFIG/Logo, a bitmap in data/) over its top-left corner.
class CStartDialog {
 public:
  CBmpLib m_image;
  int m_hIcon = 128;
};

void CreateSplash();
// Loads the configured logo once; a failed load is not retried.
void LoadSplashLogo();
void PaintSplash();
void CloseSplash();

}  // namespace shell
