#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string InstanceLock::PathFor(const std::string& name) {
  // The name comes from a language file: keep only harmless characters and
  // add a hash of the exact text, so different names never share a file.
  std::string safe;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += plain ? static_cast<char>(c) : '_';
    if (safe.size() == 64) break;
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = (runtime && *runtime) ? runtime : "/tmp";
  return folder + "/stremora-" + safe + "-" + hex + ".lock";
}

InstanceLock::Outcome InstanceLock::TryAcquire(const std::string& name, std::unique_ptr<InstanceLock>* lock) {
  int fd = ::open(PathFor(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Outcome::Unavailable;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? Outcome::HeldElsewhere : Outcome::Unavailable;
  }
  lock->reset(new InstanceLock(fd));
  return Outcome::Acquired;
}

bool InstanceLock::Release() { return ::flock(fd_, LOCK_UN) == 0; }

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace platform
