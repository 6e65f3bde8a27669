#pragma once
#include <gtk/gtk.h>

#include <string>

namespace platform {

// The program's own pictures, drawn rather than shipped: the application
// icon, the splash's built-in picture (a television and the product's
// name) and the pane's close button.
GdkPixbuf* NewAppIcon(int size);
void PaintSplashPicture(cairo_t* cr, int width, int height, const std::string& productName);
void PaintCloseButton(cairo_t* cr, int width, int height);

}  // namespace platform
