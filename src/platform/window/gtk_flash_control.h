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
  // onCall receives each ExternalInterface request of the movie; onFailed
  // hears that the movie could not be loaded or played (the runtime's own
  // error panel is never shown); onLog what the page reports of itself (for
  // the trace).
  GtkFlashControl(std::function<void(const std::string&)> onCall, std::function<void()> onFailed,
                  std::function<void(const std::string&)> onLog);
  ~GtkFlashControl();
  GtkFlashControl(const GtkFlashControl&) = delete;
  GtkFlashControl& operator=(const GtkFlashControl&) = delete;

  // What the window places: a holder that stays while the view in it comes and goes.
  GtkWidget* widget() const { return holder_; }
  // Stopped since its last Movie: nothing of it changes any more.
  bool stopped() const { return stopped_; }
  // A stopped movie that is not shown costs nothing: its page and the web
  // process behind it go, once the movie has arrived whole (or failed), so
  // that its download is not cut. The next Movie brings a new page.
  void Release();
  void Put(const std::string& property, const std::string& value);
  void Stop();
  // Has the runtime made ready before any movie comes; done runs once that
  // has finished (or failed), unless the control is gone by then.
  void WarmUp(std::function<void()> done);
  // Calls the function the movie registered; waits for its answer (at most
  // a few seconds). False with no movie, no such function, or no answer.
  bool CallFunction(const std::string& request);
  // done runs once the page has painted what it shows now (at once with no
  // page), unless the control is gone by then.
  void WhenPainted(std::function<void()> done);
  // A text in place of the movie, until the next Movie.
  void ShowMessage(const std::string& text);

 private:
  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  // Runs a function body of the page with string arguments; queued until
  // the page is ready.
  void RunScript(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                 GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

  void CreateView();
  void DropView();
  void Arrived(bool failed);
  // Runs a page function that returns a promise; done runs once it has
  // settled, unless the view is gone by then.
  void RunThen(const std::string& body, std::function<void()> done);

  GtkWidget* holder_;
  GtkWidget* view_ = nullptr;
  std::function<void(const std::string&)> onCall_;
  std::function<void()> onFailed_;
  std::function<void(const std::string&)> onLog_;
  bool pageReady_ = false;
  bool movieLoaded_ = false;
  bool stopped_ = false;
  bool movieArrived_ = false;  // loaded whole, or failed: nothing of it is on its way
  bool releasePending_ = false;
  guint releaseSource_ = 0;
  guint restartSource_ = 0;  // a new view for the movie, once its web process has ended
  std::string movie_;        // the address of the movie last put
  std::vector<std::function<void()>> pending_;
  std::string flashVars_, wmode_, backgroundColor_;
};

}  // namespace platform
