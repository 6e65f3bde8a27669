#include "platform/files.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/cache_file.h"

namespace platform {
namespace {

// A new file named prefix + six random characters, created exclusively
// (O_CREAT | O_EXCL, mode 0600); its descriptor, or -1.
int CreateUniqueFile(const std::string& prefix, std::string* name) {
  std::string pattern = prefix + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) *name = pattern;
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A link is replaced at its target, so the link itself stays.
std::string ResolveLink(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved))
    return resolved;
  return path;
}

// A copy of from at to (created anew, never over an existing file), synced;
// nothing is left at to when any step fails.
bool CopyFileSynced(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  int out = ::fstat(in, &st) == 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777) : -1;
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

int ReadFileUpTo(const std::string& path, size_t limit, std::string* bytes, FileIdentity* identity) {
  // Non-blocking, so that opening a pipe with no writer does not wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (error == 0 && static_cast<uint64_t>(st.st_size) > limit) error = EFBIG;
  if (error == 0 && identity) *identity = IdentityOf(st);
  std::string text;
  char buffer[65536];
  while (error == 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // A file that grew past the limit since its size was taken.
    if (text.size() > limit) error = EFBIG;
    // A regular file reads short only at its end: no read more to hear it.
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  ::close(fd);
  if (error == 0) *bytes = std::move(text);
  return error;
}

bool ReadFileContents(const std::string& path, std::string* bytes) {
  return ReadFileUpTo(path, std::numeric_limits<size_t>::max(), bytes) == 0;
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes) {
  const std::string target = ResolveLink(path);
  mode_t mode = 0644;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    // A file the user made read-only stays as it is.
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return false;
    ::close(probe);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  std::string temp;
  int fd = CreateUniqueFile(target + ".", &temp);
  if (fd < 0) return false;

  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool IsNativeExecutable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr header;
  ssize_t n = ::read(fd, &header, sizeof header);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof header)) return false;
  static const unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if defined(__x86_64__)
  constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kOwnMachine = EM_AARCH64;
#else
  constexpr unsigned kOwnMachine = EM_386;
#endif
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kOwnClass &&
         header.e_machine == kOwnMachine && (header.e_type == ET_EXEC || header.e_type == ET_DYN);
}

bool CopyFileMode(const std::string& from, const std::string& to) {
  struct stat st;
  return ::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

std::unique_ptr<UniqueFile> UniqueFile::Create(const std::string& prefix) {
  std::string name;
  int fd = CreateUniqueFile(prefix, &name);
  if (fd < 0) return nullptr;
  return std::unique_ptr<UniqueFile>(new UniqueFile(fd, name));
}

UniqueFile::~UniqueFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!keep_) ::unlink(path_.c_str());
}

bool UniqueFile::Write(const char* data, size_t size) {
  if (fd_ < 0 || !WriteAll(fd_, data, size)) failed_ = true;
  return !failed_;
}

bool UniqueFile::Finish() {
  if (fd_ < 0) return false;
  bool ok = !failed_ && ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  failed_ = !ok;
  return ok;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool LinkOrCopyFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  // Another file system, or one without hard links: a copy keeps the bytes.
  return errno != EEXIST && CopyFileSynced(from, to);
}

bool RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace platform
