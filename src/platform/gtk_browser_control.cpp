#include "platform/gtk_browser_control.h"

#include "platform/gtk_web_context.h"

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

GtkBrowserControl::GtkBrowserControl(Events events) : view_(NewWebView()), events_(std::move(events)) {
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // New windows are refused in the navigation decision; none is ever made.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

GtkBrowserControl::~GtkBrowserControl() {
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(view_);
  g_object_unref(view_);
}

void GtkBrowserControl::Navigate(const std::string& url) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str()); }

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
