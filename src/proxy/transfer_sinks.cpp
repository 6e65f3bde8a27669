#include "proxy/transfer_sinks.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "proxy/cache_entry.h"
#include "proxy/socket.h"
#include "proxy/upstream.h"

namespace {

// The client gets every byte as it arrives; a client that has gone ends
// the transfer, other send errors are logged and the transfer goes on.
size_t Forward(CacheEntry& entry, const char* bytes, size_t n) {
  int error = entry.client ? entry.client->WriteRaw(bytes, n) : 0;
  if (error != 0) {
    entry.AppendInfo("- SOCKET ERROR %d \n", error);
    if (platform::IsClientGoneError(error)) return 0;
  }
  return n;
}

// The most of a header block that is gathered; libcurl itself refuses
// far less.
constexpr size_t kMaxHeadBlock = 1 << 20;

bool IsBlankLine(const char* bytes, size_t n) {
  return (n == 2 && bytes[0] == '\r' && bytes[1] == '\n') || (n == 1 && bytes[0] == '\n');
}

// An interim (1xx) response's status line, such as "HTTP/1.1 103 Early Hints".
bool IsInterimStatusLine(const char* bytes, size_t n) {
  std::string_view line(bytes, n);
  if (line.substr(0, 5) != "HTTP/") return false;
  size_t space = line.find(' ');
  return space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
}

// Header lines are gathered until the blank line of the final response;
// interim responses (100 Continue, 103 Early Hints) are dropped. The
// complete block then goes to the .head in one write and to the client in
// one send: a transfer that fails before it leaves no header block, cut or
// whole, and the client can still be told that nothing came. A file that
// cannot be written ends caching, never the client's stream.
size_t HeaderTee(CacheEntry& entry, const char* bytes, size_t n) {
  if (entry.pendingHead.empty() && IsInterimStatusLine(bytes, n)) entry.interimResponse = true;
  if (entry.interimResponse) {
    if (IsBlankLine(bytes, n)) entry.interimResponse = false;
    return n;
  }
  if (entry.pendingHead.size() + n > kMaxHeadBlock) return 0;
  entry.pendingHead.append(bytes, n);
  if (!IsBlankLine(bytes, n)) return n;

  if (entry.transfer && !entry.passThrough && !entry.cachingStopped) {
    if (!entry.headFile || !entry.headFile.WriteAll(entry.pendingHead.data(), entry.pendingHead.size())) {
      entry.StopCaching();  // without its .head the body must not be kept either
      if (!entry.client) return 0;  // a fill with nowhere to put its bytes ends
    } else {
      // The header block is complete on disk: readers may start, and a
      // download killed after this point leaves an entry the next request
      // can resume.
      entry.use.HeadReady();
    }
  }
  const size_t sent = Forward(entry, entry.pendingHead.data(), entry.pendingHead.size());
  entry.headForwarded = entry.client != nullptr;
  entry.pendingHead.clear();
  return sent == 0 ? 0 : n;
}

// How long gathered body bytes may wait for more before they go out.
constexpr std::chrono::milliseconds kGatherAge{20};

bool BodyTee(CacheEntry& entry, const char* bytes, size_t n) {
  if (entry.gathered.empty()) {
    if (entry.gathered.capacity() < BodyWriter::kBlockSize) entry.gathered = BodyWriter::TakeBlock();
    entry.gatheredSince = std::chrono::steady_clock::now();
  }
  while (n > 0) {
    const size_t room = BodyWriter::kBlockSize - entry.gathered.size();
    const size_t k = std::min(room, n);
    entry.gathered.insert(entry.gathered.end(), bytes, bytes + k);
    bytes += k;
    n -= k;
    if (entry.gathered.size() == BodyWriter::kBlockSize && !FlushBodyTee(entry, false)) return false;
  }
  return FlushBodyTee(entry, true);
}

// A resume must continue the body it was asked to continue: anything but a
// 206 (the whole resource, because the upstream ignores ranges or because
// it changed since, or an error page) ends the transfer before a byte of it
// reaches the client or the cache.
bool PartialAnswerAccepted(CacheEntry& entry) {
  if (!entry.partialAnswerPending) return true;
  long status = 0;
  curl_easy_getinfo(static_cast<CURL*>(entry.transfer), CURLINFO_RESPONSE_CODE, &status);
  if (status != 206) return false;
  entry.partialAnswerPending = false;
  return true;
}

}  // namespace

bool FlushBodyTee(CacheEntry& entry, bool onlyWhenAged) {
  if (entry.gathered.empty()) return true;
  if (onlyWhenAged && std::chrono::steady_clock::now() - entry.gatheredSince < kGatherAge) return true;
  const bool clientThere = Forward(entry, entry.gathered.data(), entry.gathered.size()) != 0;
  if (entry.bodyWriter && !entry.passThrough) {
    if (entry.bodyWriter->Write(std::move(entry.gathered))) {
      entry.gathered = entry.bodyWriter->Spare();
    } else {
      entry.StopCaching();  // the client's stream goes on without the cache
    }
  }
  entry.gathered.clear();
  // A fill whose bytes the disk refuses has nobody else to give them to.
  if (!entry.client && entry.cachingStopped) return false;
  return clientThere;
}

size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer) {
  size_t n = size * count;
  auto& text = *static_cast<std::string*>(buffer);
  if (text.size() + n > kMaxMemoryTransfer) return 0;
  try {
    text.append(bytes, n);
  } catch (...) {
    return 0;
  }
  return n;
}

size_t PartSink(char* bytes, size_t size, size_t count, void* entry) try {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  if (!PartialAnswerAccepted(e)) {
    e.resumeRefused = true;
    return 0;
  }
  const size_t n = size * count;
  const size_t room = e.partLimit > e.mp4Head.size() ? e.partLimit - e.mp4Head.size() : 0;
  e.mp4Head.append(bytes, std::min(n, room));
  return n <= room ? n : 0;
} catch (...) {
  return 0;  // out of memory: the part is not had
}

// No exception may cross libcurl: a sink that fails ends its transfer.
size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry) try {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  return HeaderTee(e, bytes, size * count);
} catch (...) {
  return 0;
}

size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry) try {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  if (!PartialAnswerAccepted(e)) {
    e.resumeRefused = true;
    return 0;
  }
  return BodyTee(e, bytes, size * count) ? size * count : 0;
} catch (...) {
  return 0;
}
