#include "platform/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

CacheFile& CacheFile::operator=(CacheFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CacheFile CacheFile::OpenRead(const std::string& path) { return CacheFile(OpenRetrying(path.c_str(), O_RDONLY)); }

CacheFile CacheFile::OpenReadCreating(const std::string& path) {
  return CacheFile(OpenRetrying(path.c_str(), O_RDONLY | O_CREAT));
}

CacheFile CacheFile::CreateFresh(const std::string& path) {
  ::unlink(path.c_str());
  return CacheFile(OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC));
}

CacheFile CacheFile::OpenAppend(const std::string& path) {
  return CacheFile(OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND));
}

CacheFile CacheFile::OpenAppendExisting(const std::string& path) {
  return CacheFile(OpenRetrying(path.c_str(), O_WRONLY | O_APPEND));
}

CacheFile CacheFile::OpenWriteExisting(const std::string& path) {
  return CacheFile(OpenRetrying(path.c_str(), O_WRONLY));
}

uint64_t CacheFile::Size() const {
  struct stat s {};
  if (fd_ < 0 || ::fstat(fd_, &s) != 0) return 0;
  return static_cast<uint64_t>(s.st_size);
}

bool CacheFile::Identify(FileIdentity* identity) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

bool CacheFile::WriteAll(const char* data, size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CacheFile::WriteAllAt(const char* data, size_t size, uint64_t offset) {
  if (fd_ < 0) return false;
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

long ReadDescriptorAt(int fd, char* buffer, size_t size, uint64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long CacheFile::ReadAt(char* buffer, size_t size, uint64_t offset) const {
  return ReadDescriptorAt(fd_, buffer, size, offset);
}

void CacheFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AppendToExistingFile(const std::string& path, const char* data, size_t size) {
  CacheFile file = CacheFile::OpenAppendExisting(path);
  return file && file.WriteAll(data, size);
}

bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

}  // namespace platform
