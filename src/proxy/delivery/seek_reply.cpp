#include "proxy/delivery/seek_reply.h"

#include <cstdlib>

#include "platform/cache_file.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/delivery/companion_fetch.h"
#include "proxy/upstream/entry_fill.h"
#include "proxy/entry/http_header.h"
#include "proxy/entry/movie_head_cache.h"
#include "proxy/delivery/seek_cut.h"
#include "proxy/socket/socket.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

std::optional<FirstBytes> LoadSeekHeader(CacheEntry& entry, bool connected, bool files, CompanionFetch& companion) {
  // A stored error page is no movie's header: it is asked for again.
  if (files && entry.LoadHead() && IsSuccessStatus(FinalStatus(entry.storedHead))) {
    entry.headerBlock = std::move(entry.storedHead);
    entry.storedHead.clear();
    entry.storedHeadLength = 0;
    return FirstBytes{};  // whether ranges are answered is not known until one is asked for
  }
  if (!entry.openError.empty()) {
    entry.SendUnavailable();
    return std::nullopt;
  }
  if (!connected) {
    entry.SendNoInternet();
    return std::nullopt;
  }
  // A movie not cached needs its companion head unless a head asked for by
  // ranges is kept (then only the media are asked for, once the probe has
  // named the version): it is asked for now, beside the probe.
  if (!(files && FileExists(entry.datPath)) && !HoldsRangedMovieHead(entry.datPath)) companion.Start(entry);
  entry.mp4Head.clear();
  TransferOutcome probe = RunTransfer(entry, TransferKind::FirstBytesProbe);
  FirstBytes first{std::move(entry.mp4Head), true};
  entry.mp4Head.clear();
  if (probe.code != 0 || !probe.statusKnown) {
    // No header to start the reply with: the player gets a reply it knows.
    entry.SendNoInternet();
    return std::nullopt;
  }
  if (probe.status >= 400) {
    if (!entry.headerBlock.empty()) entry.client->WriteRaw(entry.headerBlock.data(), entry.headerBlock.size());
    return std::nullopt;
  }
  // The reply and the cache take the whole movie's header, not the part's.
  first.ranged = probe.status == 206 && WholeResourceHeader(&entry.headerBlock);
  if (probe.status == 206 && !first.ranged) {
    entry.SendNoInternet();  // a part whose whole is unknown: no header a player could use
    return std::nullopt;
  }
  if (files) entry.StoreProbedHead(entry.headerBlock);
  return first;
}

ContentLength ContentLength::Of(const std::string& block) {
  ContentLength length;
  FindHeaderValue(block, "Content-Length", &length.text, &length.at);
  return length;
}

uint64_t ContentLength::value() const { return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10); }

bool ContentLength::Reaches(uint64_t resume) const { return text.empty() || value() >= resume; }

namespace {

// Content-Length of the block rewritten for the shorter response, padded
// with blanks to its old width (wider only if the head grew past a power of ten).
void CorrectContentLength(std::string& block, const ContentLength& old, uint64_t newHeadLength, uint64_t resumeOffset) {
  if (old.text.empty()) return;
  long long length = std::strtoll(old.text.c_str(), nullptr, 10) + static_cast<long long>(newHeadLength) -
                     static_cast<long long>(resumeOffset);
  std::string text = std::to_string(length);
  if (text.size() < old.text.size()) text.append(old.text.size() - text.size(), ' ');
  block.replace(old.at, old.text.size(), text);
}

}  // namespace

void SendSeekHead(CacheEntry& entry, const ContentLength& length, const SeekCut& cut) {
  CorrectContentLength(entry.headerBlock, length, cut.head.size(), cut.resume);
  if (!entry.headerBlock.empty()) {
    // One send: the player reads the header as soon as its end arrives.
    std::string header(entry.headerBlock, 0, entry.headerBlock.size() - 2);
    header += "Pragma: no-cache\n\n";
    entry.client->WriteRaw(header.data(), header.size());
  }
  entry.ReleaseBuffers();
  // The rewritten head goes out plain and the media after it as stored: the
  // service's movies read a complemented movie's seek in that form.
  size_t sent = 0;
  for (const mp4::Mp4HeadPiece& piece : cut.borrowed) {
    if (entry.client->WriteRaw(cut.head.data() + sent, piece.at - sent) != 0 ||
        entry.client->WriteRaw(piece.bytes, piece.size) != 0)
      return;  // the client has gone: the delivery that follows ends at once
    sent = piece.at + piece.size;
  }
  entry.client->WriteRaw(cut.head.data() + sent, cut.head.size() - sent);
}

bool OpenSeekBody(CacheEntry& entry, const std::string& start) {
  if (entry.reply.continued.lastModified.empty() || entry.reply.continued.length == 0 || !entry.use.TryWrite(WriteKind::Store))
    return false;
  bool opened = false, made = false;
  entry.use.WithEntryLock([&] {
    if (!entry.StoredHeadNames(entry.reply.continued)) return;
    made = BeginBodyWith(entry, start);
    opened = platform::IdentifyFile(entry.datPath, &entry.seekBody);
  });
  if (made) entry.use.ForgetBody();
  entry.use.EndWrite();
  return opened;
}

bool BeginBodyWith(CacheEntry& entry, const std::string& start) {
  if (FileExists(entry.datPath)) return false;
  entry.RemoveBody();  // a record left of an earlier body does not describe this one
  platform::CacheFile dat = platform::CacheFile::CreateFresh(entry.datPath);
  if (!dat) return false;
  // A short write leaves no body: its length would be taken for bytes held.
  if (!dat.WriteAll(start.data(), start.size())) {
    entry.RemoveBody();
    return false;
  }
  return true;
}

void StartMediaFill(CacheEntry& entry, uint64_t resume) {
  if (!entry.OpenVersion()) return;
  const EntryVersion& v = entry.version;
  RangeClaim claim;
  if (!SameFile(v.identity, entry.seekBody) || !(v.Name() == entry.reply.continued) || v.length == 0 || v.validator.empty() ||
      entry.use.ClaimRange(v.identity, v.Name(), resume, &claim) != RangeWay::Claimed) {
    entry.version = EntryVersion{};  // the replay opens it anew, as it would have
    return;
  }
  StartRangeFill(entry, v.identity, claim);  // not started: its claim ended with it
}

}  // namespace proxy
