#pragma once
#include <gtk/gtk.h>

namespace platform {

// The program's own pictures, drawn rather than shipped: the application
// icon, the splash's built-in picture and the pane's close button.
GdkPixbuf* NewAppIcon(int size);
void PaintSplashPicture(cairo_t* cr, int width, int height);
void PaintCloseButton(cairo_t* cr, int width, int height);

}  // namespace platform
