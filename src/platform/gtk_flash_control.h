#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

// A Flash control: a web view showing our host page, in which the Ruffle
// runtime plays the movie. Property puts wait until the page is ready;
// FlashVars, WMode and BackgroundColor take effect with the next Movie.
class GtkFlashControl {
 public:
  // onCall receives each ExternalInterface request of the movie;
  // onLog what the page reports of itself (for the trace).
  GtkFlashControl(std::function<void(const std::string&)> onCall, std::function<void(const std::string&)> onLog);
  ~GtkFlashControl();
  GtkFlashControl(const GtkFlashControl&) = delete;
  GtkFlashControl& operator=(const GtkFlashControl&) = delete;

  GtkWidget* widget() const { return view_; }
  // Stopped since its last Movie: nothing of it changes any more.
  bool stopped() const { return stopped_; }
  void Put(const std::string& property, const std::string& value);
  void Stop();
  // Has the runtime made ready before any movie comes; done runs once that
  // has finished (or failed), unless the control is gone by then.
  void WarmUp(std::function<void()> done);
  // Calls the function the movie registered; waits for its answer (at most
  // a few seconds). False with no movie, no such function, or no answer.
  bool CallFunction(const std::string& request);

 private:
  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // Runs a function body of the page with string arguments; queued until
  // the page is ready.
  void RunScript(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                 GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

  GtkWidget* view_;
  std::function<void(const std::string&)> onCall_, onLog_;
  bool pageReady_ = false;
  bool movieLoaded_ = false;
  bool stopped_ = false;
  std::vector<std::function<void()>> pending_;
  std::string flashVars_, wmode_, backgroundColor_;
};

}  // namespace platform
