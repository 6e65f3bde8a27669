#include "proxy/delivery.h"

#include <cstdlib>

#include "app/logs.h"
#include "proxy/cache_entry.h"
#include "proxy/delivery_seek.h"
#include "proxy/upstream.h"

namespace {

bool LockMarkerExists(const CacheEntry& entry) {
  FilePtr marker(std::fopen((entry.infoPath + ".lock").c_str(), "rb"));
  return marker != nullptr;
}

// Another request writes the entry: this one goes to the upstream without
// reading or writing the entry's files.
void PassThrough(CacheEntry& entry, bool connected) {
  if (!connected) {
    entry.SendNoInternet();
    return;
  }
  LogCache("[%s] PASS THROUGH [%s]\n", entry.hash.c_str(), entry.upstreamUrl.c_str());
  entry.passThrough = true;
  RunTransfer(entry, TransferKind::FullDownload);
}

void NewDownload(CacheEntry& entry, bool connected) {
  if (!connected) {
    entry.SendNoInternet();
    return;
  }
  if (!entry.use.TryUpgrade()) {
    PassThrough(entry, connected);
    return;
  }
  if (!entry.BeginNewFile()) entry.StopCaching();  // the client is served all the same
  LogCache("[%s] NEW FILE   [%s]\n", entry.hash.c_str(), entry.upstreamUrl.c_str());
  RunTransfer(entry, TransferKind::FullDownload);
}

// A body-less probe decides whether a valid, not fresh entry still stands.
bool Revalidate(CacheEntry& entry) {
  TransferOutcome probe = RunTransfer(entry, TransferKind::HeadProbe);
  if (probe.code != 0 || !probe.statusKnown || probe.status == 404) {
    entry.headerBlock.clear();
    return true;
  }
  bool valid = true;
  std::string value;
  int64_t newDate = FindHeaderValue(entry.headerBlock, "Last-Modified", &value) ? ParseHttpDate(value) : 0;
  std::string length;
  if (!FindHeaderValue(entry.headerBlock, "Content-Length", &length) ||
      std::strtoull(length.c_str(), nullptr, 10) != entry.expectedLength)
    valid = false;
  if (newDate != 0 && entry.lastModified != 0 && newDate != entry.lastModified) {
    LogCache("[%s] MODIFIED %ld [%s][%s][%s]\n", entry.hash.c_str(), probe.status, entry.upstreamUrl.c_str(),
             length.c_str(), entry.lastModifiedText.c_str());
    if (entry.use.TryUpgrade()) entry.StoreHead(entry.headerBlock);
    entry.storedHead = entry.headerBlock;
    entry.storedHeadLength = entry.storedHead.size();
    valid = false;
  }
  entry.headerBlock.clear();
  return valid;
}

void UseCache(CacheEntry& entry, bool connected, bool valid) {
  if (!valid) {
    NewDownload(entry, connected);
    return;
  }
  LogCache("[%s] USE CACHE  [%s] %s [%d] Rsm=%d \n", entry.hash.c_str(), entry.upstreamUrl.c_str(),
           entry.expiresText.c_str(), static_cast<int>(entry.expiresIn), entry.resumePending ? 1 : 0);

  // Only a request that continues the body appends to it; plain replays
  // share, and so does a seek that streams media the cache does not hold.
  const bool fromCache = !(entry.seekRequested && entry.mp4Offset == 0);
  const bool resume = entry.resumePending && connected && fromCache && entry.use.TryUpgrade();
  if (!resume) entry.use.Downgrade();

  if (fromCache && !entry.ServeFromCache()) {
    // A seek has already sent its own header and head: its reply ends short.
    if (entry.mp4Offset == 0) entry.SendNoInternet();
    return;
  }
  if (entry.resumePending && connected) {
    if (!resume) entry.datFile.reset();  // another request holds the entry: stream without storing
    LogCache("[%s] RESUMING   [%s] Pos[%llu/%llu] \n", entry.hash.c_str(), entry.upstreamUrl.c_str(),
             static_cast<unsigned long long>(entry.resumeOffset),
             static_cast<unsigned long long>(entry.expectedLength));
    TransferOutcome outcome = RunTransfer(entry, TransferKind::ResumeDownload);
    // The cached part cannot be continued (the upstream ignores ranges, or
    // the resource changed): this reply ends short, and the next request
    // downloads the resource anew instead of replaying a spliced body.
    if (outcome.refused && resume) {
      entry.datFile.reset();
      entry.Invalidate();
    }
  }
}

}  // namespace

void DeliverMedia(CacheEntry& entry, bool connected) {
  if (!entry.use.TryExclusive(entry.hash) && !entry.use.TryShared(entry.hash) && !entry.seekRequested) {
    PassThrough(entry, connected);
    return;
  }
  const bool files = entry.use.access() != EntryUse::Access::None;
  bool valid = !files ? false : connected ? entry.LoadState() : true;
  bool pinned = !connected;
  if (files && LockMarkerExists(entry)) {
    LogCache("*");
    pinned = true;
  }

  if (entry.seekRequested) {
    switch (DeliverSeek(entry, connected)) {
      case SeekStep::Answered:
        return;
      case SeekStep::UseCache:
        UseCache(entry, connected, true);
        return;
      case SeekStep::WholeMovie:
        // The movie from its start, as an ordinary request for it.
        entry.seekRequested = false;
        entry.upstreamUrl = "http://" + entry.baseTarget;
        entry.Close();
        if (!files) {
          PassThrough(entry, connected);
          return;
        }
        valid = connected ? entry.LoadState() : true;
        break;
    }
  }
  if (!valid) {
    NewDownload(entry, connected);
    return;
  }
  if (!(entry.expiresIn > 0 || pinned)) valid = Revalidate(entry);
  UseCache(entry, connected, valid);
}
