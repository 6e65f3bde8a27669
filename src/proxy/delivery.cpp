#include "proxy/delivery.h"

#include <chrono>
#include <cstdlib>

#include "app/logs.h"
#include "proxy/cache_entry.h"
#include "proxy/delivery_seek.h"
#include "proxy/delivery_states.h"
#include "proxy/http_header.h"
#include "proxy/upstream.h"

namespace {

// Requests that arrive within this long of a revalidation take its outcome
// instead of asking the upstream again.
constexpr std::chrono::seconds kSharedValidation{1};
// A request follows writers (and looks at the entry again after them) at
// most this often.
constexpr int kMaxInspections = 8;

// A body-less probe decides whether a valid, not fresh entry still stands.
// A changed resource's header block is stored once this request may write.
bool ProbeUpstream(CacheEntry& entry) {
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
    // The download that follows holds the entry from here on.
    if (entry.use.TryWrite(WriteKind::Download)) entry.StoreHead(entry.headerBlock);
    entry.storedHead = entry.headerBlock;
    entry.storedHeadLength = entry.storedHead.size();
    valid = false;
  }
  entry.headerBlock.clear();
  return valid;
}

}  // namespace

void Delivery::Run() {
  DeliveryState state = DeliveryState::Inspect;
  while (state != DeliveryState::Done) state = Step(state);
}

DeliveryState Delivery::Step(DeliveryState state) {
  switch (state) {
    case DeliveryState::Inspect: return DoInspect();
    case DeliveryState::Seek: return DoSeek();
    case DeliveryState::Revalidate: return DoRevalidate();
    case DeliveryState::Replay: return DoReplay();
    case DeliveryState::Download: return DoDownload();
    case DeliveryState::Resume: return DoResume();
    case DeliveryState::Follow: return DoFollow();
    case DeliveryState::PassThrough: return DoPassThrough();
    case DeliveryState::Done: break;
  }
  return DeliveryState::Done;
}

DeliveryState Delivery::DoInspect() {
  entry_.use.Join(entry_.hash);
  // While another request fills the entry, this one reads along. A seek
  // has its own way with a movie being written (it does without the files).
  if (!entry_.seekRequested && entry_.use.Progress().writing) return DeliveryState::Follow;

  valid_ = connected_ ? entry_.LoadState() : true;
  pinned_ = !connected_;
  if (entry_.LockMarkerExists()) {
    LogCache("*");
    pinned_ = true;
  }
  if (entry_.seekRequested) return DeliveryState::Seek;
  return Decide();
}

DeliveryState Delivery::Decide() const {
  if (!valid_) return DeliveryState::Download;
  if (entry_.expiresIn > 0 || pinned_) return DeliveryState::Replay;
  return DeliveryState::Revalidate;
}

DeliveryState Delivery::DoSeek() {
  switch (DeliverSeek(entry_, connected_)) {
    case SeekStep::Answered:
      return DeliveryState::Done;
    case SeekStep::UseCache:
      headSent_ = true;
      valid_ = true;
      return DeliveryState::Replay;
    case SeekStep::WholeMovie:
      break;
  }
  // The movie from its start, as an ordinary request for it.
  entry_.seekRequested = false;
  entry_.upstreamUrl = "http://" + entry_.baseTarget;
  entry_.Close();
  if (entry_.use.Progress().writing) return DeliveryState::Follow;
  valid_ = connected_ ? entry_.LoadState() : true;
  return Decide();
}

DeliveryState Delivery::DoRevalidate() {
  bool valid = true, probe = false;
  if (!entry_.use.SharedValidation(kSharedValidation, &valid, &probe)) {
    valid = ProbeUpstream(entry_);
    entry_.use.PublishValidation(valid);
  }
  valid_ = valid;
  return valid_ ? DeliveryState::Replay : DeliveryState::Download;
}

DeliveryState Delivery::DoReplay() {
  LogCache("[%s] USE CACHE  [%s] %s [%d] Rsm=%d \n", entry_.hash.c_str(), entry_.upstreamUrl.c_str(),
           entry_.expiresText.c_str(), static_cast<int>(entry_.expiresIn), entry_.resumePending ? 1 : 0);
  // A seek whose media the cache does not hold replays nothing: the media
  // comes from the upstream in Resume.
  const bool fromCache = !(entry_.seekRequested && entry_.mp4Offset == 0);
  if (fromCache) {
    if (!entry_.ServeFromCache()) {
      // A seek has already sent its own header and head: its reply ends short.
      if (entry_.mp4Offset == 0) entry_.SendNoInternet();
      return DeliveryState::Done;
    }
    headSent_ = true;
    entry_.resumeOffset = entry_.bodySent;
  }
  return entry_.resumePending && connected_ ? DeliveryState::Resume : DeliveryState::Done;
}

DeliveryState Delivery::DoResume() {
  // Only a request that continues the stored body appends to it; a seek
  // streaming media the cache does not hold stores nothing.
  const bool store = !(entry_.seekRequested && entry_.mp4Offset == 0);
  if (store) {
    if (!entry_.use.TryWrite(WriteKind::Resume, entry_.bodySent)) return DeliveryState::Follow;
    entry_.resumeOffset = entry_.bodySent;
    // Another request may have continued the body since it was replayed.
    if (entry_.expectedLength != 0 && entry_.bodySent < entry_.expectedLength &&
        FileLength(entry_.datPath) > entry_.bodySent) {
      FinishWrite();
      return DeliveryState::Follow;
    }
    if (!entry_.BeginAppend()) entry_.StopCaching();
  }
  LogCache("[%s] RESUMING   [%s] Pos[%llu/%llu] \n", entry_.hash.c_str(), entry_.upstreamUrl.c_str(),
           static_cast<unsigned long long>(entry_.resumeOffset),
           static_cast<unsigned long long>(entry_.expectedLength));
  TransferOutcome outcome = RunTransfer(entry_, TransferKind::ResumeDownload);
  // The cached part cannot be continued (the upstream ignores ranges, or
  // the resource changed): this reply ends short, and the next request
  // downloads the resource anew instead of replaying a spliced body.
  if (outcome.refused && store && entry_.use.IsWriter()) {
    entry_.bodyWriter.reset();
    entry_.Invalidate();
  }
  FinishWrite();
  return DeliveryState::Done;
}

DeliveryState Delivery::DoDownload() {
  if (!connected_) {
    entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  if (!entry_.use.TryWrite(WriteKind::Download)) return DeliveryState::Follow;
  if (!entry_.BeginNewFile()) entry_.StopCaching();  // the client is served all the same
  LogCache("[%s] NEW FILE   [%s]\n", entry_.hash.c_str(), entry_.upstreamUrl.c_str());
  RunTransfer(entry_, TransferKind::FullDownload);
  FinishWrite();
  return DeliveryState::Done;
}

DeliveryState Delivery::DoFollow() {
  LogCache("[%s] FOLLOWING  [%s]\n", entry_.hash.c_str(), entry_.upstreamUrl.c_str());
  const bool followed = entry_.FollowWriter(!headSent_);
  if (++inspections_ > kMaxInspections) return headSent_ ? DeliveryState::Done : DeliveryState::PassThrough;
  // The writer ended before there was anything to follow (or it stored a
  // header block): the entry is looked at again.
  if (!followed && !headSent_) return DeliveryState::Inspect;
  headSent_ = true;
  if (entry_.clientGone || !connected_) return DeliveryState::Done;
  // A writer cut short (its client left, the upstream broke off) leaves a
  // partial entry: a follower that has sent all there is continues it, the
  // others follow that one.
  if (entry_.LoadState() && entry_.bodySent < entry_.expectedLength) return DeliveryState::Resume;
  return DeliveryState::Done;
}

DeliveryState Delivery::DoPassThrough() {
  if (!connected_) {
    entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  LogCache("[%s] PASS THROUGH [%s]\n", entry_.hash.c_str(), entry_.upstreamUrl.c_str());
  entry_.passThrough = true;
  RunTransfer(entry_, TransferKind::FullDownload);
  return DeliveryState::Done;
}

void Delivery::FinishWrite() {
  if (entry_.bodyWriter && !entry_.bodyWriter->Finish()) entry_.StopCaching();
  entry_.bodyWriter.reset();
  entry_.headFile.Close();
  entry_.use.EndWrite();
}

void DeliverMedia(CacheEntry& entry, bool connected) { Delivery(entry, connected).Run(); }
