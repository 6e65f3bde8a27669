#pragma once

// The splash window's life during start-up. The picture itself comes with
// the window backends; these calls mark where start-up shows and closes it.
void CreateSplash();
void LoadSplashLogo();
void PaintSplash();
void CloseSplash();
