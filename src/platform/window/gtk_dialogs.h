#pragma once
#include <gtk/gtk.h>

#include <string>

#include "platform/window/ui_host.h"

namespace platform {

// Modal on the calling thread; kResultOk, kResultYes or kResultNo.
int RunMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption, MessageIcon icon,
                  MessageButtons buttons, const ButtonTexts& texts);

// The About box: its caption, the icon, the product line, the line under it, OK.
void RunAboutBox(GtkWindow* parent, const std::string& caption, const std::string& line, const std::string& secondLine,
                 const std::string& ok, GdkPixbuf* icon);

// "E&xit" as GTK writes a mnemonic: "E_xit".
std::string Mnemonic(const std::string& text);

// The splash: a borderless window with rounded corners at the screen's
// top-left (on Wayland where the compositor puts it), showing the built-in
// picture with the product's name and the logo over it. Start-up
// runs no loop while it shows, so showing and painting wait until the
// picture is on the screen.
class GtkSplash {
 public:
  explicit GtkSplash(const std::string& productName);
  ~GtkSplash();
  GtkSplash(const GtkSplash&) = delete;
  GtkSplash& operator=(const GtkSplash&) = delete;
  void Paint(const SplashLogo& logo);

 private:
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  void WaitUntilDrawn();

  std::string productName_;
  bool rounded_;  // corners drawn transparent (Wayland), not cut by a window shape
  GtkWidget* window_;
  cairo_surface_t* logo_ = nullptr;
  bool drawn_ = false;
};

}  // namespace platform
