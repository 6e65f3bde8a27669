#include "platform/window/gtk_host.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/process.h"
#include "platform/share_folder.h"
#include "platform/time_scale.h"
#include "platform/window/dialog_units.h"
#include "platform/window/flash_host_page.h"
#include "platform/window/gtk_browser_control.h"
#include "platform/window/gtk_dialogs.h"
#include "platform/window/gtk_flash_control.h"
#include "platform/window/gtk_pictures.h"
#include "platform/window/trace.h"
#ifdef STREMORA_HAVE_X11
#include "platform/window/x11_display_modes.h"
#endif

namespace platform {
namespace {

// The control id a close button's click reports, kept on its widget.
constexpr char kControlIdKey[] = "window-control-id";

// Windows' key codes for the GDK keys the window's filter may look at.
int VirtualKey(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>(keyval - GDK_KEY_a + 'A');
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval);
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return 13;
    case GDK_KEY_Escape: return 27;
    case GDK_KEY_space: return 32;
    case GDK_KEY_Tab: return 9;
    case GDK_KEY_BackSpace: return 8;
    case GDK_KEY_Left: return 37;
    case GDK_KEY_Up: return 38;
    case GDK_KEY_Right: return 39;
    case GDK_KEY_Down: return 40;
    default: return static_cast<int>(keyval & 0xFFFF);
  }
}

class GtkHost final : public UiHost {
 public:
  GtkHost();
  ~GtkHost() override;

  int RunModal(UiWindow& window) override;
  void EndModal(int result) override;
  void Wait(unsigned milliseconds) override;
  bool PostCommand(int id) override;
  bool RequestClose() override;
  void PostQuit(int exitCode) override;
  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;
  void SetButtonTexts(std::function<ButtonTexts()> texts) override { buttonTexts_ = std::move(texts); }
  int MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                 MessageButtons buttons) override;
  void SetCaption(const std::string& text) override;
  std::string Caption() override { return caption_; }
  void SetIcon(int resource) override;
  void AppendSystemMenu(const std::string& text, int command) override;
  void MoveControl(int control, int x, int y, int width, int height) override;
  Rect ControlRect(int control) override;
  void RaiseControl(int control) override;
  void ShowCursor(bool show) override;
  void CursorPosition(int* x, int* y) override;
  int TrackContextMenu(const std::vector<MenuItem>& items, int x, int y) override;
  void ShowAboutBox(const std::string& caption, const std::string& line, const std::string& secondLine) override;
  void FlashPut(int control, const std::string& property, const std::string& value) override;
  void FlashStop(int control) override;
  bool FlashCallFunction(int control, const std::string& request) override;
  void FlashShowMessage(int control, const std::string& text) override;
  void BrowserNavigate(int control, const std::string& url) override;
  void OpenWithDefaultHandler(const std::string& url) override;
  unsigned WindowStyle() override { return style_; }
  void SetWindowStyle(unsigned style) override;
  Placement WindowPlacement() override;
  void SetWindowPlacement(const Placement& placement) override;
  Rect DesktopRect() override;
  Rect AdjustForFrame(const Rect& client, unsigned style) override;
  DisplayMode CurrentDisplayMode() override;
  bool EnumDisplayMode(int index, DisplayMode* mode) override;
  bool ChangeDisplayMode(const DisplayMode& mode) override;
  // No taskbar of ours to hide: the window manager keeps panels below a
  // fullscreen window.
  bool TaskbarRect(Rect*) override { return false; }
  void MoveTaskbar(const Rect&) override {}
  void EnableTaskbar(bool) override {}
  void ShowTaskbar(bool) override {}
  void ShowSplash(const std::string& productName) override;
  void PaintSplash(const SplashLogo& logo) override;
  void CloseSplash() override { splash_.reset(); }
  std::optional<std::string> FlashRuntimeVersion() override;

 private:
  struct Control {
    GtkWidget* widget = nullptr;
    Rect rect;
    std::unique_ptr<GtkFlashControl> flash;
    std::unique_ptr<GtkBrowserControl> browser;
    // A movie just parked stays in view where it was, above the others,
    // until the movie taking its place has painted: no black frame between.
    bool handingOver = false;
    Rect handoverRect;
  };
  struct TimerSource {
    GtkHost* host;
    int id;
  };

  // Runs f on the window unless it is gone or a handler already failed; an
  // exception ends the run and comes out of RunModal.
  void Deliver(const std::function<void(UiWindow&)>& f);
  // The window and its controls as the running window's template says.
  void CreateWindow();
  void CreateToplevel(const Rect& client);
  void CreateTitleBar();
  GtkWidget* CreateOverlay();  // the background under the controls
  void CreateControls();
  void CreateFlashControl(Control& c, int id);
  void CreateCloseButton(Control& c, int id);
  void CreateBrowserControl(Control& c, int id);
  void ConnectWindowEvents();
  // The Flash controls of warmUp from index next on, one after the other.
  void WarmUpInTurn(std::vector<int> warmUp, size_t next);
  void DestroyWindow();
  void ApplyStacking();
  void ApplyControl(Control& c, const Rect& before);
  void HandOver(Control& parked);
  void QueueLayout();
  void EndHandOver();
  // Any thread: queued for the window's loop; false while no window runs.
  bool Post(std::function<void(UiWindow&)> work);
  void DispatchPosted();
  void ScheduleDispatch();
  void ScheduleDispatchLocked();
  void ShowSystemMenu(GtkWidget* anchor);
  bool InClientArea(GdkEvent* event) const;
  // Runs a nested loop until the menu is done; the chosen command or 0.
  int RunMenu(GtkWidget* menu, const std::function<void(GtkMenu*)>& popup);
  void CheckActivation();
  bool Filter(GdkEvent* event);
  void NoteSize(int width, int height);

  static void OnGdkEvent(GdkEvent* event, gpointer self);
  static gboolean OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static gboolean OnTimer(gpointer data);
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  void ReadNormal();
  void MoveToNormal(const Rect& normal);

  UiWindow* window_ = nullptr;
  std::exception_ptr failure_;
  GMainLoop* loop_ = nullptr;
  bool ended_ = false, quitPending_ = false;
  int endResult_ = 0;

  std::mutex postMutex_;  // guards posted_, accepting_, dispatchScheduled_
  std::deque<std::function<void(UiWindow&)>> posted_;
  bool accepting_ = false, dispatchScheduled_ = false;

  std::map<int, guint> timers_;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::map<int, Control> controls_;
  std::vector<int> stacking_;  // topmost first
  int clientWidth_ = 0, clientHeight_ = 0;
  // The running window's template; the first one gives the caption, which a
  // window run after it finds as the one before left it.
  DialogTemplate template_;
  bool templateTaken_ = false;
  std::string caption_;
  unsigned style_ = 0x10CE0000;  // visible, caption, system menu, sizing border, minimize box
  Rect normal_;  // the window's position and size (as GTK gives them) in its normal state
  // The normal rectangle to take once the window manager has let the window
  // out of fullscreen or maximized.
  std::optional<Rect> pendingNormal_;
  GtkWidget* titleBar_ = nullptr;
  std::vector<std::pair<std::string, int>> systemMenu_;
  GdkPixbuf* icon_ = nullptr;
  bool cursorHidden_ = false;
  int nestedLoops_ = 0;  // menus and boxes: focus moves among our own windows meanwhile
  bool appActive_ = false;
  GdkEvent* filtering_ = nullptr;
  bool allocating_ = false, layoutQueued_ = false;  // inside the overlay's allocation; a layout asked for after it
  bool waiting_ = false;  // inside Wait: nothing reaches the window  // the input event the window's filter is looking at
  std::unique_ptr<GtkSplash> splash_;
  std::function<ButtonTexts()> buttonTexts_;
  ButtonTexts CurrentButtonTexts() const { return buttonTexts_ ? buttonTexts_() : ButtonTexts{}; }
#ifdef STREMORA_HAVE_X11
  // Display modes are the X server's, and only where the window is on one:
  // under Wayland (with an Xwayland beside it) fullscreen is the compositor's
  // and no mode is switched.
  std::unique_ptr<X11DisplayModes> modes_;
  bool HasModes() const { return modes_ && modes_->ok(); }
#endif
};

GtkHost::GtkHost() : icon_(NewAppIcon(48)) {
#ifdef STREMORA_HAVE_X11
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) modes_ = std::make_unique<X11DisplayModes>();
#endif
  gtk_window_set_default_icon(icon_);
  gdk_event_handler_set(OnGdkEvent, this, nullptr);
}

GtkHost::~GtkHost() { g_object_unref(icon_); }

void GtkHost::Deliver(const std::function<void(UiWindow&)>& f) {
  if (!window_ || failure_) return;
  try {
    f(*window_);
  } catch (...) {
    failure_ = std::current_exception();
    if (loop_) g_main_loop_quit(loop_);
  }
}

int GtkHost::RunModal(UiWindow& window) {
  window_ = &window;
  ended_ = false;
  failure_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    accepting_ = true;
  }
  template_ = window.Template();
  if (!templateTaken_) caption_ = template_.caption;
  templateTaken_ = true;
  CreateWindow();
  // A dialog learns its client size before its initialisation.
  const Rect client = DialogUnitsToPixels(template_.clientArea);
  NoteSize(client.width(), client.height());
  Deliver([](UiWindow& w) { w.OnInitDialog(); });
  int minWidth = 0, minHeight = 0;
  Deliver([&](UiWindow& w) { w.MinimumTrackSize(&minWidth, &minHeight); });
  GdkGeometry hints{};
  hints.min_width = minWidth;
  hints.min_height = minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(toplevel_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!ended_ && !quitPending_ && !failure_) {
    gtk_widget_show(toplevel_);
    loop_ = g_main_loop_new(nullptr, FALSE);
    ScheduleDispatch();
    if (!ended_ && !quitPending_ && !failure_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    accepting_ = false;
    posted_.clear();
  }
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  // Nothing reaches the window from here on: what its controls still report
  // while they go would only start timers and loads again.
  window_ = nullptr;
  DestroyWindow();
#ifdef STREMORA_HAVE_X11
  // Whatever way the window ended, the display goes back to its own mode.
  if (modes_) modes_->RestoreOriginal();
#endif
  if (failure_) std::rethrow_exception(failure_);
  if (ended_) return endResult_;
  return kResultQuit;
}

void GtkHost::CreateWindow() {
  const Rect client = DialogUnitsToPixels(template_.clientArea);
  CreateToplevel(client);
  CreateTitleBar();
  normal_ = {0, 0, client.width(), client.height()};
  pendingNormal_.reset();
  clientWidth_ = clientHeight_ = 0;

  systemMenu_.clear();
  GtkWidget* background = CreateOverlay();
  CreateControls();
  WarmUpInTurn(template_.warmUp, 0);
  gtk_widget_show(background);
  gtk_widget_show(overlay_);
  for (auto& [id, c] : controls_) ApplyControl(c, c.rect);
  ConnectWindowEvents();
}

void GtkHost::CreateToplevel(const Rect& client) {
  toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(toplevel_), caption_.c_str());
  // Black from the first frame, as the movies' background, never the theme's grey.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_default_size(GTK_WINDOW(toplevel_), client.width(), client.height());
  gtk_window_set_position(GTK_WINDOW(toplevel_), GTK_WIN_POS_CENTER);
  // A position is where the window itself is, its client-side frame
  // included, both as GTK reads it and as gtk_window_move takes it: no frame
  // margins added on one side and taken away on the other by GTK's idea of
  // the window's state at the time.
  gtk_window_set_gravity(GTK_WINDOW(toplevel_), GDK_GRAVITY_STATIC);
}

// The caption is a title bar of our own: it carries the system menu at its
// left, where a Windows window keeps it, then the title, minimize and close.
void GtkHost::CreateTitleBar() {
  titleBar_ = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titleBar_), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(titleBar_), ":minimize,close");
  GdkPixbuf* small = gdk_pixbuf_scale_simple(icon_, 16, 16, GDK_INTERP_BILINEAR);
  GtkWidget* systemButton = gtk_button_new();
  gtk_button_set_image(GTK_BUTTON(systemButton), gtk_image_new_from_pixbuf(small));
  g_object_unref(small);
  gtk_button_set_relief(GTK_BUTTON(systemButton), GTK_RELIEF_NONE);
  gtk_widget_set_name(systemButton, "system-menu");
  g_signal_connect(systemButton, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                     static_cast<GtkHost*>(self)->ShowSystemMenu(GTK_WIDGET(button));
                   }),
                   this);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(titleBar_), systemButton);
  gtk_widget_show_all(titleBar_);
  gtk_window_set_titlebar(GTK_WINDOW(toplevel_), titleBar_);
  gtk_window_set_decorated(GTK_WINDOW(toplevel_), (style_ & kCaptionStyleBits) != 0);
}

// The client area: a black background under the controls, which the
// overlay places where their rectangles say.
GtkWidget* GtkHost::CreateOverlay() {
  overlay_ = gtk_overlay_new();
  GtkWidget* background = gtk_drawing_area_new();
  g_signal_connect(background, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 0, 0, 0);  // the movie covers the client area
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(overlay_), background);
  gtk_container_add(GTK_CONTAINER(toplevel_), overlay_);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(OnChildPosition), this);
  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     const bool outer = std::exchange(host->allocating_, true);
                     host->NoteSize(a->width, a->height);
                     host->allocating_ = outer;
                   }),
                   this);
  return background;
}

void GtkHost::CreateControls() {
  stacking_.clear();
  for (const TemplateControl& t : template_.controls) {
    Control& c = controls_[t.id];
    c.rect = DialogUnitsToPixels(t.area);
    switch (t.kind) {
      case ControlKind::Flash: CreateFlashControl(c, t.id); break;
      case ControlKind::CloseButton: CreateCloseButton(c, t.id); break;
      case ControlKind::Browser: CreateBrowserControl(c, t.id); break;
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), c.widget);
    stacking_.push_back(t.id);
  }
  ApplyStacking();
}

void GtkHost::CreateFlashControl(Control& c, int id) {
  c.flash = std::make_unique<GtkFlashControl>(
      [this, id](const std::string& request) { Deliver([&](UiWindow& w) { w.OnFlashCall(id, request); }); },
      [this, id] { Deliver([id](UiWindow& w) { w.OnFlashFailed(id); }); },
      [id](const std::string& text) { Trace("FlashLog " + std::to_string(id) + " " + TraceQuote(text)); });
  c.widget = c.flash->widget();
}

void GtkHost::CreateCloseButton(Control& c, int id) {
  c.widget = gtk_event_box_new();
  g_object_set_data(G_OBJECT(c.widget), kControlIdKey, GINT_TO_POINTER(id));
  GtkWidget* picture = gtk_drawing_area_new();
  g_signal_connect(picture, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                     PaintCloseButton(cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(c.widget), picture);
  gtk_widget_show(picture);
  g_object_ref_sink(c.widget);
  g_signal_connect(c.widget, "button-release-event",
                   G_CALLBACK(+[](GtkWidget* button, GdkEventButton* e, gpointer self) -> gboolean {
                     const int control = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kControlIdKey));
                     if (e->button == 1)
                       static_cast<GtkHost*>(self)->Deliver([control](UiWindow& w) { w.OnControlClicked(control); });
                     return TRUE;
                   }),
                   this);
}

void GtkHost::CreateBrowserControl(Control& c, int id) {
  GtkBrowserControl::Events events;
  events.beforeNavigate = [this, id](const std::string& url, unsigned flags, const std::string& frame) {
    bool cancel = false;
    Deliver([&](UiWindow& w) { w.OnBeforeNavigate(id, url, flags, frame, cancel); });
    return cancel;
  };
  events.navigateError = [this, id] { Deliver([id](UiWindow& w) { w.OnNavigateError(id); }); };
  c.browser = std::make_unique<GtkBrowserControl>(std::move(events));
  c.widget = c.browser->widget();
}

void GtkHost::ConnectWindowEvents() {
  gtk_widget_add_events(toplevel_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(toplevel_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->Deliver([](UiWindow& w) { w.OnClose(); });
                     return TRUE;  // the window's own close path decides
                   }),
                   this);
  g_signal_connect(toplevel_, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkHost*>(self)->CheckActivation();
                   }),
                   this);
  // After GTK's own handler, which is what puts the title bar and frame back.
  g_signal_connect_after(toplevel_, "window-state-event", G_CALLBACK(OnWindowState), this);
}

// The runtime compiles for seconds, and two pages compiling at once on a
// small machine both finish late: one after the other, in the order the
// window shows them.
void GtkHost::WarmUpInTurn(std::vector<int> warmUp, size_t next) {
  if (next >= warmUp.size()) return;
  auto control = controls_.find(warmUp[next]);
  if (control == controls_.end() || !control->second.flash) return;
  std::function<void()> then;
  if (next + 1 < warmUp.size()) then = [this, warmUp, next] { WarmUpInTurn(warmUp, next + 1); };
  control->second.flash->WarmUp(std::move(then));
}

// The rectangle of the normal state, as a placement holds it, read from the
// window while it is in that state: decorated, neither fullscreen, maximized
// nor minimized, and not on its way back to a rectangle asked for. On the way
// into fullscreen the caption goes first (SetWindowStyle), so what is read
// then stands through the mode change (which may squeeze the window) and
// fullscreen itself. Read when wanted, not kept from configure events: while
// the window manager takes the window on, those can give where the window was
// before its frame was placed, and nothing corrects them while it stays put.
void GtkHost::ReadNormal() {
  if (!toplevel_ || !gtk_widget_get_realized(toplevel_) || !(style_ & kCaptionStyleBits) || pendingNormal_) return;
  const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(toplevel_));
  if (state & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
               GDK_WINDOW_STATE_FULLSCREEN))
    return;
  // The measures gtk_window_move and gtk_window_resize take: a round trip is exact.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(toplevel_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(toplevel_), &width, &height);
  normal_ = {x, y, x + width, y + height};
}

gboolean GtkHost::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->pendingNormal_ &&
      !(event->new_window_state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED))) {
    const Rect normal = *host->pendingNormal_;
    host->pendingNormal_.reset();
    host->MoveToNormal(normal);
  }
  return FALSE;
}

// Only once GTK counts the window as normal: it works a size out from the
// state the window manager last reported, and while that is still fullscreen
// the size it asks for leaves out the title bar and frame, so the window
// would come back shrunk by them.
void GtkHost::MoveToNormal(const Rect& normal) {
  GtkWindow* w = GTK_WINDOW(toplevel_);
  gtk_window_move(w, normal.left, normal.top);
  gtk_window_resize(w, std::max(1, normal.width()), std::max(1, normal.height()));
}

void GtkHost::DestroyWindow() {
  if (!toplevel_) return;
  if (cursorHidden_) ShowCursor(true);
  for (auto& [id, c] : controls_) {
    gtk_container_remove(GTK_CONTAINER(overlay_), c.widget);
    if (!c.flash && !c.browser) g_object_unref(c.widget);
  }
  controls_.clear();
  gtk_widget_destroy(toplevel_);
  toplevel_ = overlay_ = titleBar_ = nullptr;
  // Let the views' processes hear of it before the next window; a display
  // that always has something pending (a compositor's frame callbacks) must
  // not hold the program here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, FALSE);
}

gboolean GtkHost::OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self) {
  for (auto& [id, c] : static_cast<GtkHost*>(self)->controls_) {
    if (c.widget != widget) continue;
    const Rect& r = c.handingOver ? c.handoverRect : c.rect;
    *allocation = {r.left, r.top, std::max(r.width(), 1), std::max(r.height(), 1)};
    return TRUE;
  }
  return FALSE;
}

void GtkHost::ApplyControl(Control& c, const Rect& before) {
  // A control of no size is not shown at all (as a zero-size window shows
  // nothing); nor is a stopped movie parked at a pixel (the intro once the
  // main movie shows), whose page would otherwise keep painting.
  const bool parked = c.flash && c.flash->stopped() && c.rect.width() <= 1 && c.rect.height() <= 1;
  const bool hidden = c.rect.width() <= 0 || c.rect.height() <= 0 || parked;
  const bool wasShown = before.width() > 1 && before.height() > 1 && gtk_widget_get_visible(c.widget);
  if (parked && wasShown && !c.handingOver) {
    c.handoverRect = before;
    HandOver(c);
  } else if (!c.handingOver || !parked) {
    c.handingOver = false;
    if (hidden) gtk_widget_hide(c.widget);
    else gtk_widget_show(c.widget);
    // Nor does it keep a page running: the parked movie's goes at once, a
    // closed pane's once it shows its blank page.
    if (parked) c.flash->Release();
  }
  if (c.browser) c.browser->SetHidden(hidden);
  QueueLayout();
}

// A resize asked for while the overlay is being allocated (the window's size
// handler moving its controls) is lost where nothing else asks for a frame
// (a Wayland compositor sends none unasked): it is asked for again once the
// allocation is over.
void GtkHost::QueueLayout() {
  if (!overlay_) return;
  gtk_widget_queue_resize(overlay_);
  if (!allocating_ || layoutQueued_) return;
  layoutQueued_ = true;
  g_idle_add(+[](gpointer self) -> gboolean {
    auto* host = static_cast<GtkHost*>(self);
    host->layoutQueued_ = false;
    if (host->overlay_) gtk_widget_queue_resize(host->overlay_);
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkHost::HandOver(Control& parked) {
  parked.handingOver = true;
  ApplyStacking();
  // Once the moves of this turn are laid out, the movies shown now are asked
  // to say when they have painted; a page that never says ends it in a second.
  g_idle_add(+[](gpointer self) -> gboolean {
    auto* host = static_cast<GtkHost*>(self);
    auto waiting = std::make_shared<int>(1);
    auto done = [host, waiting] {
      if (--*waiting == 0) host->EndHandOver();
    };
    for (auto& [id, c] : host->controls_)
      if (c.flash && !c.handingOver && gtk_widget_get_visible(c.widget) && c.rect.width() > 1) {
        ++*waiting;
        c.flash->WhenPainted(done);
      }
    done();
    return G_SOURCE_REMOVE;
  }, this);
  g_timeout_add(1000, +[](gpointer self) -> gboolean {
    static_cast<GtkHost*>(self)->EndHandOver();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkHost::EndHandOver() {
  bool ended = false;
  for (auto& [id, c] : controls_)
    if (c.handingOver) {
      c.handingOver = false;
      ended = true;
      ApplyControl(c, c.rect);
    }
  if (ended) ApplyStacking();
}

void GtkHost::ApplyStacking() {
  // A movie handing over lies just above the movie that takes its place.
  std::vector<int> order;
  bool placed = false;
  for (int id : stacking_) {
    if (controls_[id].handingOver) continue;
    if (controls_[id].flash && !placed) {
      for (int other : stacking_)
        if (controls_[other].handingOver) order.push_back(other);
      placed = true;
    }
    order.push_back(id);
  }
  for (int id : stacking_)
    if (controls_[id].handingOver && !placed) order.push_back(id);
  // The overlay draws its last child on top.
  for (size_t i = 0; i < order.size(); ++i)
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), controls_[order[i]].widget,
                                static_cast<int>(order.size() - 1 - i));
}

void GtkHost::NoteSize(int width, int height) {
  if (width == clientWidth_ && height == clientHeight_) return;
  clientWidth_ = width;
  clientHeight_ = height;
  // GTK does not say whether the user is dragging a border; a held button
  // while the size changes is that drag.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkModifierType buttons = static_cast<GdkModifierType>(0);
  gdk_device_get_state(gdk_seat_get_pointer(seat), gdk_get_default_root_window(), nullptr, &buttons);
  if (buttons & GDK_BUTTON1_MASK) Deliver([&](UiWindow& w) { w.OnSizing(width, height); });
  Deliver([&](UiWindow& w) { w.OnSize(width, height); });
}

// The views load their pages and the Flash runtime meanwhile; posted work
// and timers wait for the window's loop.
void GtkHost::Wait(unsigned milliseconds) {
  const bool wasWaiting = std::exchange(waiting_, true);
  bool due = false;
  g_timeout_add(static_cast<guint>(Scaled(std::chrono::milliseconds(milliseconds)).count()), [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &due);
  while (!due) g_main_context_iteration(nullptr, TRUE);
  waiting_ = wasWaiting;
  ScheduleDispatch();
}

void GtkHost::EndModal(int result) {
  ended_ = true;
  endResult_ = result;
  if (loop_) g_main_loop_quit(loop_);
}

bool GtkHost::Post(std::function<void(UiWindow&)> work) {
  std::lock_guard<std::mutex> lock(postMutex_);
  if (!accepting_) return false;
  posted_.push_back(std::move(work));
  ScheduleDispatchLocked();
  return true;
}

bool GtkHost::PostCommand(int id) {
  return Post([id](UiWindow& w) { w.OnCommand(id); });
}

bool GtkHost::RequestClose() {
  return Post([](UiWindow& w) { w.OnClose(); });
}

void GtkHost::ScheduleDispatch() {
  std::lock_guard<std::mutex> lock(postMutex_);
  ScheduleDispatchLocked();
}

void GtkHost::ScheduleDispatchLocked() {
  if (dispatchScheduled_ || posted_.empty()) return;
  dispatchScheduled_ = true;
  g_idle_add(+[](gpointer self) -> gboolean {
    static_cast<GtkHost*>(self)->DispatchPosted();
    return G_SOURCE_REMOVE;
  }, this);
}

// Posted work runs in the order it was posted, one item at a time, once the
// window's loop runs (as posted messages wait for a dialog's loop).
void GtkHost::DispatchPosted() {
  for (;;) {
    std::function<void(UiWindow&)> next;
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      if (posted_.empty() || !window_ || ended_ || !loop_ || waiting_) {
        dispatchScheduled_ = false;
        return;
      }
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    Deliver(next);
  }
}

void GtkHost::PostQuit(int) {
  quitPending_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

gboolean GtkHost::OnTimer(gpointer data) {
  auto* t = static_cast<TimerSource*>(data);
  GtkHost* host = t->host;
  const int id = t->id;
  const guint self = g_source_get_id(g_main_current_source());
  if (!host->waiting_) host->Deliver([id](UiWindow& w) { w.OnTimer(id); });
  auto it = host->timers_.find(id);
  return it != host->timers_.end() && it->second == self ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void GtkHost::SetTimer(int id, unsigned milliseconds) {
  KillTimer(id);
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, OnTimer, new TimerSource{this, id},
                                   [](gpointer data) { delete static_cast<TimerSource*>(data); });
}

void GtkHost::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

int GtkHost::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons) {
  GtkWindow* parent = toplevel_ && gtk_widget_get_visible(toplevel_) ? GTK_WINDOW(toplevel_) : nullptr;
  const ButtonTexts texts = CurrentButtonTexts();
  ++nestedLoops_;
  int answer = RunMessageBox(parent, text, caption, icon, buttons, texts);
  --nestedLoops_;
  CheckActivation();
  return answer;
}

void GtkHost::SetCaption(const std::string& text) {
  caption_ = text;
  if (toplevel_) gtk_window_set_title(GTK_WINDOW(toplevel_), text.c_str());
}

void GtkHost::SetIcon(int) {
  if (toplevel_) gtk_window_set_icon(GTK_WINDOW(toplevel_), icon_);
}

void GtkHost::AppendSystemMenu(const std::string& text, int command) {
  // The separator keeps our entries apart from the ones above; here there are none.
  if (!systemMenu_.empty() && systemMenu_.back().second != 0) systemMenu_.push_back({"", 0});
  systemMenu_.push_back({text, command});
}

void GtkHost::MoveControl(int control, int x, int y, int width, int height) {
  auto it = controls_.find(control);
  if (it == controls_.end()) return;
  const Rect before = it->second.rect;
  it->second.rect = {x, y, x + width, y + height};
  ApplyControl(it->second, before);
}

Rect GtkHost::ControlRect(int control) {
  auto it = controls_.find(control);
  return it == controls_.end() ? Rect{} : it->second.rect;
}

void GtkHost::RaiseControl(int control) {
  if (!controls_.count(control)) return;
  std::erase(stacking_, control);
  stacking_.insert(stacking_.begin(), control);
  ApplyStacking();
}

void GtkHost::ShowCursor(bool show) {
  if (!toplevel_ || !gtk_widget_get_realized(toplevel_)) return;
  cursorHidden_ = !show;
  GdkWindow* top = gtk_widget_get_window(toplevel_);
  GdkCursor* blank = show ? nullptr : gdk_cursor_new_for_display(gdk_window_get_display(top), GDK_BLANK_CURSOR);
  // The views keep windows of their own: the cursor goes over all of them.
  std::function<void(GdkWindow*)> apply = [&](GdkWindow* w) {
    gdk_window_set_cursor(w, blank);
    for (GList* child = gdk_window_peek_children(w); child; child = child->next) apply(GDK_WINDOW(child->data));
  };
  apply(top);
  if (blank) g_object_unref(blank);
}

void GtkHost::CursorPosition(int* x, int* y) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, x, y);
}

int GtkHost::RunMenu(GtkWidget* menu, const std::function<void(GtkMenu*)>& popup) {
  struct State {
    GMainLoop* loop;
    int chosen = 0;
  } state{g_main_loop_new(nullptr, FALSE)};
  g_object_set_data(G_OBJECT(menu), "state", &state);
  // The chosen item activates after the menu has let go: quit only once idle.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     g_idle_add(+[](gpointer loop) -> gboolean {
                       g_main_loop_quit(static_cast<GMainLoop*>(loop));
                       return G_SOURCE_REMOVE;
                     }, static_cast<State*>(data)->loop);
                   }),
                   &state);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i; i = i->next)
    g_signal_connect(i->data, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       static_cast<State*>(data)->chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "command"));
                     }),
                     &state);
  g_list_free(items);
  gtk_widget_show_all(menu);
  ++nestedLoops_;
  popup(GTK_MENU(menu));
  if (gtk_widget_get_visible(menu)) g_main_loop_run(state.loop);
  --nestedLoops_;
  g_main_loop_unref(state.loop);
  gtk_widget_destroy(menu);
  CheckActivation();
  return state.chosen;
}

int GtkHost::TrackContextMenu(const std::vector<MenuItem>& items, int, int) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* entry;
    if (item.text.empty()) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = item.checked ? gtk_check_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str())
                           : gtk_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str());
      if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
      if (item.isDefault) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
        gchar* escaped = g_markup_escape_text(Mnemonic(item.text).c_str(), -1);
        gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), (std::string("<b>") + escaped + "</b>").c_str());
        g_free(escaped);
      }
      g_object_set_data(G_OBJECT(entry), "command", GINT_TO_POINTER(item.command));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  if (toplevel_) gtk_menu_attach_to_widget(GTK_MENU(menu), toplevel_, nullptr);
  // At the pointer, where the menu was asked for.
  GdkEvent* trigger = filtering_;
  return RunMenu(menu, [trigger](GtkMenu* m) { gtk_menu_popup_at_pointer(m, trigger); });
}

// From the title bar's menu button, or Alt+Space as on Windows (where the
// window manager leaves that key to the window).
void GtkHost::ShowSystemMenu(GtkWidget* anchor) {
  if (systemMenu_.empty() || !toplevel_) return;
  GtkWidget* menu = gtk_menu_new();
  for (const auto& [text, command] : systemMenu_) {
    GtkWidget* entry = text.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_mnemonic(Mnemonic(text).c_str());
    g_object_set_data(G_OBJECT(entry), "command", GINT_TO_POINTER(command));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), toplevel_, nullptr);
  GdkEvent* trigger = filtering_;
  const int chosen = RunMenu(menu, [anchor, trigger](GtkMenu* m) {
    gtk_menu_popup_at_widget(m, anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  });
  if (chosen != 0) Deliver([chosen](UiWindow& w) { w.OnSysCommand(chosen); });
}

void GtkHost::ShowAboutBox(const std::string& caption, const std::string& line, const std::string& secondLine) {
  const std::string ok = CurrentButtonTexts().ok;
  ++nestedLoops_;
  RunAboutBox(toplevel_ ? GTK_WINDOW(toplevel_) : nullptr, caption, line, secondLine, ok, icon_);
  --nestedLoops_;
  CheckActivation();
}

// The application is active while any of its windows is; focus passing
// between our own windows (a box, a menu) is no change.
void GtkHost::CheckActivation() {
  if (nestedLoops_ > 0 || !toplevel_) return;
  bool active = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) active = active || gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(windows);
  if (active == appActive_) return;
  appActive_ = active;
  Deliver([active](UiWindow& w) { w.OnActivateApp(active); });
}

void GtkHost::FlashPut(int control, const std::string& property, const std::string& value) {
  auto it = controls_.find(control);
  if (it == controls_.end() || !it->second.flash) return;
  it->second.flash->Put(property, value);
  ApplyControl(it->second, it->second.rect);
}

void GtkHost::FlashStop(int control) {
  auto it = controls_.find(control);
  if (it == controls_.end() || !it->second.flash) return;
  it->second.flash->Stop();
  ApplyControl(it->second, it->second.rect);
}

bool GtkHost::FlashCallFunction(int control, const std::string& request) {
  auto it = controls_.find(control);
  return it != controls_.end() && it->second.flash && it->second.flash->CallFunction(request);
}

void GtkHost::FlashShowMessage(int control, const std::string& text) {
  auto it = controls_.find(control);
  if (it != controls_.end() && it->second.flash) it->second.flash->ShowMessage(text);
}

void GtkHost::BrowserNavigate(int control, const std::string& url) {
  auto it = controls_.find(control);
  if (it != controls_.end() && it->second.browser) it->second.browser->Navigate(url);
}

// Only web addresses leave for the user's browser: a page's link to a local
// file or another scheme would have the desktop open (or run) whatever it names.
void GtkHost::OpenWithDefaultHandler(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  if (web) SpawnDetached("xdg-open", {url});
}

// The caption comes and goes with the window manager's fullscreen state (see
// SetWindowPlacement), which hides and restores our title bar with it;
// switching GTK's decorations on a shown window races with that state.
// Losing the caption starts fullscreen: the normal rectangle is taken first.
void GtkHost::SetWindowStyle(unsigned style) {
  if ((style_ & kCaptionStyleBits) && !(style & kCaptionStyleBits)) ReadNormal();
  style_ = style;
}

Placement GtkHost::WindowPlacement() {
  ReadNormal();
  Placement p;
  p.normal = normal_;
  if (toplevel_ && gtk_widget_get_realized(toplevel_)) {
    const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(toplevel_));
    if (state & GDK_WINDOW_STATE_ICONIFIED) p.show = Placement::Show::Minimized;
    else if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) p.show = Placement::Show::Maximized;
  }
  return p;
}

// Maximized without a caption is the player's fullscreen: the window
// manager's fullscreen state, which also keeps panels below it.
void GtkHost::SetWindowPlacement(const Placement& placement) {
  if (!toplevel_) return;
  GtkWindow* w = GTK_WINDOW(toplevel_);
  pendingNormal_.reset();
  switch (placement.show) {
    case Placement::Show::Maximized:
      if (style_ & kCaptionStyleBits) gtk_window_maximize(w);
      else gtk_window_fullscreen(w);
      break;
    case Placement::Show::Minimized:
      gtk_window_iconify(w);
      break;
    case Placement::Show::Normal: {
      const GdkWindowState state =
          gtk_widget_get_realized(toplevel_) ? gdk_window_get_state(gtk_widget_get_window(toplevel_))
                                             : GdkWindowState{};
      gtk_window_unfullscreen(w);
      gtk_window_unmaximize(w);
      gtk_window_deiconify(w);
      normal_ = placement.normal;
      // Out of fullscreen or maximized the window manager acts first; the
      // rectangle follows once GTK has heard it (OnWindowState).
      if (state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED)) {
        pendingNormal_ = placement.normal;
      } else {
        MoveToNormal(placement.normal);
      }
      break;
    }
  }
}

Rect GtkHost::DesktopRect() {
#ifdef STREMORA_HAVE_X11
  if (HasModes()) {
    DisplayMode m = modes_->Current();
    if (m.width > 0) return {0, 0, m.width, m.height};
  }
#endif
  GdkRectangle area{};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

Rect GtkHost::AdjustForFrame(const Rect& client, unsigned style) {
  if (!(style & kCaptionStyleBits) || !titleBar_) return client;  // no caption: the window is its client area
  return {client.left, client.top - gtk_widget_get_allocated_height(titleBar_), client.right, client.bottom};
}

DisplayMode GtkHost::CurrentDisplayMode() {
#ifdef STREMORA_HAVE_X11
  if (HasModes()) return modes_->Current();
#endif
  const Rect desktop = DesktopRect();
  return {desktop.width(), desktop.height()};
}

bool GtkHost::EnumDisplayMode(int index, DisplayMode* mode) {
#ifdef STREMORA_HAVE_X11
  if (HasModes()) return modes_->Enumerate(index, mode);
#endif
  (void)index;
  (void)mode;
  return false;
}

bool GtkHost::ChangeDisplayMode(const DisplayMode& mode) {
#ifdef STREMORA_HAVE_X11
  if (HasModes()) return modes_->Change(mode);
#endif
  (void)mode;
  return false;
}

void GtkHost::ShowSplash(const std::string& productName) { splash_ = std::make_unique<GtkSplash>(productName); }

void GtkHost::PaintSplash(const SplashLogo& logo) {
  if (splash_) splash_->Paint(logo);
}

std::optional<std::string> GtkHost::FlashRuntimeVersion() {
  if (!RuffleInstalled()) return std::nullopt;
  return std::string(kFlashPlayerVersion);
}

// Every event of the process passes here before GTK dispatches it, as
// messages pass a window's filter before they are dispatched to a child.
void GtkHost::OnGdkEvent(GdkEvent* event, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  GdkWindow* target = event->any.window;
  // While a menu or a box runs its own loop the input is theirs, as a menu's
  // and a box's loop on Windows never pass it through the dialog's filter.
  // (On X11 it is aimed at their windows anyway; on Wayland keys keep coming
  // to the toplevel, which has the keyboard, and GTK hands them on.)
  if (host->toplevel_ && target && host->nestedLoops_ == 0 && gtk_widget_get_realized(host->toplevel_) &&
      gdk_window_get_toplevel(target) == gtk_widget_get_window(host->toplevel_)) {
    // GTK has not seen the event yet: menus opened from the filter take it as their trigger.
    GdkEvent* outer = std::exchange(host->filtering_, event);
    const bool consumed = host->Filter(event);
    host->filtering_ = outer;
    if (consumed) return;
  }
  gtk_main_do_event(event);
}

// The window sees key and mouse input before any of its controls does.
bool GtkHost::Filter(GdkEvent* event) {
  using Kind = InputEvent::Kind;
  InputEvent input;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      GdkEventKey* key = &event->key;
      input.kind = event->type == GDK_KEY_PRESS ? Kind::KeyDown : Kind::KeyUp;
      input.key = VirtualKey(key->keyval);
      const int original = input.key;
      bool consumed = false;
      Deliver([&](UiWindow& w) { consumed = w.PreTranslateInput(input); });
      if (consumed || input.key == 0) return true;
      if (input.key == 32 && original != 32) {
        // Escape goes on as a Space key press.
        key->keyval = GDK_KEY_space;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(key->window)),
                                              GDK_KEY_space, &keys, &count) &&
            count > 0)
          key->hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
      }
      if (event->type == GDK_KEY_PRESS && key->keyval == GDK_KEY_space && (key->state & GDK_MOD1_MASK)) {
        ShowSystemMenu(titleBar_);
        return true;
      }
      return false;
    }
    case GDK_MOTION_NOTIFY:
      if (!InClientArea(event)) return false;
      input.kind = Kind::MouseMove;
      input.x = static_cast<int>(event->motion.x_root);
      input.y = static_cast<int>(event->motion.y_root);
      break;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      if (!InClientArea(event)) return false;  // the title bar is the window manager's part on Windows
      if (event->button.button == 1) input.kind = event->type == GDK_BUTTON_PRESS ? Kind::LeftDown : Kind::LeftUp;
      else if (event->button.button == 3 && event->type == GDK_BUTTON_PRESS) input.kind = Kind::RightDown;
      else return false;
      input.x = static_cast<int>(event->button.x_root);
      input.y = static_cast<int>(event->button.y_root);
      break;
    default:
      return false;
  }
  bool consumed = false;
  Deliver([&](UiWindow& w) { consumed = w.PreTranslateInput(input); });
  return consumed;
}

// Input aimed at the controls or the client area, not at the title bar.
bool GtkHost::InClientArea(GdkEvent* event) const {
  GtkWidget* widget = gtk_get_event_widget(event);
  if (!widget || !overlay_) return false;
  if (widget == overlay_ || gtk_widget_is_ancestor(widget, overlay_)) return true;
  if (widget != toplevel_) return false;
  gdouble x = 0, y = 0;
  gdk_event_get_coords(event, &x, &y);
  int left = 0, top = 0;
  gtk_widget_translate_coordinates(overlay_, toplevel_, 0, 0, &left, &top);
  return y >= top && x >= left;
}

}  // namespace

std::unique_ptr<UiHost> MakeGtkHost() {
  // Before GTK starts: it names the windows after the program (WM_CLASS on
  // X11, the application id on Wayland), and the desktop finds the menu
  // entry, its icon and its name, by that.
  const ApplicationIdentity& identity = GetApplicationIdentity();
  if (!identity.id.empty()) {
    g_set_prgname(identity.id.c_str());
    gdk_set_program_class(identity.id.c_str());
  }
  if (!identity.name.empty()) g_set_application_name(identity.name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkHost>();
}

}  // namespace platform
