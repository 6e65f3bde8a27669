#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// The desktop's org.freedesktop.ScreenSaver as a test's session bus needs
// it: Inhibit hands out cookies, UnInhibit takes them back; every call is
// recorded. Served by a thread of its own, stopped in the destructor.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(const std::string& busAddress);
  ~FakeScreenSaver();
  FakeScreenSaver(const FakeScreenSaver&) = delete;
  FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

  // The service owns its name on the bus.
  bool ok() const { return ok_; }
  // One line a call: "Inhibit APPLICATION REASON -> COOKIE", "UnInhibit COOKIE".
  std::string Calls();
  // The inhibits held now.
  int Held();
  // Waits until that many are held; false when the time ran out first.
  bool WaitForHeld(int count, std::chrono::milliseconds limit);

  // Called on the service's thread.
  void Inhibit(const std::string& application, const std::string& reason, unsigned* cookie);
  bool UnInhibit(unsigned cookie);

 private:
  void Serve(const std::string& busAddress);

  std::mutex lock_;
  std::condition_variable changed_;
  std::string calls_;
  std::map<unsigned, std::string> held_;
  unsigned next_ = 1;
  bool ready_ = false, ok_ = false;
  void* loop_ = nullptr;  // the thread's GMainLoop
  std::thread thread_;
};

}  // namespace testsupport
