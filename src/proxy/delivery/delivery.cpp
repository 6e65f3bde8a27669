#include "proxy/delivery/delivery.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "core/logs.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/delivery/delivery_seek.h"
#include "proxy/upstream/entry_fill.h"
#include "platform/cache_file.h"
#include "proxy/entry/http_header.h"
#include "proxy/socket/socket.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

namespace {

// Requests that arrive within this long of a revalidation take its outcome
// instead of asking the upstream again.
constexpr std::chrono::seconds kSharedValidation{1};
// A request follows writers (and looks at the entry again after them) at
// most this often.
constexpr int kMaxInspections = 8;
// The most a reply that has its whole body waits for the download it followed to end.
constexpr std::chrono::seconds kFillEndWait{2};
// A reader waiting for a fill looks this often whether its client is still there:
// a viewer who jumps drops the reply, and the fill it kept going should stop
// soon after (at a broadband rate, half a second brought 3 MB nobody watched).
constexpr std::chrono::milliseconds kClientCheck{100};

// Waits for the fill's next step; false when the client has gone meanwhile
// (the fill ends once no reader is left).
bool AwaitFill(CacheEntry& entry, uint64_t generation, bool wantHead, WriteProgress* p) {
  for (;;) {
    *p = entry.use.WaitForProgress(generation, wantHead, entry.reply.bodySent, kClientCheck);
    const bool moved = !p->writing || p->generation != generation || p->cachingStopped ||
                       (wantHead ? p->headReady : p->bodyOnDisk > entry.reply.bodySent);
    if (moved) return true;
    if (entry.client && entry.client->PeerClosed()) {
      entry.NoteClientGone();
      return false;
    }
  }
}

// A body-less probe decides whether a valid, not fresh entry still stands.
// A changed resource is downloaded anew, header block and body together.
bool ProbeUpstream(CacheEntry& entry) {
  // A seek's entry is the whole movie's: the movie is asked for, not a cut of it.
  const std::string requested = entry.request.upstreamUrl;
  if (entry.request.seekRequested) entry.request.upstreamUrl = "http://" + entry.request.baseTarget;
  TransferOutcome probe = RunTransfer(entry, TransferKind::HeadProbe);
  entry.request.upstreamUrl = requested;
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
    LogCache("[%s] MODIFIED %ld [%s][%s][%s]\n", entry.hash.c_str(), probe.status, entry.request.upstreamUrl.c_str(),
             length.c_str(), entry.lastModifiedText.c_str());
    // The new header block is not stored beside the old body: the download
    // that follows stores both.
    valid = false;
  }
  entry.headerBlock.clear();
  return valid;
}

}  // namespace

Delivery::Delivery(CacheEntry& entry, bool connected) : entry_(entry), connected_(connected) {}
Delivery::~Delivery() = default;

// The usual routes through the states:
//   a fresh or pinned entry:    Inspect -> Replay [-> Continue -> ReadAlong]
//   a valid, not fresh entry:   Inspect -> Revalidate -> Replay | Download
//   a new resource:             Inspect -> Download -> Follow -> ReadAlong
//   another request downloads:  Inspect -> Follow -> ReadAlong
//   an MP4 seek:                Inspect -> SeekHeader -> SeekHead -> SeekCut -> SeekSend -> Replay
//                                 (media held or stored: read along; else SeekStream)
//   a seek of a replaced movie: ... SeekCut -> SeekStale -> SeekHeader -> ...
//   a seek that cannot cut:     ... -> WholeMovie -> (as a request of the whole movie)
//   no files can be made:       Download -> PassThrough
// Every state may end in Done (the client gone, offline, the upstream's error).
void Delivery::Run() {
  DeliveryState state = DeliveryState::Inspect;
  while (state != DeliveryState::Done) state = Step(state);
}

DeliveryState Delivery::Step(DeliveryState state) {
  switch (state) {
    case DeliveryState::Inspect: return DoInspect();
    case DeliveryState::SeekHeader: return DoSeekHeader();
    case DeliveryState::SeekHead: return DoSeekHead();
    case DeliveryState::SeekCut: return DoSeekCut();
    case DeliveryState::SeekSend: return DoSeekSend();
    case DeliveryState::SeekStale: return DoSeekStale();
    case DeliveryState::WholeMovie: return DoWholeMovie();
    case DeliveryState::Revalidate: return DoRevalidate();
    case DeliveryState::Replay: return DoReplay();
    case DeliveryState::Download: return DoDownload();
    case DeliveryState::Follow: return DoFollow();
    case DeliveryState::ReadAlong: return DoReadAlong();
    case DeliveryState::Continue: return DoContinue();
    case DeliveryState::SeekStream: return DoSeekStream();
    case DeliveryState::PassThrough: return DoPassThrough();
    case DeliveryState::Done: break;
  }
  return DeliveryState::Done;
}

DeliveryState Delivery::DoInspect() {
  entry_.use.Join(entry_.hash);
  // While a download writes the entry, this request reads along: its version
  // is as new as can be. A resume continues a stored version, which this
  // request judges as any other (revalidated when not fresh): it reads along
  // only when that version still stands. A seek cuts the movie being written
  // as soon as its header block is on disk: its head and media are read from
  // the file as far as the fill has written them.
  const WriteProgress writer = entry_.use.Progress();
  if (!entry_.request.seekRequested && writer.writing) return DeliveryState::Follow;
  if (entry_.request.seekRequested && writer.writing && writer.kind == WriteKind::Store) entry_.use.WaitForNoWriter();
  if (entry_.request.seekRequested && writer.writing && writer.kind == WriteKind::Download && !writer.headReady) {
    WriteProgress p;
    if (!AwaitFill(entry_, writer.generation, true, &p)) return DeliveryState::Done;
  }

  valid_ = connected_ ? entry_.LoadState() : true;
  if (!entry_.openError.empty()) {
    entry_.SendUnavailable();
    return DeliveryState::Done;
  }
  pinned_ = !connected_;
  if (entry_.LockMarkerExists()) {
    LogCache("*");
    pinned_ = true;
  }
  // A seek whose media are not all cached revalidates as every request
  // does: the rest must come from the upstream, and must not be cut from a
  // head the upstream has replaced. A whole cached movie is sought from the
  // cache alone: its reply is that version throughout. The probe runs while
  // the seek finds the head and makes the cut; nothing is sent before its
  // outcome is known.
  // Which media a seek needs is known once it has made its cut: a body held
  // as ranges is revalidated then, only when they are not all held; a
  // body held as a prefix never holds all of them, so its probe starts now.
  if (entry_.request.seekRequested) {
    seekMayValidate_ =
        valid_ && entry_.reply.resumePending && Decide() == DeliveryState::Revalidate && !entry_.use.Progress().writing;
    if (seekMayValidate_ && !FileExists(entry_.rangesPath)) StartSeekValidation();
    return DeliveryState::SeekHeader;
  }
  return Decide();
}

void Delivery::StartSeekValidation() {
  bool valid = true, probe = false;
  if (entry_.use.SharedValidation(kSharedValidation, &valid, &probe)) {
    if (!valid) staleSeen_ = true;
    return;
  }
  // The probe's own record: the seek's transfers use the request's meanwhile.
  auto record = std::make_shared<CacheEntry>();
  record->TakeNamesOf(entry_);
  record->request.seekRequested = true;
  // Only looked at (a client that leaves ends the probe too); nothing is sent to it.
  record->client = entry_.client;
  record->expectedLength = entry_.expectedLength;
  record->lastModified = entry_.lastModified;
  record->lastModifiedText = entry_.lastModifiedText;
  try {
    seekValidation_ = std::async(std::launch::async, [record] { return ProbeUpstream(*record); });
  } catch (const std::system_error&) {
    seekValidation_ = std::async(std::launch::deferred, [record] { return ProbeUpstream(*record); });
  }
}

bool Delivery::SeekVersionStands(uint64_t resume) {
  if (staleSeen_) {
    staleSeen_ = false;  // told once: the seek drops the version on it
    return false;
  }
  if (!seekValidation_.valid()) {
    // Media all held ask nothing of the upstream: their version stands.
    const EntryVersion& v = entry_.version;
    if (!seekMayValidate_ || resume == kNoCut || (v && v.length != 0 && entry_.HeldEnd(resume) >= v.length))
      return true;
    StartSeekValidation();
    if (!seekValidation_.valid()) return !std::exchange(staleSeen_, false);  // another request's outcome
  }
  const bool valid = seekValidation_.get();
  entry_.use.PublishValidation(valid);
  return valid;
}

DeliveryState Delivery::Decide() const {
  if (!valid_) return DeliveryState::Download;
  if (entry_.expiresIn > 0 || pinned_) return DeliveryState::Replay;
  return DeliveryState::Revalidate;
}

DeliveryState Delivery::DoSeekHeader() {
  seek_ = std::make_unique<MovieSeek>(entry_, connected_);
  return AfterSeek(seek_->Header());
}

DeliveryState Delivery::DoSeekHead() { return AfterSeek(seek_->Head()); }

DeliveryState Delivery::DoSeekCut() { return AfterSeek(seek_->Cut()); }

DeliveryState Delivery::DoSeekSend() {
  if (seekChecksVersion_ && !SeekVersionStands(seek_->Resume())) return DeliveryState::SeekStale;
  return AfterSeek(seek_->Send());
}

DeliveryState Delivery::DoSeekStale() {
  // Cut from a version the upstream has replaced: that one goes, and the
  // seek asks the upstream as for a movie not cached.
  seek_.reset();
  DropStaleVersion();
  seekChecksVersion_ = false;
  return DeliveryState::SeekHeader;
}

DeliveryState Delivery::AfterSeek(MovieSeek::Next next) {
  switch (next) {
    case MovieSeek::Next::Head: return DeliveryState::SeekHead;
    case MovieSeek::Next::Cut: return DeliveryState::SeekCut;
    case MovieSeek::Next::Send: return DeliveryState::SeekSend;
    case MovieSeek::Next::Replay:
    case MovieSeek::Next::Whole:
    case MovieSeek::Next::Answered: break;
  }
  seek_.reset();  // its buffers are not held while the reply goes on
  if (!SeekVersionStands(kNoCut)) {
    DropStaleVersion();
    valid_ = false;
  }
  if (next == MovieSeek::Next::Answered) return DeliveryState::Done;
  if (next == MovieSeek::Next::Whole) return DeliveryState::WholeMovie;
  headSent_ = true;
  valid_ = true;  // the media follow as a replay of this version
  return DeliveryState::Replay;
}

DeliveryState Delivery::DoWholeMovie() {
  // The movie from its start, as an ordinary request for it.
  entry_.request.seekRequested = false;
  entry_.request.upstreamUrl = "http://" + entry_.request.baseTarget;
  entry_.Close();
  if (entry_.use.Progress().writing) return DeliveryState::Follow;
  valid_ = connected_ ? entry_.LoadState() : true;
  if (!entry_.openError.empty()) {
    entry_.SendUnavailable();
    return DeliveryState::Done;
  }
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

void Delivery::DropStaleVersion() {
  entry_.Close();
  entry_.version = EntryVersion{};
  if (!entry_.use.TryWrite(WriteKind::Store)) return;  // a writer makes it anew meanwhile
  // The version the seek cut from, unless a newer one is stored by now.
  if (entry_.DropVersion(entry_.reply.continued))
    LogCache("[%s] STALE VERSION dropped [%s]\n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str());
  entry_.use.EndWrite();
}

DeliveryState Delivery::DoReplay() {
  LogCache("[%s] USE CACHE  [%s] %s [%d] Rsm=%d \n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str(),
           entry_.expiresText.c_str(), static_cast<int>(entry_.expiresIn), entry_.reply.resumePending ? 1 : 0);
  // A seek whose media the cache does not hold replays nothing: the media
  // comes straight from the upstream.
  if (entry_.request.seekRequested && entry_.reply.mp4Offset == 0)
    return entry_.reply.resumePending && connected_ ? DeliveryState::SeekStream : DeliveryState::Done;
  if (!entry_.ServeFromCache()) {
    // A seek has already sent its own header and head: its reply ends short.
    if (entry_.reply.mp4Offset == 0 && !entry_.openError.empty()) entry_.SendUnavailable();
    else if (entry_.reply.mp4Offset == 0) entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  headSent_ = true;
  if (entry_.reply.clientGone) return DeliveryState::Done;
  return entry_.reply.resumePending && connected_ ? DeliveryState::Continue : DeliveryState::Done;
}

DeliveryState Delivery::DoDownload() {
  if (!connected_) {
    entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  switch (StartDownloadFill(entry_)) {
    case FillStart::Busy:
      return DeliveryState::Follow;
    case FillStart::NoFiles:
      LogCache("[%s] NEW FILE   [%s]\n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str());
      return DeliveryState::PassThrough;  // the client is served all the same
    case FillStart::Started:
      break;
  }
  LogCache("[%s] NEW FILE   [%s]\n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str());
  return DeliveryState::Follow;
}

DeliveryState Delivery::DoFollow() {
  if (++inspections_ > kMaxInspections) return headSent_ ? DeliveryState::Done : DeliveryState::PassThrough;
  WriteProgress p = entry_.use.Progress();
  if (!p.writing) return DeliveryState::Inspect;
  if (p.kind == WriteKind::Store) {
    // A short write of another kind (a header block, a movie head): the
    // entry is looked at again after it.
    entry_.use.WaitForNoWriter();
    return DeliveryState::Inspect;
  }
  LogCache("[%s] FOLLOWING  [%s]\n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str());
  const uint64_t generation = p.generation;
  entry_.reply.bodySent = 0;
  if (!AwaitFill(entry_, generation, true, &p)) return DeliveryState::Done;
  const bool sameWriter = p.generation == generation;
  if (!sameWriter) return DeliveryState::Inspect;
  // The disk refused the fill's bytes before this request began: it goes on its own.
  if (p.cachingStopped) return DeliveryState::PassThrough;
  if (!p.headReady) {
    const WriteOutcome ended = entry_.use.Outcome(generation);
    if (ended.cachingStopped) return DeliveryState::PassThrough;
    if (p.writing) return DeliveryState::Inspect;
    // The upstream gave the fill no header block: nothing to answer with.
    entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  // The fill's own version, header block and body, or none.
  if (!entry_.OpenVersion() || !SameFile(entry_.version.identity, p.body)) return DeliveryState::Inspect;
  entry_.AppendInfo("Access [%lld]\n", EntryClockNow());
  entry_.client->WriteRaw(entry_.version.head.data(), entry_.version.head.size());
  headSent_ = true;
  entry_.reply.bodySent = 0;
  return DeliveryState::ReadAlong;
}

DeliveryState Delivery::DoReadAlong() {
  const EntryVersion& v = entry_.version;
  for (;;) {
    if (entry_.reply.clientGone) return DeliveryState::Done;
    if (v.length != 0 && entry_.reply.bodySent >= v.length) {
      // The reply ends with the download it followed: a request after it
      // finds the entry as that download left it, not the download still running.
      const WriteProgress p = entry_.use.Progress();
      if (p.writing && p.kind == WriteKind::Download && SameFile(p.body, v.identity))
        entry_.use.WaitForProgress(p.generation, false, UINT64_MAX, kFillEndWait);
      return DeliveryState::Done;
    }
    entry_.use.ReadingAt(entry_.reply.bodySent);
    // Only bytes on disk of this very file reach the client.
    const uint64_t held = entry_.HeldEnd(entry_.reply.bodySent);
    if (held > entry_.reply.bodySent) {
      const uint64_t before = entry_.reply.bodySent;
      if (!entry_.SendBody(held)) return DeliveryState::Done;
      if (entry_.reply.bodySent == before) return DeliveryState::Done;  // the file holds less than it should: ends short
      continuations_ = 0;
      continue;
    }
    if (v.length == 0 || v.validator.empty() || !connected_) {
      // A version whose rest cannot be asked for (no length, no validator,
      // offline): only a writer already at it brings more.
      if (!entry_.use.BytesComing(v.identity, entry_.reply.bodySent)) return DeliveryState::Done;
      if (!AwaitBytes()) return DeliveryState::Done;
      continue;
    }
    RangeClaim claim;
    switch (entry_.use.ClaimRange(v.identity, v.Name(), entry_.reply.bodySent, &claim)) {
      case RangeWay::Held: continue;
      case RangeWay::Follow:
        if (!AwaitBytes()) return DeliveryState::Done;
        continue;
      case RangeWay::Gone: return FetchRestAlone();
      case RangeWay::Claimed: break;
    }
    // A gap nobody fetches: a fill fetches it for every reader, and stores it.
    if (++continuations_ > kMaxInspections) {
      entry_.use.EndClaim(claim.id);
      return DeliveryState::Done;
    }
    if (StartRangeFill(entry_, v.identity, claim) != FillStart::Started) return FetchRestAlone();
  }
}

bool Delivery::AwaitBytes() {
  const EntryVersion& v = entry_.version;
  while (!entry_.use.WaitForBytes(v.identity, entry_.reply.bodySent, kClientCheck)) {
    if (entry_.client && entry_.client->PeerClosed()) {
      entry_.NoteClientGone();
      return false;
    }
  }
  return true;
}

DeliveryState Delivery::DoContinue() {
  if (!connected_ || entry_.reply.clientGone) return DeliveryState::Done;
  // Without a validator the upstream's bytes could belong to another version.
  if (entry_.version.validator.empty()) return DeliveryState::Done;
  return DeliveryState::ReadAlong;
}

DeliveryState Delivery::FetchRestAlone() {
  // Without a validator the upstream's bytes could belong to another version.
  if (!connected_ || entry_.version.validator.empty()) return DeliveryState::Done;
  LogCache("[%s] FETCHING REST [%s] Pos[%llu/%llu] \n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str(),
           static_cast<unsigned long long>(entry_.reply.bodySent), static_cast<unsigned long long>(entry_.version.length));
  entry_.reply.passThrough = true;
  entry_.reply.resumeOffset = entry_.reply.bodySent;
  entry_.reply.continued = entry_.version.Name();
  RunTransfer(entry_, TransferKind::ResumeDownload);
  return DeliveryState::Done;
}

DeliveryState Delivery::DoSeekStream() {
  LogCache("[%s] RESUMING   [%s] Pos[%llu/%llu] \n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str(),
           static_cast<unsigned long long>(entry_.reply.resumeOffset),
           static_cast<unsigned long long>(entry_.expectedLength));
  entry_.reply.passThrough = true;
  // Refused: the stored header names a version the upstream no longer has
  // (this reply ends with its head); it goes, and the next seek asks anew.
  if (RunTransfer(entry_, TransferKind::ResumeDownload).refused) DropStaleVersion();
  return DeliveryState::Done;
}

DeliveryState Delivery::DoPassThrough() {
  if (!connected_) {
    entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  LogCache("[%s] PASS THROUGH [%s]\n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str());
  entry_.reply.passThrough = true;
  TransferOutcome outcome = RunTransfer(entry_, TransferKind::FullDownload);
  // Nothing came that could start a reply: the player gets one it knows.
  if (!entry_.reply.headForwarded) {
    entry_.SendNoInternet();
    return DeliveryState::Done;
  }
  // An upstream that broke off: the rest of the version forwarded, asked for
  // with its validator, as a reader of the cache would continue it.
  const VersionName forwarded = entry_.reply.forwarded;
  for (int tries = 0; outcome.code != 0 && !entry_.reply.clientGone && tries < kMaxInspections; ++tries) {
    if (forwarded.lastModified.empty() || forwarded.length == 0 || entry_.reply.bodyForwarded >= forwarded.length) break;
    LogCache("[%s] FETCHING REST [%s] Pos[%llu/%llu] \n", entry_.hash.c_str(), entry_.request.upstreamUrl.c_str(),
             static_cast<unsigned long long>(entry_.reply.bodyForwarded), static_cast<unsigned long long>(forwarded.length));
    entry_.reply.continued = forwarded;
    entry_.reply.resumeOffset = entry_.reply.bodyForwarded;
    outcome = RunTransfer(entry_, TransferKind::ResumeDownload);
    if (outcome.refused) break;
  }
  return DeliveryState::Done;
}

void DeliverMedia(CacheEntry& entry, bool connected) { Delivery(entry, connected).Run(); }

}  // namespace proxy
