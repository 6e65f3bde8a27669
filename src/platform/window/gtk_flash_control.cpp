#include "platform/window/gtk_flash_control.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/window/flash_host_page.h"
#include "platform/window/gtk_web_context.h"

namespace platform {
namespace {

// The movie is fetched from the local proxy, which answers without CORS
// headers, as the Flash Player never needed them.
const gchar* const kLoopbackOrigins[] = {"http://localhost/*", "http://127.0.0.1/*", nullptr};

// Texts from the program's configuration are bytes; the page takes UTF-8.
GVariant* Utf8String(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* v = g_variant_new_take_string(valid);
  return v;
}

std::string BackgroundCss(const std::string& value) {
  char* end = nullptr;
  unsigned long rgb = std::strtoul(value.c_str(), &end, 0);
  if (value.empty() || *end) return "";
  char css[16];
  std::snprintf(css, sizeof css, "#%06lx", rgb & 0xFFFFFFUL);
  return css;
}

struct CallWait {
  GMainLoop* loop = nullptr;
  bool answered = false;
  bool called = false;
  ~CallWait() { g_main_loop_unref(loop); }
};

}  // namespace

GtkFlashControl::GtkFlashControl(std::function<void(const std::string&)> onCall, std::function<void()> onFailed,
                                 std::function<void(const std::string&)> onLog)
    : holder_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      onCall_(std::move(onCall)),
      onFailed_(std::move(onFailed)),
      onLog_(std::move(onLog)) {
  g_object_ref_sink(holder_);
  CreateView();
}

GtkFlashControl::~GtkFlashControl() {
  if (releaseSource_) g_source_remove(releaseSource_);
  if (restartSource_) g_source_remove(restartSource_);
  // The control goes with its window, and the program may end right after:
  // its page's process ends now, not later on its own with loads cut under
  // it (which it reports on the terminal as an internal error).
  if (view_) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
  DropView();
  gtk_widget_destroy(holder_);
  g_object_unref(holder_);
}

void GtkFlashControl::CreateView() {
  view_ = NewWebView();
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_);
  // Black, as the movies' pages, until the page has painted: never white.
  // (A clear view would show what lies under it, but slows the runtime's
  // painting to a crawl.)
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);
  webkit_web_view_set_cors_allowlist(view, kLoopbackOrigins);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(content, kFlashMessageHandler);
  g_signal_connect(content, (std::string("script-message-received::") + kFlashMessageHandler).c_str(),
                   G_CALLBACK(OnMessage), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnProcessEnded), this);
  // Neither the runtime's nor the browser's own menu: the window has its own.
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                        WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(holder_), view_, TRUE, TRUE, 0);
  gtk_widget_show(view_);
  webkit_web_view_load_uri(view, kFlashHostPageUri);
}

void GtkFlashControl::Release() {
  if (!view_) return;
  if (movieLoaded_ && !movieArrived_) {
    releasePending_ = true;
    return;
  }
  DropView();
}

void GtkFlashControl::DropView() {
  releasePending_ = false;
  if (!view_) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_));
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // The holder's reference is the last: the view and its page go with it.
  gtk_widget_destroy(view_);
  view_ = nullptr;
  pageReady_ = false;
  movieLoaded_ = false;
  pending_.clear();
}

void GtkFlashControl::OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* control = static_cast<GtkFlashControl*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text;
  g_free(text);
  if (message.starts_with("call:")) control->onCall_(message.substr(5));
  else if (message.starts_with("log:")) control->onLog_(message.substr(4));
  else if (message == "failed:" || message == "loaded:") control->Arrived(message == "failed:");
}

void GtkFlashControl::Arrived(bool failed) {
  movieArrived_ = true;
  if (failed) onFailed_();
  if (!releasePending_ || releaseSource_) return;
  // Not inside the page's own message: once it has returned.
  releaseSource_ = g_idle_add(+[](gpointer self) -> gboolean {
    auto* control = static_cast<GtkFlashControl*>(self);
    control->releaseSource_ = 0;
    if (control->releasePending_) control->DropView();
    return G_SOURCE_REMOVE;
  }, this);
}

// A web process that ends (it crashed, or the system took its memory) leaves
// its view blank for good: a movie that was showing comes back in a new view,
// as a browser reloads a tab whose process ended.
void GtkFlashControl::OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, as the control goes
  auto* control = static_cast<GtkFlashControl*>(self);
  control->onLog_(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web process ended: out of memory"
                                                                     : "web process ended");
  if (!control->movieLoaded_ || control->stopped_ || control->restartSource_) return;
  // Not inside the view's own signal: the view goes first.
  control->restartSource_ = g_idle_add(+[](gpointer self) -> gboolean {
    auto* control = static_cast<GtkFlashControl*>(self);
    control->restartSource_ = 0;
    control->DropView();
    control->Put("Movie", control->movie_);
    return G_SOURCE_REMOVE;
  }, control);
}

void GtkFlashControl::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* control = static_cast<GtkFlashControl*>(self);
  if (event != WEBKIT_LOAD_FINISHED || control->pageReady_) return;
  control->pageReady_ = true;
  std::vector<std::function<void()>> pending;
  pending.swap(control->pending_);
  for (auto& run : pending) run();
}

void GtkFlashControl::RunScript(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                                GAsyncReadyCallback done, gpointer data) {
  if (!pageReady_) {
    pending_.push_back([this, body, arguments = std::move(arguments), done, data]() mutable {
      RunScript(body, std::move(arguments), done, data);
    });
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : arguments) g_variant_builder_add(&builder, "{sv}", name.c_str(), Utf8String(value));
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_), body.c_str(), -1,
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr, done, data);
}

void GtkFlashControl::Put(const std::string& property, const std::string& value) {
  if (property == "FlashVars") {
    flashVars_ = value;
  } else if (property == "WMode") {
    wmode_ = value;
  } else if (property == "BackgroundColor") {
    backgroundColor_ = BackgroundCss(value);
  } else if (property == "Movie") {
    movie_ = value;
    if (!view_) CreateView();
    movieLoaded_ = true;
    movieArrived_ = false;
    releasePending_ = false;
    stopped_ = false;
    RunScript("flashHost.load(url, parameters, wmode, background);",
              {{"url", value}, {"parameters", flashVars_}, {"wmode", wmode_}, {"background", backgroundColor_}});
  }
}

void GtkFlashControl::ShowMessage(const std::string& text) {
  if (!view_) CreateView();
  movieLoaded_ = false;
  RunScript("flashHost.showMessage(text);", {{"text", text}});
}

void GtkFlashControl::WarmUp(std::function<void()> done) { RunThen("return flashHost.warmUp();", std::move(done)); }

void GtkFlashControl::WhenPainted(std::function<void()> done) {
  if (!view_) return done();
  RunThen("return flashHost.painted();", std::move(done));
}

void GtkFlashControl::RunThen(const std::string& body, std::function<void()> done) {
  // The answer may come after the control is gone: it finds only a weak reference.
  struct Pending {
    std::function<void()> done;
    GWeakRef view;
  };
  auto* pending = new Pending{std::move(done), {}};
  g_weak_ref_init(&pending->view, view_);
  RunScript(
      body, {},
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value) g_object_unref(value);
        GObject* alive = static_cast<GObject*>(g_weak_ref_get(&p->view));
        if (alive && p->done) p->done();
        if (alive) g_object_unref(alive);
        g_weak_ref_clear(&p->view);
      },
      pending);
}

void GtkFlashControl::Stop() {
  stopped_ = true;
  if (view_) RunScript("flashHost.stop();", {});
}

bool GtkFlashControl::CallFunction(const std::string& request) {
  if (!movieLoaded_ || !pageReady_) return false;
  // Shared with the answer, which may come after we stopped waiting for it.
  auto wait = std::make_shared<CallWait>();
  wait->loop = g_main_loop_new(nullptr, FALSE);
  RunScript(
      "return flashHost.call(request);", {{"request", request}},
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<CallWait>> w(static_cast<std::shared_ptr<CallWait>*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value) {
          (*w)->called = jsc_value_to_boolean(value);
          g_object_unref(value);
        }
        (*w)->answered = true;
        g_main_loop_quit((*w)->loop);
      },
      new std::shared_ptr<CallWait>(wait));
  // The container's call is synchronous; the page answers within
  // milliseconds, and a page that hangs must not hang the window.
  guint timeout = g_timeout_add(3000, [](gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, wait->loop);
  if (!wait->answered) g_main_loop_run(wait->loop);
  if (wait->answered) g_source_remove(timeout);
  return wait->answered && wait->called;
}

}  // namespace platform
