#include "proxy/transfer_sinks.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>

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

// Header lines go to the .head at once (they are few and short). A file
// that cannot be written ends caching, never the client's stream.
size_t HeaderTee(CacheEntry& entry, const char* bytes, size_t n) {
  if (entry.transfer && !entry.passThrough && !entry.cachingStopped) {
    if (!entry.headFile || !entry.headFile.WriteAll(bytes, n)) {
      entry.StopCaching();  // without its .head the body must not be kept either
    } else if (n == 2 && bytes[0] == '\r' && bytes[1] == '\n') {
      // The header block is complete on disk: requests that follow this
      // download may start, and a download killed after this point leaves
      // an entry the next request can resume.
      entry.use.HeadReady();
    }
  }
  return Forward(entry, bytes, n);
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
