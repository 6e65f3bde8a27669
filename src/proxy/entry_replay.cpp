// Replaying an entry to the client: the stored entry as it stands, or the
// growing entry of a download another request is making.
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/logs.h"
#include "platform/files.h"
#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/cache_entry.h"
#include "proxy/socket.h"

namespace {

constexpr uint64_t kReplayBlock = 262144;
constexpr std::chrono::milliseconds kReplayPause{30};

// Sends [*offset, end) of the file in blocks, paced when asked; the send
// errors logged as a replay logs them. False when the client has gone.
bool SendRange(CacheEntry& entry, const platform::CacheFile& dat, uint64_t* offset, uint64_t end, bool paced,
               uint64_t* total) {
  while (*offset < end) {
    const uint64_t before = *offset;
    const size_t k = static_cast<size_t>(std::min(kReplayBlock, end - *offset));
    int error = entry.client->SendFile(dat.fd(), offset, k);
    *total += *offset - before;
    if (error != 0 && platform::IsClientGoneError(error)) {
      entry.AppendInfo("- SOCKET CLOSED on sending cache [WSAECONNABORTED]\n");
      entry.resumePending = false;
      entry.clientGone = true;
      return false;
    }
    if (error != 0) {
      // The client misses this block; the replay goes on after it.
      entry.AppendInfo("- SOCKET ERROR %d \n", error);
      entry.resumePending = false;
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
  if (mp4Offset == 0 && storedHeadLength == 0 && !LoadHead()) return false;
  platform::CacheFile dat = platform::CacheFile::OpenReadCreating(datPath);
  if (!dat) return false;
  // The body as it is now; what a resume appends later is its own to send.
  const uint64_t end = dat.Size();
  uint64_t offset = std::min(mp4Offset, end);
  if (mp4Offset == 0) {
    // Held back for the body: a short reply leaves in one packet.
    client->WriteRaw(storedHead.data(), storedHead.size(), offset < end);
    ReleaseBuffers();
  }

  AppendInfo("Access [%lld]\n", EntryClockNow());
  uint64_t total = 0;
  const bool paced = datLength > kReplayBlock;
  if (SendRange(*this, dat, &offset, end, paced, &total) && offset >= end) AppendInfo("- FEOF[1] \n");
  AppendInfo(" Totallen:%llu Filesize:%llu\n", static_cast<unsigned long long>(total),
             static_cast<unsigned long long>(datLength));
  bodySent = offset;
  FlushInfo();
  return true;
}

bool CacheEntry::FollowWriter(bool sendHead) {
  WriteProgress p = use.Progress();
  const uint64_t generation = p.generation;
  // A short write of another kind (a header block, a movie head): wait for
  // its end and look at the entry again.
  if (p.writing && p.kind == WriteKind::Store) {
    use.WaitForProgress(generation, true, 0);
    return false;
  }
  // A body already begun continues only in the same body: never in a new download's.
  if (!sendHead && p.writing && p.kind == WriteKind::Download) return false;
  if (sendHead) {
    if (!p.writing) return false;
    p = use.WaitForProgress(generation, true, 0);
    if (!p.writing || !p.headReady || p.generation != generation) return false;  // ended before its head was complete
  }
  platform::CacheFile dat = platform::CacheFile::OpenRead(datPath);
  if (!dat) return false;
  if (sendHead) {
    std::string head;
    if (!platform::ReadFileContents(headPath, &head) || head.empty()) return false;
    client->WriteRaw(head.data(), head.size());
    bodySent = 0;
  }

  AppendInfo("Access [%lld]\n", EntryClockNow());
  uint64_t offset = bodySent, total = 0;
  bool clientThere = true;
  for (;;) {
    p = use.WaitForProgress(generation, false, offset);
    const bool ended = !p.writing || p.generation != generation;
    // Once the writer has ended, all it wrote is in the file.
    const uint64_t available = ended ? dat.Size() : p.bodyOnDisk;
    if (available > offset) clientThere = SendRange(*this, dat, &offset, available, false, &total);
    if (!clientThere || (ended && offset >= dat.Size())) break;
  }
  if (clientThere) AppendInfo("- FEOF[1] \n");
  AppendInfo(" Totallen:%llu Filesize:%llu\n", static_cast<unsigned long long>(total),
             static_cast<unsigned long long>(dat.Size()));
  bodySent = offset;
  FlushInfo();
  return true;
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
