#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "proxy/entry_table.h"

class Socket;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One request's view of its cache entry: hash.dat (body), hash.head (the
// upstream header block), hash.txt (information and access log) in
// data/cache/, and an optional hash.txt.lock that pins the entry. Lengths
// and offsets are 64-bit so bodies over 4 GiB stay intact.
struct CacheEntry {
  std::string target;       // request target without its leading "/"
  std::string upstreamUrl;  // "http://" + target as received
  std::string baseTarget;   // target up to its "?", when it has a query

  FilePtr datFile;
  FilePtr headFile;
  Socket* client = nullptr;  // not owned

  std::string datPath, infoPath, headPath;
  std::string hash;
  void* transfer = nullptr;  // the running upstream transfer

  bool resumePending = false;
  uint64_t resumeOffset = 0;
  uint64_t expectedLength = 0;
  uint64_t storedHeadLength = 0;
  uint64_t datLength = 0;
  int64_t lastModified = 0;
  std::string lastModifiedText;
  int64_t expiresIn = 0;
  std::string expiresText;
  std::string storedHead;

  uint64_t mp4Offset = 0;
  bool seekRequested = false;
  bool nameFromBase = false;
  bool headerParamRequested = false;
  std::string headerParamName;
  std::string mp4Head;
  std::string headerBlock;
  double startSeconds = -1.0;

  // Served straight from the upstream: the sinks write no cache file.
  bool passThrough = false;
  // A cache file could not be written: the entry's files are gone and the
  // rest of the transfer only streams to the client.
  bool cachingStopped = false;
  // A resume download must be answered with the part asked for (206); set
  // while its answer has not been checked yet.
  bool partialAnswerPending = false;
  bool resumeRefused = false;
  // When the transfer last looked whether the client is still there.
  std::chrono::steady_clock::time_point lastClientCheck;
  // This request's hold on the entry in the table of entries in use.
  EntryUse use;

  CacheEntry() = default;
  CacheEntry(const CacheEntry&) = delete;
  CacheEntry& operator=(const CacheEntry&) = delete;
  // The files are flushed and closed before the entry is let go, so the
  // next request never sees a body still in our buffers.
  ~CacheEntry();

  void Prepare();
  bool LoadState();
  bool LoadHead();
  void StoreHead(const std::string& block);
  bool BeginNewFile();
  void WriteInfoFile();
  bool ServeFromCache();
  // Ends caching for this request: closes and deletes the .dat and .head
  // (when the request may write them), so the entry is not valid any more.
  void StopCaching();
  // Deletes the body so that the next request downloads the entry anew.
  void Invalidate();
  void ReleaseBuffers();
  void Close();
  void SendNoInternet();

  // Appends one line to the information file (text mode: CR LF).
  void AppendInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The file's first n bytes, when it holds at least n; room for spare more
// bytes is reserved so the caller can grow the text without a new copy.
std::optional<std::string> ReadFilePrefix(const std::string& path, uint64_t n, size_t spare = 0);
// An empty text with room for capacity bytes, from the kept buffers when one fits.
std::string TakeBuffer(size_t capacity);
// Gives a large buffer back for later ReadFilePrefix calls.
void ReturnBuffer(std::string&& buffer);
bool FileExists(const std::string& path);
uint64_t FileLength(const std::string& path);

// MD5 of the bytes as 32 lowercase hex digits.
std::string Md5Hex(const std::string& bytes);
