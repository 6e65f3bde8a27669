#include "proxy/delivery/seek_head.h"

#include <algorithm>
#include <array>

#include "core/logs.h"
#include "proxy/entry/buffer_pool.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/delivery/companion_fetch.h"
#include "proxy/entry/entry_ranges.h"
#include "proxy/delivery/movie_head_ranges.h"
#include "proxy/delivery/seek_reply.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

namespace {

// How far the cached body holds the version's bytes from its start: all of
// it without a ranges record beside it, else the first run the record (or
// the entry, which knows newer runs) says it holds; 0 when that is unknown.
uint64_t HeldPrefix(const CacheEntry& entry, const platform::FileIdentity& body) {
  ByteRanges held;
  std::string why;
  switch (ReadRangesRecord(entry.rangesPath, VersionName::Of(entry.headerBlock), body.size, &held, &why)) {
    case RangesRecord::None: return body.size;
    case RangesRecord::Read: return std::max(held.HeldEnd(0), entry.use.HeldEnd(body, 0));
    case RangesRecord::Bad:
    case RangesRecord::Unreadable: break;
  }
  return 0;
}

// The cached body's layout: where its media start (0 when no head comes
// before them), whether it is stored complemented, and whether the run it
// holds from its start reaches the media (a walk of its atoms into a hole
// would read zeros). None without a body.
struct CachedLayout {
  uint32_t mediaAt = 0;
  bool inverted = false;
  bool headFirst = false;  // a moov-first head that the held bytes reach
};
std::optional<CachedLayout> ReadCachedLayout(const CacheEntry& entry, bool files) {
  platform::FileIdentity body;
  if (!files || !platform::IdentifyFile(entry.datPath, &body)) return std::nullopt;
  CachedLayout c;
  c.headFirst = mp4::mp4_check_layout(entry.datPath, &c.mediaAt, &c.inverted) && c.mediaAt != 0 &&
                c.mediaAt <= HeldPrefix(entry, body);
  return c;
}

bool CachedHeadFirst(const CacheEntry& entry, bool files) {
  const std::optional<CachedLayout> c = ReadCachedLayout(entry, files);
  return c && c->headFirst;
}

void LogKept(const CacheEntry& entry, const MovieHead& head, const char* how) {
  if (head.inverted) LogCache("[%s] ENCODED \n", entry.hash.c_str());
  LogCache("[%s] MOOV %s [%llu] \n", entry.hash.c_str(), how, static_cast<unsigned long long>(head.mdat_payload));
}

SeekHead KeptHead(std::shared_ptr<const MovieHead> kept, bool cachedMedia) {
  SeekHead h;
  h.inverted = kept->inverted;
  h.kept = std::move(kept);
  h.cachedMedia = cachedMedia;
  return h;
}

// A movie sought before is planned from the head kept in memory; while
// another seek makes it, this one waits for it.
class KeptInMemory : public MovieHeadSource {
  HeadResult Find(HeadSearch& s) const override {
    if (!s.identified) return HeadResult::NotHere();
    std::shared_ptr<const MovieHead> kept = FindMovieHead(s.entry.datPath, s.datIdentity, s.fileVersion);
    if (!kept) {
      s.making.emplace(s.entry.datPath);
      if (!s.making->mine()) s.making.reset(), kept = FindMovieHead(s.entry.datPath, s.datIdentity, s.fileVersion);
    }
    if (!kept) return HeadResult::NotHere();
    LogKept(s.entry, *kept, "CACHE");
    return HeadResult::Found(KeptHead(std::move(kept), true));
  }
};

// A whole cached movie whose moov follows its mdat (cameras, phones, a
// plain ffmpeg run): its moov is read from the file's end.
class CachedMoovLast : public MovieHeadSource {
  HeadResult Find(HeadSearch& s) const override {
    CacheEntry& e = s.entry;
    // A body held as ranges may be that long with holes.
    if (!s.identified || s.announcedLength == 0 || s.datIdentity.size != s.announcedLength || FileExists(e.rangesPath))
      return HeadResult::NotHere();
    core::Result<std::shared_ptr<const MovieHead>> read = ReadWholeMovieHead(e.datPath, s.datIdentity, /*moovFirst=*/false);
    if (!read) return HeadResult::NotHere();
    std::shared_ptr<const MovieHead> kept = std::move(*read);
    LogCache("[%s] MOOV AT END [%llu] \n", e.hash.c_str(), static_cast<unsigned long long>(kept->mdat_payload));
    KeepMovieHead(e.datPath, s.datIdentity, kept, s.fileVersion);
    LogKept(e, *kept, "CACHE");
    return HeadResult::Found(KeptHead(std::move(kept), true));
  }
};

// A movie not cached whose head was asked for by ranges before: kept under
// the version its header names, so only the media are asked for.
class KeptFromRanges : public MovieHeadSource {
  HeadResult Find(HeadSearch& s) const override {
    // Which heads are kept is known without a read of the cached file.
    if (!s.connected || !HoldsRangedMovieHead(s.entry.datPath)) return HeadResult::NotHere();
    std::shared_ptr<const MovieHead> kept;
    if (CachedHeadFirst(s.entry, s.files) || !(kept = FindRangedMovieHead(s.entry.datPath, s.fileVersion)))
      return HeadResult::NotHere();
    LogKept(s.entry, *kept, "RANGED");
    return HeadResult::Found(KeptHead(std::move(kept), false));
  }
};

// The cached body's ftyp and moov, when they come before its media. Only
// the atoms' headers, the ftyp and the moov are read: whatever else lies
// before the media (a writer's room of hundreds of megabytes) the new head
// leaves out anyway. The head is kept, its moov parsed, while the file
// stays the version it was read from; a moov-first head lies in the
// file's prefix, which a fill of its version only appends to.
class CachedMoovFirst : public MovieHeadSource {
  HeadResult Find(HeadSearch& s) const override {
    CacheEntry& e = s.entry;
    const std::optional<CachedLayout> cached = ReadCachedLayout(e, s.files);
    if (!cached) return HeadResult::NotHere();
    if (cached->inverted) LogCache("[%s] ENCODED \n", e.hash.c_str());
    if (!cached->headFirst) return HeadResult::NotHere();
    SeekHead h;
    const core::Result<mp4::Mp4FileLayout> layout = mp4::mp4_find_moov_before_mdat(e.datPath);
    if (!layout) return HeadResult::Whole(layout.why());
    h.layout = *layout;
    core::Result<std::string> bytes = ReadFtypAndMoov(e.datPath, h.layout);
    if (!bytes) return HeadResult::Whole(bytes.why());
    h.bytes = std::move(*bytes);
    LogCache("[%s] MOOV CACHE [%u] \n", e.hash.c_str(), cached->mediaAt);
    h.fromCache = true;
    h.cachedMedia = true;
    if (mp4::mp4_is_inverted(reinterpret_cast<const uint8_t*>(h.bytes.data()), h.bytes.size(), &h.inverted))
      Complement(h.bytes);
    platform::FileIdentity after;
    if (platform::IdentifyFile(e.datPath, &after) &&
        (after == s.datIdentity || (!h.layout.moov_after_mdat && SameFile(after, s.datIdentity)))) {
      h.kept = MakeMovieHead(std::move(h.bytes), h.inverted, h.layout);
      KeepMovieHead(e.datPath, s.datIdentity, h.kept, s.fileVersion);
      h.bytes = std::string();
    }
    return HeadResult::Found(std::move(h));
  }
};

// A companion head (as fetched) whose atoms reach the mdat without a moov.
bool LacksMoov(std::string head) {
  bool inverted = false;
  if (mp4::mp4_is_inverted(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &inverted)) Complement(head);
  const core::Result<mp4::Mp4FirstBytes> scan =
      mp4::mp4_scan_first_bytes(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  return scan && scan->more == 0 && scan->layout.moov_size == 0;
}

// Whether the companion head (in entry.mp4Head) begins as the movie itself
// does in its current version: compared with the movie's first bytes, as
// the probe brought them or fetched now under the version's validators. A
// companion left from an earlier version fails, whatever length it names.
bool CompanionIsTheMovies(CacheEntry& entry, const std::string& first) {
  const std::string& companion = entry.mp4Head;
  const size_t wanted = std::min<size_t>(companion.size(), kFirstBytes);
  if (wanted == 0) return false;
  if (first.size() >= wanted) return first.compare(0, wanted, companion, 0, wanted) == 0;
  std::string kept = std::move(entry.mp4Head);
  entry.mp4Head.clear();
  entry.rangeWanted = "0-" + std::to_string(wanted - 1);
  const TransferOutcome fetch = RunTransfer(entry, TransferKind::RangeFetch);
  const bool same = fetch.code == 0 && !fetch.refused && entry.mp4Head.size() == wanted &&
                    entry.mp4Head.compare(0, wanted, kept, 0, wanted) == 0;
  entry.mp4Head = std::move(kept);
  return same;
}

// Only the head of this very movie's current version may be used, and
// become the start of its body: its mdat must end where the movie's
// announced length does.
bool EndsWhereTheMovieDoes(const std::string& head, uint64_t announcedLength) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  bool inverted = false;
  uint64_t mdatEnd = 0;
  mp4::mp4_is_inverted(bytes, head.size(), &inverted);
  return announcedLength != 0 && mp4::mp4_mdat_end(bytes, head.size(), inverted, &mdatEnd) &&
         mdatEnd == announcedLength;
}

// A companion of this movie's version begins its body when none is cached;
// false when another request writes the entry or has begun the body since
// the seek looked (a seek of it that opened that body reads its media there).
bool StoreAsBodyStart(CacheEntry& e, const std::string& head) {
  if (!e.use.TryWrite(WriteKind::Store)) return false;
  bool made = false;
  e.use.WithEntryLock([&] { made = BeginBodyWith(e, head); });
  if (made) e.use.ForgetBody();
  e.use.EndWrite();
  return made;
}

// The companion ".header" resource: the movie's bytes through its mdat
// header, asked for beside the probe. One without a moov (it follows the
// mdat) hands its bytes on as the movie's first bytes, for the ranges.
class CompanionHead : public MovieHeadSource {
  HeadResult Find(HeadSearch& s) const override {
    CacheEntry& e = s.entry;
    const char* hash = e.hash.c_str();
    LogCache("[%s] MOVLOADING [%s] \n", hash, e.datPath.c_str());
    if (!s.connected) {
      e.SendNoInternet();
      return HeadResult::Answered();
    }
    std::optional<TransferOutcome> fetch = s.companion.Take(e);
    if (!fetch) fetch = RunTransfer(e, TransferKind::CompanionHeaderFetch);
    // A head larger than any movie's is cut by the memory limit: not usable,
    // and not held while the head is looked for elsewhere.
    if (fetch->code != 0 || !fetch->statusKnown || fetch->status != 200) return Drop(e);
    LogCache("[%s] ENDLOADING [%s][%zu] \n", hash, e.request.target.c_str(), e.mp4Head.size());
    const bool belongs = EndsWhereTheMovieDoes(e.mp4Head, s.announcedLength);
    if (!CompanionIsTheMovies(e, s.first)) {
      LogCache("[%s] COMPANION NOT OF THIS VERSION [%s] \n", hash, e.request.target.c_str());
      return Drop(e);
    }
    if (!(s.files && belongs && !FileExists(e.datPath) && StoreAsBodyStart(e, e.mp4Head)))
      LogCache("[%s] ENDNOCACHE [%s][%zu] \n", hash, e.request.target.c_str(), e.mp4Head.size());
    if (LacksMoov(e.mp4Head)) {
      s.first = std::move(e.mp4Head);
      e.mp4Head.clear();
      return HeadResult::NotHere();
    }
    SeekHead h;
    h.bytes = std::move(e.mp4Head);
    e.mp4Head.clear();
    if (mp4::mp4_is_inverted(reinterpret_cast<const uint8_t*>(h.bytes.data()), h.bytes.size(), &h.inverted))
      Complement(h.bytes);
    return HeadResult::Found(std::move(h));
  }

  static HeadResult Drop(CacheEntry& e) {
    ReturnBuffer(std::move(e.mp4Head));
    e.mp4Head.clear();
    return HeadResult::NotHere();
  }
};

// The head by ranges of the movie itself, its first bytes taken from the
// probe or the companion; the media then come from the upstream.
class HeadByRanges : public MovieHeadSource {
  HeadResult Find(HeadSearch& s) const override {
    CacheEntry& e = s.entry;
    if (!s.ranged) return HeadResult::Whole(core::Why("the upstream refuses ranges (200 to the ranged probe)"));
    core::Result<RangedMovieHead> fetched = FetchMovieHeadByRanges(e, std::move(s.first), s.announcedLength);
    if (!fetched) return HeadResult::Whole(fetched.why());
    RangedMovieHead& remote = *fetched;
    LogCache("[%s] HEAD BY RANGES [%zu] \n", e.hash.c_str(), remote.bytes.size());
    SeekHead h;
    h.inverted = remote.inverted;
    h.bodyStart = std::move(remote.start);
    h.kept = MakeMovieHead(std::move(remote.bytes), h.inverted, remote.layout);
    KeepRangedMovieHead(e.datPath, s.fileVersion, h.kept);
    return HeadResult::Found(std::move(h));
  }
};

}  // namespace

HeadResult FindSeekHead(HeadSearch& s) {
  static const KeptInMemory kept;
  static const CachedMoovLast moovLast;
  static const KeptFromRanges keptFromRanges;
  static const CachedMoovFirst moovFirst;
  static const CompanionHead companion;
  static const HeadByRanges ranges;
  static const std::array<const MovieHeadSource*, 6> sources{&kept, &moovLast, &keptFromRanges, &moovFirst, &companion, &ranges};
  s.identified = s.files && platform::IdentifyFile(s.entry.datPath, &s.datIdentity);
  s.entry.seekBody = s.datIdentity;  // the media must come from the body the head is read from
  for (const MovieHeadSource* source : sources) {
    HeadResult found = source->Find(s);
    found.head.datIdentity = s.datIdentity;
    if (found.kind != HeadResult::Kind::NotHere) return found;
  }
  return HeadResult::NotHere();  // the last source always answers
}

}  // namespace proxy
