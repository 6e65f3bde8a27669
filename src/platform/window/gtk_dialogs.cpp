#include "platform/window/gtk_dialogs.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/window/dialog_units.h"
#include "platform/window/gtk_pictures.h"

namespace platform {
namespace {

// The splash template: 250 by 150 dialog units; corners rounded by 40 by 40
// pixel ellipses.
const int kSplashWidth = DialogX(250), kSplashHeight = DialogY(150);
constexpr double kSplashCornerRadius = 20;

// A canvas on a cairo image surface (ARGB32): the logo's pixels, opaque.
class SurfaceCanvas : public Canvas {
 public:
  explicit SurfaceCanvas(cairo_surface_t* surface) : surface_(surface) {}
  void CopyPixels(int x, int y, int width, int height, const uint32_t* pixels, int stride) override {
    cairo_surface_flush(surface_);
    const int surfaceWidth = cairo_image_surface_get_width(surface_);
    const int surfaceHeight = cairo_image_surface_get_height(surface_);
    const int rowBytes = cairo_image_surface_get_stride(surface_);
    unsigned char* data = cairo_image_surface_get_data(surface_);
    for (int row = 0; row < height; ++row) {
      const int ty = y + row;
      if (ty < 0 || ty >= surfaceHeight) continue;
      auto* target = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(ty) * rowBytes);
      for (int column = 0; column < width; ++column) {
        const int tx = x + column;
        if (tx < 0 || tx >= surfaceWidth) continue;
        target[tx] = 0xFF000000u | (pixels[static_cast<size_t>(row) * stride + column] & 0xFFFFFFu);
      }
    }
    cairo_surface_mark_dirty(surface_);
  }

 private:
  cairo_surface_t* surface_;
};

void RoundedPath(cairo_t* cr, int width, int height, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

cairo_region_t* RoundedRegion(int width, int height, double radius) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  RoundedPath(cr, width, height, radius);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

}  // namespace

std::string Mnemonic(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') out += "__";
    else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') out += text[i++];
    else if (text[i] == '&') out += '_';
    else out += text[i];
  }
  return out;
}

// The buttons carry the program's texts, not the toolkit's in the system's language.
int RunMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption, MessageIcon icon,
                  MessageButtons buttons, const ButtonTexts& texts) {
  static const GtkMessageType kTypes[] = {GTK_MESSAGE_OTHER, GTK_MESSAGE_WARNING, GTK_MESSAGE_INFO,
                                          GTK_MESSAGE_QUESTION};
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, kTypes[static_cast<int>(icon)], GTK_BUTTONS_NONE,
                                          "%s", text.c_str());
  if (buttons == MessageButtons::YesNo) {
    gtk_dialog_add_buttons(GTK_DIALOG(box), Mnemonic(texts.no).c_str(), GTK_RESPONSE_NO,
                           Mnemonic(texts.yes).c_str(), GTK_RESPONSE_YES, nullptr);  // GTK's own order
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), Mnemonic(texts.ok).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  if (!parent) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (buttons == MessageButtons::YesNo) return response == GTK_RESPONSE_YES ? kResultYes : kResultNo;
  return kResultOk;
}

void RunAboutBox(GtkWindow* parent, const std::string& caption, const std::string& line, const std::string& secondLine,
                 const std::string& ok, GdkPixbuf* icon) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(caption.c_str(), parent, GTK_DIALOG_MODAL, Mnemonic(ok).c_str(),
                                                  GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(icon), FALSE, FALSE, 0);
  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget* product = gtk_label_new(line.c_str());
  gtk_widget_set_name(product, "control1010");
  gtk_label_set_xalign(GTK_LABEL(product), 0);
  GtkWidget* second = gtk_label_new(secondLine.c_str());
  gtk_label_set_xalign(GTK_LABEL(second), 0);
  gtk_box_pack_start(GTK_BOX(lines), product, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(lines), second, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// On an X server the splash is a popup the program places at the screen's
// corner, its corners cut by a window shape. A Wayland compositor places
// windows itself and has no parentless popups: there it is a borderless
// splash window wherever the compositor puts it, its corners transparent.
GtkSplash::GtkSplash(const std::string& productName)
    : productName_(productName), rounded_(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())),
      window_(gtk_window_new(rounded_ ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP)) {
  gtk_window_set_title(GTK_WINDOW(window_), productName_.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kSplashWidth, kSplashHeight);
  gtk_widget_set_size_request(window_, kSplashWidth, kSplashHeight);
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(OnDraw), this);
  if (rounded_) {
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, rgba);
    gtk_widget_realize(window_);
  } else {
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_widget_realize(window_);
    cairo_region_t* region = RoundedRegion(kSplashWidth, kSplashHeight, kSplashCornerRadius);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
  }
  gtk_widget_show(window_);
  WaitUntilDrawn();
}

GtkSplash::~GtkSplash() {
  gtk_widget_destroy(window_);
  if (logo_) cairo_surface_destroy(logo_);
}

void GtkSplash::Paint(const SplashLogo& logo) {
  if (logo_) cairo_surface_destroy(logo_);
  logo_ = nullptr;
  if (logo.draw && logo.width > 0 && logo.height > 0) {
    logo_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::min(logo.width, kSplashWidth),
                                       std::min(logo.height, kSplashHeight));
    SurfaceCanvas canvas(logo_);
    logo.draw(canvas);
  }
  drawn_ = false;
  gtk_widget_queue_draw(window_);
  WaitUntilDrawn();
}

gboolean GtkSplash::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* splash = static_cast<GtkSplash*>(self);
  if (splash->rounded_) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    RoundedPath(cr, kSplashWidth, kSplashHeight, kSplashCornerRadius);
    cairo_clip(cr);
  }
  PaintSplashPicture(cr, kSplashWidth, kSplashHeight, splash->productName_);
  if (splash->logo_) {
    cairo_set_source_surface(cr, splash->logo_, 0, 0);
    cairo_paint(cr);
  }
  splash->drawn_ = true;
  return TRUE;
}

void GtkSplash::WaitUntilDrawn() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!drawn_ && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  gdk_display_flush(gtk_widget_get_display(window_));
}

}  // namespace platform
