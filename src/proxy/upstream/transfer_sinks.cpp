#include "proxy/upstream/transfer_sinks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/tcp.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/entry/http_header.h"
#include "proxy/entry/movie_head_cache.h"
#include "proxy/socket/socket.h"
#include "proxy/upstream/transfer.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

namespace {

// The client gets every byte as it arrives; a client that has gone ends
// the transfer, other send errors are logged and the transfer goes on.
size_t Forward(CacheEntry& entry, const char* bytes, size_t n) {
  int error = entry.client ? entry.client->WriteRaw(bytes, n) : 0;
  if (error != 0) {
    entry.AppendInfo("- SOCKET ERROR %d \n", error);
    if (platform::IsClientGoneError(error)) {
      entry.transfer->stopQuiet = true;  // the client's choice, not a failure
      entry.reply.clientGone = true;
      return 0;
    }
  }
  return n;
}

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
  Transfer& t = *entry.transfer;
  if (t.pendingHead.empty() && IsInterimStatusLine(bytes, n)) t.interimResponse = true;
  if (t.interimResponse) {
    if (IsBlankLine(bytes, n)) t.interimResponse = false;
    return n;
  }
  if (t.pendingHead.size() + n > kMaxHeaderBlock) {
    t.stopReason = "header block longer than " + std::to_string(kMaxHeaderBlock) + " bytes";
    return 0;
  }
  t.pendingHead.append(bytes, n);
  if (!IsBlankLine(bytes, n)) return n;

  if (!entry.reply.passThrough && !entry.reply.cachingStopped) {
    if (!entry.headFile || !entry.headFile.WriteAll(t.pendingHead.data(), t.pendingHead.size())) {
      // Without its .head the body must not be kept either.
      entry.StopCaching(entry.headFile ? FileError(entry.headPath, errno) : entry.headPath + ": not open");
      if (entry.fill) {
        t.stopQuiet = true;  // the line of the stop says why
        return 0;  // a fill with nowhere to put its bytes ends
      }
    } else {
      // The header block is complete on disk: readers may start, and a
      // download killed after this point leaves an entry the next request
      // can resume.
      entry.use.HeadReady();
    }
  }
  const size_t sent = Forward(entry, t.pendingHead.data(), t.pendingHead.size());
  entry.reply.headForwarded = !entry.fill;
  entry.reply.forwarded = VersionName::Of(t.pendingHead);
  t.pendingHead.clear();
  return sent == 0 ? 0 : n;
}

// How long gathered body bytes may wait for more before they go out.
constexpr std::chrono::milliseconds kGatherAge{20};
// A transfer's first bytes go out once this many have come, not a whole
// block: a player starts on them (a seek's media, a reader waiting for a
// fill), and a block takes a millisecond or more to come even on loopback.
constexpr size_t kFirstBlock = 64 * 1024;

bool BodyTee(CacheEntry& entry, const char* bytes, size_t n) {
  Transfer& t = *entry.transfer;
  if (t.gathered.empty()) {
    if (t.gathered.capacity() < BodyWriter::kBlockSize) t.gathered = BodyWriter::TakeBlock();
    t.gatheredSince = std::chrono::steady_clock::now();
  }
  while (n > 0) {
    const size_t block = t.firstBlockOut ? BodyWriter::kBlockSize : kFirstBlock;
    const size_t k = std::min(block - t.gathered.size(), n);
    t.gathered.insert(t.gathered.end(), bytes, bytes + k);
    bytes += k;
    n -= k;
    if (t.gathered.size() == block) {
      t.firstBlockOut = true;
      if (!FlushBodyTee(entry, false)) return false;
    }
  }
  return FlushBodyTee(entry, true);
}

// "bytes a-b/total" as three numbers; false when it is not that.
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total) {
  unsigned long long a = 0, b = 0, t = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "bytes %llu-%llu/%llu%c", &a, &b, &t, &end) != 3 || b < a || b >= t) return false;
  *first = a, *last = b, *total = t;
  return true;
}

// Why a ranged answer is not the part asked for of the version held; empty
// when it is. The upstream's word is checked, not trusted: a careless CDN
// answers 206 at another offset or with the whole body, a changed resource
// behind a proxy that ignores If-Range answers with the new version's part.
std::string PartRefusal(const Transfer& t) {
  const long status = t.responseStatus();
  if (status != 206) return "status " + std::to_string(status) + " instead of 206";
  const PartWanted& p = t.check.wanted;
  const uint64_t end = p.end != 0 ? p.end : p.version.length;
  const std::string wanted = "bytes " + std::to_string(p.from) + "-" + (end != 0 ? std::to_string(end - 1) : "") + "/" +
                             (p.version.length != 0 ? std::to_string(p.version.length) : "*");
  std::string range;
  if (!FindHeaderValue(t.check.head, "Content-Range", &range)) return "no Content-Range instead of " + wanted;
  uint64_t first = 0, last = 0, total = 0;
  if (!ParseContentRange(range, &first, &last, &total) || first != p.from || (end != 0 && last + 1 != end) ||
      (p.version.length != 0 && total != p.version.length))
    return "Content-Range " + range + " instead of " + wanted;
  // Every validator the answer carries must be the version's own.
  for (const auto& [name, held] : {std::pair<const char*, const std::string&>{"Last-Modified", p.version.lastModified},
                                   std::pair<const char*, const std::string&>{"ETag", p.version.tag}}) {
    std::string value;
    if (FindHeaderValue(t.check.head, name, &value) && value != held)
      return std::string(name) + " " + value + " instead of " + (held.empty() ? "none" : held);
  }
  return "";
}

// A ranged transfer must continue the body it was asked to continue:
// anything but the part asked for, of the version held, ends the transfer
// before a byte of it reaches the client or the cache.
bool PartialAnswerAccepted(Transfer& t) {
  if (!t.check.pending) return true;
  t.check.refusal = PartRefusal(t);
  if (!t.check.refusal.empty()) return false;
  t.check.pending = false;
  return true;
}

// How many of n more body bytes a ranged transfer may take: never a byte
// past the part asked for, whatever the upstream sends.
size_t PartRoom(Transfer& t, size_t n) {
  if (t.kind != TransferKind::ResumeDownload && t.kind != TransferKind::RangeFetch) return n;
  const uint64_t end = t.check.wanted.end != 0 ? t.check.wanted.end : t.check.wanted.version.length;
  if (end == 0) return n;
  const uint64_t left = end > t.check.wanted.from + t.check.received ? end - t.check.wanted.from - t.check.received : 0;
  const size_t room = static_cast<size_t>(std::min<uint64_t>(left, n));
  t.check.received += room;
  if (room < n) t.stopReason = "more bytes than the range asked for";
  return room;
}

// A transfer with a client looks this many milliseconds apart whether the
// client is still there; a look is one system call.
constexpr std::chrono::milliseconds kClientCheck{100};

// What a sink's exception says, for the transfer's failure line.
std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string("exception in a sink: ") + e.what();
  } catch (...) {
    return "unknown exception in a sink";
  }
}

}  // namespace

bool FlushBodyTee(CacheEntry& entry, bool onlyWhenAged) {
  Transfer& t = *entry.transfer;
  if (t.gathered.empty()) return true;
  if (onlyWhenAged && std::chrono::steady_clock::now() - t.gatheredSince < kGatherAge) return true;
  const bool clientThere = Forward(entry, t.gathered.data(), t.gathered.size()) != 0;
  if (clientThere && !entry.fill) entry.reply.bodyForwarded += t.gathered.size();
  if (entry.bodyWriter && !entry.reply.passThrough) {
    if (entry.bodyWriter->Write(std::move(t.gathered))) {
      t.gathered = entry.bodyWriter->Spare();
    } else {
      // The client's stream goes on without the cache.
      entry.StopCaching(FileError(entry.datPath, entry.bodyWriter->Error()));
    }
  }
  t.gathered.clear();
  // A fill whose bytes the disk refuses has nobody else to give them to
  // (the line of the stop says why).
  if (entry.fill && entry.reply.cachingStopped) {
    t.stopQuiet = true;
    return false;
  }
  return clientThere;
}

bool TransferGoesOn(CacheEntry& entry) {
  Transfer& t = *entry.transfer;
  // Body bytes gathered before the upstream paused go out now.
  if (!FlushBodyTee(entry, true)) return false;
  // A download fill has its movie's head parsed as soon as it is on disk,
  // so that the first seek after the download finds it ready.
  if (entry.fill && entry.fill->movieHeadNextTry != UINT64_MAX &&
      entry.use.Progress().bodyOnDisk >= entry.fill->movieHeadNextTry)
    PrepareMovieHeadEarly(entry.datPath, entry.headPath, &entry.fill->movieHeadNextTry);
  // A fill serves no client of its own: it ends when no reader is left in
  // the bytes it claims. That look takes a lock, no system call, so a fill
  // makes it at every block: each block after the last reader left is
  // fetched for nobody.
  if (entry.fill) {
    const RangeClaim& claim = entry.fill->claim;
    const bool wanted = claim.id != 0 ? entry.use.ClaimWanted(claim.id) : entry.use.OthersUsing();
    if (!wanted) t.stopQuiet = true;
    return wanted;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - t.lastClientCheck < kClientCheck) return true;
  t.lastClientCheck = now;
  const bool goesOn = !entry.client->PeerClosed();
  if (!goesOn) t.stopQuiet = true;
  if (!goesOn) entry.reply.clientGone = true;
  return goesOn;
}

size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer) {
  size_t n = size * count;
  auto& text = *static_cast<std::string*>(buffer);
  if (text.size() + n > kMaxMemoryTransfer) return 0;
  try {
    // A large answer gets all the room it may have at once: the pages are
    // taken only as they are written, and no doubling copies megabytes (or
    // holds two copies of them at once) on its way to the limit.
    if (text.size() + n > (1u << 20) && text.capacity() < kMaxMemoryTransfer) {
      text.reserve(kMaxMemoryTransfer);
      platform::AdviseHugePages(text.data(), text.capacity());
    }
    text.append(bytes, n);
  } catch (const std::exception&) {
    return 0;  // out of memory: told as a response too large for it (transfer.cpp)
  }
  return n;
}

size_t PartSink(char* bytes, size_t size, size_t count, void* entry) try {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  if (!PartialAnswerAccepted(*e.transfer)) {
    e.transfer->check.refused = true;
    return 0;
  }
  // Never past the range asked for, nor past what the seek keeps.
  const size_t n = PartRoom(*e.transfer, size * count);
  const size_t room = e.partLimit > e.mp4Head.size() ? e.partLimit - e.mp4Head.size() : 0;
  e.mp4Head.append(bytes, std::min(n, room));
  return n == size * count && n <= room ? n : 0;
} catch (...) {
  return 0;  // out of memory: the part is not had
}

size_t PartHeaderSink(char* bytes, size_t size, size_t count, void* entry) {
  Transfer& t = *static_cast<CacheEntry*>(entry)->transfer;
  const size_t n = size * count;
  // Only the final response's block counts: a redirect's or an interim
  // response's lines go as the next status line arrives.
  if (n >= 5 && std::string_view(bytes, 5) == "HTTP/") t.check.head.clear();
  if (t.check.head.size() + n > kMaxHeaderBlock) {
    t.stopReason = "header block longer than " + std::to_string(kMaxHeaderBlock) + " bytes";
    return 0;
  }
  t.check.head.append(bytes, n);
  return n;
}

// No exception may cross libcurl: a sink that fails ends its transfer.
size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry) {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  try {
    return HeaderTee(e, bytes, size * count);
  } catch (...) {
    e.transfer->stopReason = ExceptionText();
    return 0;
  }
}

size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry) {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  try {
    if (!PartialAnswerAccepted(*e.transfer)) {
      e.transfer->check.refused = true;
      return 0;
    }
    size_t n = PartRoom(*e.transfer, size * count);
    // A fill takes only the bytes of its claim: a later claim ahead of it
    // (a jump) has cut it short, and those bytes are that one's to write.
    if (e.fill && e.fill->claim.id != 0 && !e.reply.passThrough) {
      const size_t room = static_cast<size_t>(e.use.TakeRoom(e.fill->claim.id, n));
      if (room < n) e.transfer->stopQuiet = true;  // its part is done
      if (!BodyTee(e, bytes, room)) return 0;
      return room == size * count ? room : 0;
    }
    if (!BodyTee(e, bytes, n)) return 0;
    return n == size * count ? n : 0;
  } catch (...) {
    e.transfer->stopReason = ExceptionText();
    return 0;
  }
}

}  // namespace proxy
