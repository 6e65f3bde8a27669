#include "platform/window/gtk_pictures.h"

#include <cmath>

namespace platform {
namespace {

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A television: a blue screen in a dark case, a play mark on it.
void PaintTelevision(cairo_t* cr, double size) {
  RoundedRect(cr, size * 0.06, size * 0.14, size * 0.88, size * 0.66, size * 0.08);
  cairo_set_source_rgb(cr, 0.13, 0.14, 0.18);
  cairo_fill(cr);
  RoundedRect(cr, size * 0.13, size * 0.21, size * 0.74, size * 0.52, size * 0.04);
  cairo_set_source_rgb(cr, 0.13, 0.38, 0.75);
  cairo_fill(cr);
  cairo_move_to(cr, size * 0.43, size * 0.33);
  cairo_line_to(cr, size * 0.62, size * 0.47);
  cairo_line_to(cr, size * 0.43, size * 0.61);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_rectangle(cr, size * 0.3, size * 0.82, size * 0.4, size * 0.06);
  cairo_set_source_rgb(cr, 0.13, 0.14, 0.18);
  cairo_fill(cr);
}

}  // namespace

GdkPixbuf* NewAppIcon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  PaintTelevision(cr, size);
  cairo_destroy(cr);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return icon;
}

void PaintSplashPicture(cairo_t* cr, int width, int height, const std::string& productName) {
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.10, 0.22, 0.45);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.02, 0.04, 0.10);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  cairo_save(cr);
  cairo_translate(cr, width - height * 0.62, height * 0.18);
  PaintTelevision(cr, height * 0.5);
  cairo_restore(cr);

  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_font_size(cr, height * 0.1);
  cairo_move_to(cr, width * 0.08, height * 0.78);
  cairo_show_text(cr, productName.c_str());
}

void PaintCloseButton(cairo_t* cr, int width, int height) {
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, width * 0.28, height * 0.28);
  cairo_line_to(cr, width * 0.72, height * 0.72);
  cairo_move_to(cr, width * 0.72, height * 0.28);
  cairo_line_to(cr, width * 0.28, height * 0.72);
  cairo_stroke(cr);
}

}  // namespace platform
