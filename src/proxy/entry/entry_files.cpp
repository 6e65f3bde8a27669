/*
 * Derives the paths of one cache entry's files from the MD5 of its key, then reads, creates,
 * extends and deletes those files. Name has to run first, since the other file operations work on
 * the paths it sets. A header block read from disk is checked and then kept in storedHead, while
 * lines for the information file gather in pendingInfo_ until FlushInfo writes them. Failures
 * become text through FileError, which is logged or handed back to the caller.
 */
#include "proxy/entry/entry_files.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/format_text.h"
#include "core/logs.h"
#include "core/startup_folders.h"
#include "core/text_mode.h"
#include "platform/files.h"
#include "proxy/entry/buffer_pool.h"
#include "proxy/entry/http_header.h"

namespace proxy {

namespace fs = std::filesystem;

long long EntryClockNow() { return static_cast<long long>(std::time(nullptr)); }

// For MD5 length becomes 16, and each byte gives its high half first: 0xA7 becomes "a7".
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

void EntryFiles::Name(const std::string& key) {
  hash = Md5Hex(key);
  // The folder as start-up resolved it (the working folder stays the same);
  // one removed since is made again here.
  std::error_code ec;
  fs::create_directories(CacheFolder, ec);
  // The names are joined without a separator, so CacheFolder must already end in one.
  datPath = CacheFolder + hash + ".dat";
  infoPath = CacheFolder + hash + ".txt";
  headPath = CacheFolder + hash + ".head";
  rangesPath = CacheFolder + hash + ".ranges";
}

StoredHead EntryFiles::ReadStoredHead(std::string* block, std::string* why, platform::FileIdentity* file) const {
  std::string bytes;
  const int error = platform::ReadFileUpTo(headPath, kMaxHeaderBlock, &bytes, file);
  if (IsAbsence(error) || (error == 0 && bytes.empty())) return StoredHead::Missing;
  if (error == EFBIG || error == EINVAL) {
    *why = error == EFBIG ? "longer than a header block may be" : "not a regular file";
    return StoredHead::Damaged;
  }
  if (error != 0) {
    *why = FileError(headPath, error);
    return StoredHead::Unreadable;
  }
  // HeaderBlockFault gives null for a well-formed block. *block is filled only after this check,
  // so any other result leaves it untouched.
  if (const char* fault = HeaderBlockFault(bytes)) {
    *why = fault;
    return StoredHead::Damaged;
  }
  *block = std::move(bytes);
  return StoredHead::Read;
}

bool EntryFiles::LoadHead() {
  // A block loaded earlier is used again without touching the disk.
  if (!storedHead.empty() && storedHeadLength > 0) return true;
  std::string bytes, why;
  switch (ReadStoredHead(&bytes, &why)) {
    case StoredHead::Read: break;
    case StoredHead::Missing: return false;
    case StoredHead::Damaged:
      LogFailure("[%s] HEAD UNUSABLE [%s]: %s\n", hash.c_str(), headPath.c_str(), why.c_str());
      return false;
    case StoredHead::Unreadable:
      openError = why;
      return false;
  }
  storedHead = std::move(bytes);
  storedHeadLength = storedHead.size();
  return true;
}

// A failed write is logged and not reported to the caller; storedHead in memory stays as it was.
void EntryFiles::StoreHead(const std::string& block) {
  if (!platform::ReplaceFileContents(headPath, block))
    LogFailure("[%s] HEAD NOT STORED: %s\n", hash.c_str(), FileError(headPath, errno).c_str());
}

void EntryFiles::WriteInfoFile(const std::string& target) {
  platform::CacheFile info = platform::CacheFile::CreateFresh(infoPath);
  if (!info) {
    // The errno text is taken before any logging, which could change errno.
    const std::string why = FileError(infoPath, errno);
    LogCache("!Error opening [%s]\n", infoPath.c_str());
    LogFailure("[%s] INFO FILE NOT MADE: %s\n", hash.c_str(), why.c_str());
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "TIME %lld\n", EntryClockNow());
  std::string lines = "URL  [" + target + "]\nPATH [" + datPath + "]\nHASH [" + hash + "]\n" + text;
  std::string out = ToCrLf(lines);
  info.WriteAll(out.data(), out.size());
}

bool EntryFiles::BeginNewFile(const std::string& target, platform::CacheFile* dat, std::string* why) {
  WriteInfoFile(target);
  headFile = platform::CacheFile::CreateFresh(headPath);
  if (!headFile) *why = FileError(headPath, errno);
  RemoveBody();  // a record of the old body must not describe the new one
  *dat = platform::CacheFile::CreateFresh(datPath);
  // When both files fail, *why keeps the error of the .head, which was tried first.
  if (!*dat && headFile) *why = FileError(datPath, errno);
  return headFile && *dat;
}

void EntryFiles::AppendInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  pendingInfo_ += ToCrLf(FormatText(511, format, args));
  va_end(args);
}

void EntryFiles::FlushInfo() {
  if (pendingInfo_.empty()) return;
  // Lines are written only when the file is there (made by a new download).
  platform::AppendToExistingFile(infoPath, pendingInfo_.data(), pendingInfo_.size());
  // Cleared whatever the append did, so lines meant for an absent file are dropped and not kept
  // for a later flush.
  pendingInfo_.clear();
}

// The body goes before the head, so a stop in between leaves no body without its header. The
// information file stays.
void EntryFiles::Invalidate() {
  RemoveBody();
  std::error_code ec;
  fs::remove(headPath, ec);
}

void EntryFiles::RemoveBody() {
  std::error_code ec;
  fs::remove(datPath, ec);
  fs::remove(rangesPath, ec);
}

bool EntryFiles::LockMarkerExists() const { return platform::PathExists(infoPath + ".lock"); }

std::optional<std::string> ReadFilePrefix(const std::string& path, uint64_t n, size_t spare) {
  platform::CacheFile file = platform::CacheFile::OpenRead(path);
  if (!file || file.Size() < n) return std::nullopt;
  std::string bytes = TakeBuffer(n + spare);
  bytes.resize(n);
  uint64_t done = 0;
  while (done < n) {
    // A read may give fewer bytes than asked: with n 100 and 60 read, the next call asks for 40 at
    // offset 60.
    long k = file.ReadAt(bytes.data() + done, n - done, done);
    if (k <= 0) break;
    done += static_cast<uint64_t>(k);
  }
  if (done != n) {
    // The file ended or failed before n bytes, so the buffer goes back to the pool and no partial
    // text is returned.
    ReturnBuffer(std::move(bytes));
    return std::nullopt;
  }
  return bytes;
}

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

std::string FileError(const std::string& path, int error) {
  return path + ": " + std::generic_category().message(error != 0 ? error : EIO);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A failure gives 0 too, so the result does not tell an absent file from an empty one.
uint64_t FileLength(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace proxy
