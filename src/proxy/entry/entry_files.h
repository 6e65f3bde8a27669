#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/cache_file.h"

namespace proxy {

// Seconds since the epoch: the clock of the times the entry's files hold.
long long EntryClockNow();

// What reading an entry's stored header block found.
enum class StoredHead {
  Read,        // a bounded, well-formed block
  Missing,     // no .head (or an empty one)
  Damaged,     // over the bound, or not a header block: the entry is not usable
  Unreadable,  // the file is there but could not be read (out of descriptors,
               // a permission): an error of this request, not a missing entry
};

// The files of one cache entry in data/cache/: hash.dat (the body),
// hash.head (the upstream header block), hash.txt (information and access
// log), hash.ranges (the ranges a body with holes holds, entry_ranges.h) and
// an optional hash.txt.lock that pins the entry. This names them,
// loads what they say, and stores new ones; lengths and offsets are 64-bit
// so bodies over 4 GiB stay intact.
struct EntryFiles {
  std::string datPath, infoPath, headPath, rangesPath;
  std::string hash;
  platform::CacheFile headFile;  // while a new download writes the .head

  // What the stored header block says, as last inspected.
  uint64_t expectedLength = 0;  // its Content-Length, 0 when absent
  uint64_t storedHeadLength = 0;
  uint64_t datLength = 0;  // the .dat's size when inspected
  int64_t lastModified = 0;
  std::string lastModifiedText;
  int64_t expiresIn = 0;  // Expires minus the time of inspection
  std::string expiresText;
  std::string storedHead;

  // hash = MD5 of the key; the paths below the cache folder (CacheFolder), which is made.
  void Name(const std::string& key);
  bool LoadHead();
  // Reads the .head, bounded as a download bounds it and checked before
  // any use; *why says what was wrong when it is not Read.
  // *file, when given, says which file was read.
  StoredHead ReadStoredHead(std::string* block, std::string* why, platform::FileIdentity* file = nullptr) const;
  // Why the last open of this entry's files failed for another reason than
  // their absence (EMFILE, EACCES...); empty when none did. Such a failure
  // is this request's error: it never counts as a missing entry.
  std::string openError;
  // Replaces the .head in one rename: a reader sees the old or the new block.
  void StoreHead(const std::string& block);
  // The information file's four lines for target, and new, empty .head
  // (kept open as headFile) and .dat (handed to *dat); true when both opened,
  // else *why names the file that could not be made and why.
  bool BeginNewFile(const std::string& target, platform::CacheFile* dat, std::string* why);
  void WriteInfoFile(const std::string& target);
  // Deletes the body and head so that the next request downloads anew.
  void Invalidate();
  // Deletes the body, then its ranges record: a body with holes never
  // stays without the record that says where they are.
  void RemoveBody();
  bool LockMarkerExists() const;
  // One line for the information file (text mode: CR LF). A request's lines
  // are collected and appended in one write (FlushInfo), so that two
  // requests' lines never mix and a replay costs one open of the file.
  void AppendInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FlushInfo();

 private:
  std::string pendingInfo_;
};

// The file's first n bytes, when it holds at least n; room for spare more
// bytes is reserved so the caller can grow the text without a new copy.
std::optional<std::string> ReadFilePrefix(const std::string& path, uint64_t n, size_t spare = 0);
bool FileExists(const std::string& path);
// Whether an open's errno says only that there is no such file (also when
// the cache folder itself is missing or no folder).
bool IsAbsence(int error);
// "path: the errno text" (the text of EIO when error is 0), for failure lines.
std::string FileError(const std::string& path, int error);
uint64_t FileLength(const std::string& path);

// MD5 of the bytes as 32 lowercase hex digits.
std::string Md5Hex(const std::string& bytes);

}  // namespace proxy
