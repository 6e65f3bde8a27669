#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace platform {

struct FileIdentity;

// One open file of the cache, by descriptor: no stdio staging, so large
// blocks go to the kernel in one call and replays can be handed to sendfile.
class CacheFile {
 public:
  CacheFile() = default;
  ~CacheFile() { Close(); }
  CacheFile(CacheFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CacheFile& operator=(CacheFile&& other) noexcept;
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  static CacheFile OpenRead(const std::string& path);
  // For reading; an absent file is created empty.
  static CacheFile OpenReadCreating(const std::string& path);
  // A new, empty file under the name: the old one is unlinked first, so a
  // request still reading it keeps reading the old bytes.
  static CacheFile CreateFresh(const std::string& path);
  // For writing at the end (created when absent).
  static CacheFile OpenAppend(const std::string& path);
  // For writing at the end of the file that is there; never creates one.
  static CacheFile OpenAppendExisting(const std::string& path);
  // For writing at any offset of the file that is there (WriteAllAt); never
  // creates one. A write past the end leaves a hole that reads as zeros.
  static CacheFile OpenWriteExisting(const std::string& path);

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The size now; 0 when it cannot be had.
  uint64_t Size() const;
  // Which file this is, and its size now; false when it cannot be had.
  bool Identify(FileIdentity* identity) const;
  // Writes the whole block at the file's position; false on any failure.
  bool WriteAll(const char* data, size_t size);
  // Writes the whole block at offset (pwrite); false on any failure.
  bool WriteAllAt(const char* data, size_t size, uint64_t offset);
  // Reads up to size bytes at offset; the count read, or -1.
  long ReadAt(char* buffer, size_t size, uint64_t offset) const;
  void Close();

 private:
  explicit CacheFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads up to size bytes at offset of the open file; the count read, or -1.
long ReadDescriptorAt(int fd, char* buffer, size_t size, uint64_t offset);

// Appends the bytes with one write to the file opened for appending, so
// that lines of concurrent writers never mix; never creates the file. False
// when it is not there or the write fails.
bool AppendToExistingFile(const std::string& path, const char* data, size_t size);
// True when something exists at path (one system call, nothing opened).
bool PathExists(const std::string& path);

// Tells one version of a file from another: a new file under the name (the
// cache creates files anew, never rewrites them in place) or any write
// changes it.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity a stat of the file tells.
FileIdentity IdentityOf(const struct ::stat& st);
// False when nothing can be found at path (one system call, nothing opened).
bool IdentifyFile(const std::string& path, FileIdentity* identity);

}  // namespace platform
