// Replaying an entry's version to the client: the stored body as it
// stands, or as a fill of that very file makes it grow.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/logs.h"
#include "platform/files.h"
#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/socket/socket.h"

namespace proxy {

namespace {

constexpr uint64_t kReplayBlock = 262144;
constexpr std::chrono::milliseconds kReplayPause{30};

// Sends [*offset, end) of the file in blocks, paced when asked; the send
// errors logged as a replay logs them. False when the client has gone.
bool SendRange(CacheEntry& entry, const platform::CacheFile& dat, uint64_t* offset, uint64_t end, bool paced) {
  while (*offset < end) {
    const uint64_t before = *offset;
    const size_t k = static_cast<size_t>(std::min(kReplayBlock, end - *offset));
    int error = entry.client->SendFile(dat.fd(), offset, k);
    if (error != 0 && platform::IsClientGoneError(error)) {
      entry.NoteClientGone();
      entry.reply.resumePending = false;
      return false;
    }
    if (error != 0) {
      // The client misses this block; the replay goes on after it.
      entry.AppendInfo("- SOCKET ERROR %d \n", error);
      entry.reply.resumePending = false;
      *offset = before + k;
    }
    if (*offset == before) break;  // the file is shorter than it was
    // The pace is kept by a pause after each block, so the first goes out at once.
    if (paced && *offset < end) std::this_thread::sleep_for(platform::Scaled(kReplayPause));
  }
  return true;
}

}  // namespace

bool CacheEntry::ServeFromCache() {
  // Nothing is sent, and no file made, before both the header block and the
  // body can be had: a failure is then answered as such.
  if (!version && !OpenVersion(reply.mp4Offset == 0)) return false;
  // A seek's head was read from one body, of the version its reply's header
  // names: its media come from that body only.
  if (reply.mp4Offset != 0 && (!SameFile(version.identity, seekBody) || !(version.Name() == reply.continued))) return false;
  // What a seek's media still need is known from the body it cuts from: a
  // seek that looked at the entry before another request began that body
  // took it for absent, and would have ended with the bytes held.
  if (reply.mp4Offset != 0) reply.resumePending = !version.Whole();
  // The run of the body held from where the reply starts; what comes later
  // (a fill, the next run after a gap) is the read-along's to send.
  reply.bodySent = reply.mp4Offset;
  use.ReadingAt(reply.bodySent);
  const uint64_t end = HeldEnd(reply.bodySent);
  if (reply.mp4Offset == 0) {
    // Held back for the body: a short reply leaves in one packet.
    client->WriteRaw(version.head.data(), version.head.size(), reply.bodySent < end);
    ReleaseBuffers();
  }

  AppendInfo("Access [%lld]\n", EntryClockNow());
  const uint64_t before = reply.bodySent;
  const bool paced = datLength > kReplayBlock;
  if (SendRange(*this, version.body, &reply.bodySent, end, paced) && reply.bodySent >= end) AppendInfo("- FEOF[1] \n");
  AppendInfo(" Totallen:%llu Filesize:%llu\n", static_cast<unsigned long long>(reply.bodySent - before),
             static_cast<unsigned long long>(datLength));
  FlushInfo();
  return true;
}

bool CacheEntry::SendBody(uint64_t end) {
  if (end <= reply.bodySent) return !reply.clientGone;
  return SendRange(*this, version.body, &reply.bodySent, end, false);
}

void CacheEntry::SendUnavailable() {
  if (!client) return;
  LogFailure("[%s] REQUEST FAILED [%s]: %s\n", hash.c_str(), request.upstreamUrl.c_str(), openError.c_str());
  static const char kReply[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n";
  client->WriteRaw(kReply, sizeof kReply - 1);
}

void CacheEntry::SendNoInternet() {
  if (!client) return;
  static const char* const kLines[] = {"HTTP/1.1 404 Not Found",
                                       "Server: localhost",
                                       "Content-Type: text/html",
                                       "Content-Length: 23",
                                       "Date: Wed, 23 Apr 2008 23:44:04 GMT",
                                       "",
                                       "No Internet Connection!"};
  for (const char* line : kLines) client->WriteLine(line);
}

}  // namespace proxy
