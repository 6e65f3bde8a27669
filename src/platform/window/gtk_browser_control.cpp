#include "platform/window/gtk_browser_control.h"

#include "platform/window/gtk_web_context.h"

namespace platform {
namespace {

// What a view can show; any other scheme ("stremomsg://" included) is the
// window's to act on and never loads.
bool ViewCanShow(const std::string& url) {
  for (const char* scheme : {"http:", "https:", "about:", "data:"})
    if (url.starts_with(scheme)) return true;
  return false;
}

}  // namespace

GtkBrowserControl::GtkBrowserControl(Events events)
    : holder_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)), events_(std::move(events)) {
  g_object_ref_sink(holder_);
}

GtkBrowserControl::~GtkBrowserControl() {
  if (releaseSource_) g_source_remove(releaseSource_);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    // Ends with its window: see ~GtkFlashControl.
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
    gtk_widget_destroy(view_);
  }
  gtk_widget_destroy(holder_);
  g_object_unref(holder_);
}

// Made at the first navigation: a control that is never navigated (as most
// never are) holds no view at all.
void GtkBrowserControl::CreateView() {
  view_ = NewWebView();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // New windows are refused in the navigation decision; none is ever made.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(holder_), view_, TRUE, TRUE, 0);
  gtk_widget_show(view_);
}

void GtkBrowserControl::Navigate(const std::string& url) {
  if (!view_) CreateView();
  requested_ = url;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str());
}

void GtkBrowserControl::SetHidden(bool hidden) {
  hidden_ = hidden;
  ReleaseIfBlank();
}

void GtkBrowserControl::ReleaseIfBlank() {
  if (!hidden_ || !view_ || requested_ != "about:blank") return;
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri || webkit_web_view_is_loading(view) || g_strcmp0(uri, "about:blank") != 0) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(view_);  // the holder's reference was the last
  view_ = nullptr;
}

// Not inside the view's own signal: once it has returned.
void GtkBrowserControl::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* control = static_cast<GtkBrowserControl*>(self);
  if (event != WEBKIT_LOAD_FINISHED || !control->hidden_ || control->releaseSource_) return;
  control->releaseSource_ = g_idle_add(+[](gpointer data) -> gboolean {
    auto* c = static_cast<GtkBrowserControl*>(data);
    c->releaseSource_ = 0;
    c->ReleaseIfBlank();
    return G_SOURCE_REMOVE;
  }, control);
}

gboolean GtkBrowserControl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                           gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own choice
  auto* control = static_cast<GtkBrowserControl*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string url = webkit_uri_request_get_uri(request);
  const unsigned flags =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ? kLinkClicked : 0;
  const gchar* frame = webkit_navigation_action_get_frame_name(action);
  std::string targetFrame = frame ? frame : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && targetFrame.empty()) targetFrame = "_blank";
  const bool cancel = control->events_.beforeNavigate(url, flags, targetFrame);
  if (cancel || !ViewCanShow(url)) webkit_policy_decision_ignore(decision);
  else webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean GtkBrowserControl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
  // A load that was replaced or refused did not fail.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  static_cast<GtkBrowserControl*>(self)->events_.navigateError();
  return FALSE;
}

}  // namespace platform
