#pragma once
#include <memory>
#include <string>

namespace platform {

// The single-instance lock: an advisory flock on a file in the runtime folder,
// named after the mutex text. Testing and taking it are one atomic step.
class InstanceLock {
 public:
  enum class Outcome { Acquired, HeldElsewhere, Unavailable };

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Acquired: *lock holds it. HeldElsewhere: another process holds it.
  // Unavailable: the lock file could not be opened (no lock, no verdict).
  static Outcome TryAcquire(const std::string& name, std::unique_ptr<InstanceLock>* lock);

  // Lets another process take the lock; the file stays open.
  bool Release();

  // The file that stands for a mutex name (for tests and diagnostics).
  static std::string PathFor(const std::string& name);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
