#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

struct FileIdentity;

// The whole file into bytes. False, and bytes untouched, when it cannot be
// opened or read, or is not a regular file (a folder, a pipe): such a file
// counts as unreadable instead of ending the program.
bool ReadFileContents(const std::string& path, std::string* bytes);
// The same for a file that may be no larger than limit: 0 when read, else
// the errno that says why not (ENOENT: there is none; EFBIG: over limit;
// EINVAL: not a regular file). *identity, when given, says which file was
// read (as it was before the read).
int ReadFileUpTo(const std::string& path, size_t limit, std::string* bytes, FileIdentity* identity = nullptr);

// Replaces the file's contents so that a reader (or a crash) sees either the
// old or the new bytes, never a cut file: temp file in the same folder,
// fsync, rename. False when the file exists but is not writable, or when any
// step fails; the old contents are then untouched.
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

// True when the file is an executable this machine can run (an ELF file of
// our class and machine, executable or position-independent).
bool IsNativeExecutable(const std::string& path);

// Gives `to` the permission bits of `from`.
bool CopyFileMode(const std::string& from, const std::string& to);

// A new file under a name nobody else can have chosen: prefix followed by
// six random characters, created exclusively (never through a name planted
// beforehand) with mode 0600. Removed again when destroyed, unless Keep()
// was called.
class UniqueFile {
 public:
  // Nothing when the file cannot be created.
  static std::unique_ptr<UniqueFile> Create(const std::string& prefix);
  ~UniqueFile();
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;

  const std::string& path() const { return path_; }
  bool Write(const char* data, size_t size);
  // Syncs the bytes to disk and closes the file; false when a write, the
  // sync or the close failed.
  bool Finish();
  // The file has been used (or renamed away): leave its name alone.
  void Keep() { keep_ = true; }

 private:
  UniqueFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool failed_ = false;
  bool keep_ = false;
};

// Removes the file; true when no file remains at path (also when there was
// none). A folder at path is not removed.
bool RemoveFile(const std::string& path);

// A second name (hard link) for the file at `from`, or, where the file
// system cannot link, a synced copy. False when `to` exists or neither works.
bool LinkOrCopyFile(const std::string& from, const std::string& to);

// One rename(2): `to` names the new file at once, with no moment without a
// file there. Both names must be on one file system.
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace platform
