#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace platform {

// A browser control: a web view whose navigation decisions go to the window
// first (address, flags, target frame; the window may cancel), and whose
// load failures are reported.
class GtkBrowserControl {
 public:
  // A user's click on a link, in the flags of a navigation.
  static constexpr unsigned kLinkClicked = 0x40;

  struct Events {
    // Returns true to cancel.
    std::function<bool(const std::string& url, unsigned flags, const std::string& targetFrame)> beforeNavigate;
    std::function<void()> navigateError;
  };

  explicit GtkBrowserControl(Events events);
  ~GtkBrowserControl();
  GtkBrowserControl(const GtkBrowserControl&) = delete;
  GtkBrowserControl& operator=(const GtkBrowserControl&) = delete;

  // What the window places: a holder that stays while the view in it comes and goes.
  GtkWidget* widget() const { return holder_; }
  void Navigate(const std::string& url);
  // A hidden control on a blank page needs no page at all: its view (and
  // the web process behind it) goes, and the next Navigate makes a new one,
  // as the first one makes the first.
  void SetHidden(bool hidden);

 private:
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void CreateView();
  void ReleaseIfBlank();

  GtkWidget* holder_;
  GtkWidget* view_ = nullptr;
  // What the window last asked the view to show: only a view asked for the
  // blank page may go, whatever WebKit reports while a new load is starting.
  std::string requested_;
  bool hidden_ = false;
  guint releaseSource_ = 0;
  Events events_;
};

}  // namespace platform
