#include "proxy/delivery_seek.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/logs.h"
#include "mp4/seek_rewrite.h"
#include "platform/cache_file.h"
#include "proxy/buffer_pool.h"
#include "proxy/cache_entry.h"
#include "proxy/entry_fill.h"
#include "proxy/http_header.h"
#include "proxy/movie_head_cache.h"
#include "proxy/movie_head_ranges.h"
#include "proxy/socket.h"
#include "proxy/upstream.h"

namespace proxy {

namespace {

void Complement(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
}

// A short write of the entry's files, when no other request writes them;
// EndWrite follows the write.
bool MayWrite(CacheEntry& entry) { return entry.use.TryWrite(WriteKind::Store); }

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

// The cached body's moov-first layout, when the run it holds from its start
// reaches the media (a walk of its atoms into a hole would read zeros).
bool CachedLayout(const CacheEntry& entry, uint32_t* offset, bool* inverted) {
  platform::FileIdentity body;
  return platform::IdentifyFile(entry.datPath, &body) && mp4::mp4_check_layout(entry.datPath, offset, inverted) &&
         *offset <= HeldPrefix(entry, body);
}

// The companion head of a movie not cached, asked for beside the probe of
// its first bytes: neither waits for the other's answer. It runs on a thread
// of its own, into a record of its own, and is taken (or let go) once the
// seek gets to it.
class CompanionFetch {
 public:
  CompanionFetch() = default;
  CompanionFetch(const CompanionFetch&) = delete;
  CompanionFetch& operator=(const CompanionFetch&) = delete;
  ~CompanionFetch() {
    if (thread_.joinable()) thread_.join();
  }

  // Starts the fetch; without a thread to be had, the seek asks later itself.
  void Start(const CacheEntry& entry) {
    record_ = std::make_unique<CacheEntry>();
    record_->TakeNamesOf(entry);
    record_->client = entry.client;  // the fetch ends when the client has gone
    try {
      thread_ = std::thread([this] {
        try {
          outcome_ = RunTransfer(*record_, TransferKind::CompanionHeaderFetch);
        } catch (const std::exception& e) {  // out of memory: the seek does without a companion
          outcome_.code = -1;
          outcome_.error = e.what();
        }
      });
    } catch (const std::system_error&) {
      record_.reset();
    }
  }

  // The fetch's outcome, its bytes in entry.mp4Head; false when none was started.
  bool Take(CacheEntry& entry, TransferOutcome* outcome) {
    if (!record_) return false;
    thread_.join();
    *outcome = outcome_;
    entry.mp4Head = std::move(record_->mp4Head);
    record_.reset();
    return true;
  }

 private:
  std::unique_ptr<CacheEntry> record_;
  TransferOutcome outcome_;
  std::thread thread_;
};

// The response header: stored, or probed from the upstream (and stored).
// The probe asks for the movie's first bytes (*first) with it, which a
// seek without a companion head starts from; *ranged says whether they came
// as the part asked for. False when the request has been answered (offline,
// or the upstream's error).
bool LoadHeaderBlock(CacheEntry& entry, bool connected, bool files, std::string* first, bool* ranged,
                     CompanionFetch* companion) {
  // A stored error page is no movie's header: it is asked for again.
  if (files && entry.LoadHead() && IsSuccessStatus(FinalStatus(entry.storedHead))) {
    entry.headerBlock = std::move(entry.storedHead);
    entry.storedHead.clear();
    entry.storedHeadLength = 0;
    *ranged = true;  // not known until a range is asked for
    return true;
  }
  if (!entry.openError.empty()) {
    entry.SendUnavailable();
    return false;
  }
  if (!connected) {
    entry.SendNoInternet();
    return false;
  }
  // A movie not cached needs its companion head unless a head asked for by
  // ranges is kept (then only the media are asked for, once the probe has
  // named the version): it is asked for now, beside the probe.
  if (!(files && FileExists(entry.datPath)) && !HoldsRangedMovieHead(entry.datPath)) companion->Start(entry);
  entry.mp4Head.clear();
  TransferOutcome probe = RunTransfer(entry, TransferKind::FirstBytesProbe);
  *first = std::move(entry.mp4Head);
  entry.mp4Head.clear();
  if (probe.code != 0 || !probe.statusKnown) {
    // No header to start the reply with: the player gets a reply it knows.
    entry.SendNoInternet();
    return false;
  }
  if (probe.status >= 400) {
    if (!entry.headerBlock.empty()) entry.client->WriteRaw(entry.headerBlock.data(), entry.headerBlock.size());
    return false;
  }
  // The reply and the cache take the whole movie's header, not the part's.
  *ranged = probe.status == 206 && WholeResourceHeader(&entry.headerBlock);
  if (probe.status == 206 && !*ranged) {
    entry.SendNoInternet();  // a part whose whole is unknown: no header a player could use
    return false;
  }
  if (files) entry.StoreProbedHead(entry.headerBlock);
  return true;
}

enum class HeadSource { Cache, Companion, Missing, Refused, Answered };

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

// The movie's first bytes as the seek needs them: from the cached .dat its
// ftyp and moov (where *layout says they lie), or the companion ".header"
// resource (the movie's bytes through its mdat header). Refused with
// *reason when the cached movie cannot be cut.
HeadSource LoadMovieHead(CacheEntry& entry, bool connected, bool files, uint64_t announcedLength,
                         const std::string& first, CompanionFetch& companion, bool* headCached,
                         mp4::Mp4FileLayout* layout, const char** reason) {
  const char* hash = entry.hash.c_str();
  *headCached = false;
  if (files && FileExists(entry.datPath)) {
    uint32_t offset = 0;
    bool inverted = false;
    *headCached = CachedLayout(entry, &offset, &inverted);
    if (inverted) LogCache("[%s] ENCODED \n", hash);
    if (*headCached && offset != 0) {
      // Only the atoms' headers, the ftyp and the moov are read: whatever
      // else lies before the media (a writer's room of hundreds of
      // megabytes) the new head leaves out anyway.
      if (!mp4::mp4_find_moov_before_mdat(entry.datPath, layout, reason) ||
          !ReadFtypAndMoov(entry.datPath, *layout, &entry.mp4Head, reason))
        return HeadSource::Refused;
      LogCache("[%s] MOOV CACHE [%u] \n", hash, offset);
      return HeadSource::Cache;
    }
  }
  LogCache("[%s] MOVLOADING [%s] \n", hash, entry.datPath.c_str());
  if (!connected) {
    entry.SendNoInternet();
    return HeadSource::Answered;
  }
  TransferOutcome fetch;
  if (!companion.Take(entry, &fetch)) fetch = RunTransfer(entry, TransferKind::CompanionHeaderFetch);
  // A head larger than any movie's is cut by the memory limit: not usable,
  // and not held while the head is looked for elsewhere.
  if (fetch.code != 0 || !fetch.statusKnown || fetch.status != 200) {
    ReturnBuffer(std::move(entry.mp4Head));
    entry.mp4Head.clear();
    return HeadSource::Missing;
  }
  LogCache("[%s] ENDLOADING [%s][%zu] \n", hash, entry.target.c_str(), entry.mp4Head.size());
  // Only the head of this very movie's current version may be used, and
  // become the start of its body: its mdat must end where the movie's
  // announced length does, and its first bytes be the movie's own.
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry.mp4Head.data());
  bool inverted = false, belongs = false;
  uint64_t mdatEnd = 0;
  mp4::mp4_is_inverted(bytes, entry.mp4Head.size(), &inverted);
  if (announcedLength != 0 && mp4::mp4_mdat_end(bytes, entry.mp4Head.size(), inverted, &mdatEnd))
    belongs = mdatEnd == announcedLength;
  if (!CompanionIsTheMovies(entry, first)) {
    LogCache("[%s] COMPANION NOT OF THIS VERSION [%s] \n", hash, entry.target.c_str());
    ReturnBuffer(std::move(entry.mp4Head));
    entry.mp4Head.clear();
    return HeadSource::Missing;
  }
  if (files && belongs && !FileExists(entry.datPath) && MayWrite(entry)) {
    entry.use.WithEntryLock([&] {
      entry.RemoveBody();  // a record left of an earlier body does not describe this one
      platform::CacheFile dat = platform::CacheFile::CreateFresh(entry.datPath);
      dat.WriteAll(entry.mp4Head.data(), entry.mp4Head.size());
    });
    entry.use.ForgetBody();
    entry.use.EndWrite();
  } else {
    LogCache("[%s] ENDNOCACHE [%s][%zu] \n", hash, entry.target.c_str(), entry.mp4Head.size());
  }
  return HeadSource::Companion;
}

// Whether the cached .dat starts with a moov-first head: then the seek
// reads it, and its media, from the cache.
bool CachedMoovFirst(const CacheEntry& entry, bool files) {
  uint32_t offset = 0;
  bool inverted = false;
  return files && FileExists(entry.datPath) && CachedLayout(entry, &offset, &inverted) && offset != 0;
}

// A companion head (as fetched) whose atoms reach the mdat without a moov.
bool LacksMoov(std::string head) {
  bool inverted = false;
  if (mp4::mp4_is_inverted(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &inverted)) Complement(head);
  mp4::Mp4FileLayout layout;
  uint64_t more = 0;
  const char* reason = "";
  return mp4::mp4_scan_first_bytes(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &layout, &more, &reason) &&
         layout.moov_size == 0;
}

// Content-Length of the block rewritten for the shorter response, padded
// with blanks to its old width (wider only if the head grew past a power of ten).
void CorrectContentLength(std::string& block, const std::string& oldText, size_t position, uint64_t newHeadLength,
                          uint64_t resumeOffset) {
  if (oldText.empty()) return;
  long long length = std::strtoll(oldText.c_str(), nullptr, 10) + static_cast<long long>(newHeadLength) -
                     static_cast<long long>(resumeOffset);
  std::string text = std::to_string(length);
  if (text.size() < oldText.size()) text.append(oldText.size() - text.size(), ' ');
  block.replace(position, oldText.size(), text);
}

// Every refused seek says why; the movie then goes whole.
SeekStep Whole(CacheEntry& entry, const char* reason) {
  LogCache("[%s] MP4 WHOLE [%s] \n", entry.hash.c_str(), reason);
  ReturnBuffer(std::move(entry.mp4Head));  // not held while the whole movie streams
  return SeekStep::WholeMovie;
}

// The reply's start: the header with its length corrected, then the new head
// (its borrowed runs sent from the movie's head, in their places).
void SendSeekHead(CacheEntry& entry, const std::string& lengthText, size_t lengthAt, const std::string& head,
                  uint64_t resume, const std::vector<mp4::Mp4HeadPiece>& borrowed) {
  CorrectContentLength(entry.headerBlock, lengthText, lengthAt, head.size(), resume);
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
  for (const mp4::Mp4HeadPiece& piece : borrowed) {
    if (entry.client->WriteRaw(head.data() + sent, piece.at - sent) != 0 ||
        entry.client->WriteRaw(piece.bytes, piece.size) != 0)
      return;  // the client has gone: the delivery that follows ends at once
    sent = piece.at + piece.size;
  }
  entry.client->WriteRaw(head.data() + sent, head.size() - sent);
}

// The head a seek cuts its movie from, and where it came from.
struct SeekHead {
  std::shared_ptr<const MovieHead> kept;  // parsed, kept between seeks
  bool inverted = false;
  bool cachedMedia = false;  // the media after the head can come from the cached body
  HeadSource source = HeadSource::Cache;
  mp4::Mp4FileLayout layout;  // where the pieces of a head read from the cache lie
  platform::FileIdentity datIdentity;
  const char* reason = "";  // why the movie cannot be cut
  bool rangesFromUpstream = false;  // the upstream answers ranges of this movie
  std::string bodyStart;  // the movie's first bytes, fetched by ranges, that a body made for it begins with
};

// The few bytes of the movie a seek reads of the samples it may start at
// (a video whose pictures, not its tables, tell its keyframes): from the
// cached body when the media come from there, else by ranged requests of
// the upstream. Those are round trips before the reply starts: each asks
// for the bytes before the ones wanted too, where the pictures read next
// lie (the seek reads back from the start), and a few at most are made.
class MovieBytes {
 public:
  MovieBytes(CacheEntry& entry, const SeekHead& h, bool files)
      : entry_(entry), inverted_(h.inverted), cached_(files && h.cachedMedia), upstream_(h.rangesFromUpstream) {}

  bool Read(uint64_t offset, size_t length, uint8_t* out) {
    if (cached_ && ReadCached(offset, length, out)) return Plain(out, length);
    if (offset < windowAt_ || offset + length > windowAt_ + window_.size()) {
      if (!upstream_ || ranges_ == kMostRanges) return false;
      ++ranges_;
      const uint64_t end = offset + length;
      windowAt_ = end > kWindow ? end - kWindow : 0;
      const char* reason = "";
      if (!FetchMovieRange(entry_, windowAt_, end, &window_, &reason)) {
        LogCache("[%s] MP4 PICTURES [%s] \n", entry_.hash.c_str(), reason);
        window_.clear();
        upstream_ = false;  // no use asking again
        return false;
      }
    }
    std::copy_n(window_.data() + (offset - windowAt_), length, reinterpret_cast<char*>(out));
    return Plain(out, length);
  }

 private:
  static constexpr int kMostRanges = 8;
  static constexpr uint64_t kWindow = 256 << 10;

  bool ReadCached(uint64_t offset, size_t length, uint8_t* out) {
    if (!opened_) {
      file_ = platform::CacheFile::OpenRead(entry_.datPath), opened_ = true;
      if (file_) file_.Identify(&body_);
      recorded_ = FileExists(entry_.rangesPath);
    }
    // Only bytes the body holds: a body held as ranges has holes.
    const bool held = recorded_ ? entry_.use.HeldEnd(body_, offset) >= offset + length : offset + length <= file_.Size();
    return file_ && held &&
           file_.ReadAt(reinterpret_cast<char*>(out), length, offset) == static_cast<long>(length);
  }
  bool Plain(uint8_t* bytes, size_t length) const {
    if (inverted_)
      for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    return true;
  }

  CacheEntry& entry_;
  const bool inverted_, cached_;
  bool upstream_;
  bool opened_ = false, recorded_ = false;
  platform::CacheFile file_;
  platform::FileIdentity body_;
  int ranges_ = 0;
  uint64_t windowAt_ = 0;
  std::string window_;  // the movie's bytes from windowAt_, as the upstream sent them
};

// Finds the movie's head: kept in memory, read from the cached file (moov
// first or last), fetched from the companion or by ranges of the movie
// itself. A step when the request is answered without a cut.
std::optional<SeekStep> FindSeekHead(CacheEntry& entry, bool connected, bool files, bool ranged, std::string first,
                                     uint64_t announcedLength, CompanionFetch& companion, SeekHead* h) {
  const char* hash = entry.hash.c_str();
  // A movie sought before is planned from the head kept in memory.
  const bool identified = files && platform::IdentifyFile(entry.datPath, &h->datIdentity);
  const std::string fileVersion = VersionKey(entry.headerBlock);  // the version the header names
  if (identified) h->kept = FindMovieHead(entry.datPath, h->datIdentity, fileVersion);  // waits while another makes it
  entry.seekBody = h->datIdentity;  // the media must come from the body the head is read from
  std::optional<MovieHeadMaking> making;  // this seek makes the head its file's later seeks find
  if (identified && !h->kept) {
    making.emplace(entry.datPath);
    if (!making->mine()) making.reset(), h->kept = FindMovieHead(entry.datPath, h->datIdentity, fileVersion);
  }
  // A whole cached movie whose moov follows its mdat (cameras, phones, a
  // plain ffmpeg run): its moov is read from the file's end.
  if (!h->kept && identified && announcedLength != 0 && h->datIdentity.size == announcedLength &&
      !FileExists(entry.rangesPath) &&  // a body held as ranges may be that long with holes
      (h->kept = ReadWholeMovieHead(entry.datPath, h->datIdentity, /*moovFirst=*/false, &h->reason))) {
    LogCache("[%s] MOOV AT END [%llu] \n", hash, static_cast<unsigned long long>(h->kept->mdat_payload));
    KeepMovieHead(entry.datPath, h->datIdentity, h->kept, fileVersion);
  }
  if (h->kept) {
    h->inverted = h->kept->inverted;
    if (h->inverted) LogCache("[%s] ENCODED \n", hash);
    LogCache("[%s] MOOV CACHE [%llu] \n", hash, static_cast<unsigned long long>(h->kept->mdat_payload));
    h->cachedMedia = true;
    return std::nullopt;
  }
  // A movie not cached whose head was asked for by ranges before: kept
  // under the version its header names, so only the media are asked for.
  if (connected && !CachedMoovFirst(entry, files) && (h->kept = FindRangedMovieHead(entry.datPath, fileVersion))) {
    h->inverted = h->kept->inverted;
    if (h->inverted) LogCache("[%s] ENCODED \n", hash);
    LogCache("[%s] MOOV RANGED [%llu] \n", hash, static_cast<unsigned long long>(h->kept->mdat_payload));
    return std::nullopt;
  }
  h->source = LoadMovieHead(entry, connected, files, announcedLength, first, companion, &h->cachedMedia, &h->layout,
                            &h->reason);
  switch (h->source) {
    case HeadSource::Answered: return SeekStep::Answered;
    case HeadSource::Refused: return Whole(entry, h->reason);
    case HeadSource::Missing:
    case HeadSource::Cache:
    case HeadSource::Companion: break;
  }
  bool plain = false;  // the head below is plain already
  // No companion, or one without the moov (it follows the mdat): the
  // head by ranges of the movie itself, the first bytes taken from the
  // probe or the companion.
  if (h->source == HeadSource::Missing || (h->source == HeadSource::Companion && LacksMoov(entry.mp4Head))) {
    if (!ranged) return Whole(entry, "the upstream refuses ranges (200 to the ranged probe)");
    if (h->source == HeadSource::Companion) first = std::move(entry.mp4Head);
    entry.mp4Head.clear();
    RangedMovieHead remote;
    if (!FetchMovieHeadByRanges(entry, std::move(first), announcedLength, &remote, &h->reason))
      return Whole(entry, h->reason);
    LogCache("[%s] HEAD BY RANGES [%zu] \n", hash, remote.bytes.size());
    h->inverted = remote.inverted;
    plain = true;
    h->cachedMedia = false;  // the media come from the upstream
    h->source = HeadSource::Companion;
    h->bodyStart = std::move(remote.start);
    h->kept = MakeMovieHead(std::move(remote.bytes), h->inverted, remote.layout);
    KeepRangedMovieHead(entry.datPath, fileVersion, h->kept);
  }
  if (!plain &&
      mp4::mp4_is_inverted(reinterpret_cast<const uint8_t*>(entry.mp4Head.data()), entry.mp4Head.size(), &h->inverted))
    Complement(entry.mp4Head);
  // A head read from the cache is kept, with its moov parsed, while the
  // file stays the version it was read from.
  // A moov-first head lies in the file's prefix, which a fill of its version
  // only appends to: it stays the file's while the file grows.
  platform::FileIdentity after;
  if (h->source == HeadSource::Cache && platform::IdentifyFile(entry.datPath, &after) &&
      (after == h->datIdentity || (!h->layout.moov_after_mdat && SameFile(after, h->datIdentity)))) {
    h->kept = MakeMovieHead(std::move(entry.mp4Head), h->inverted, h->layout);
    KeepMovieHead(entry.datPath, h->datIdentity, h->kept, fileVersion);
  }
  return std::nullopt;  // the head is kept (or cannot be): making it ends, the file's other seeks go on
}

// The body a seek of a movie not cached stores its media in: the one a
// companion head began, or a new one that begins with the movie's first
// bytes when the seek fetched them (a moov-first head by ranges), under the
// version the stored header names. The media it fetches are then kept where
// they belong (as a jump's are), and the next seek or whole request, or the
// same seek offline, takes them from the disk. False, and the media
// streamed past the cache, when another request writes the entry, the
// stored header names another version, or the version has no validator a
// later range could be asked with.
bool OpenSeekBody(CacheEntry& entry, const std::string& start) {
  if (entry.continued.lastModified.empty() || entry.continued.length == 0 || !MayWrite(entry)) return false;
  bool opened = false, made = false;
  entry.use.WithEntryLock([&] {
    if (!entry.StoredHeadNames(entry.continued)) return;
    if (!FileExists(entry.datPath)) {
      entry.RemoveBody();  // a record left of an earlier body does not describe this one
      platform::CacheFile dat = platform::CacheFile::CreateFresh(entry.datPath);
      made = static_cast<bool>(dat);
      // A short write leaves no body: its length would be taken for bytes held.
      if (made && !dat.WriteAll(start.data(), start.size())) {
        entry.RemoveBody();
        return;
      }
    }
    opened = platform::IdentifyFile(entry.datPath, &entry.seekBody);
  });
  if (made) entry.use.ForgetBody();
  entry.use.EndWrite();
  return opened;
}

// The media of a seek that stores them start to come before its head goes
// out: the fill's round trip to the upstream runs beside the send, and its
// first bytes are on disk when the head has gone. Whatever it cannot start
// here (another writer's claim holds the bytes, the body is not the one the
// head was read with) the read-along after the head starts as usual.
void StartMediaFill(CacheEntry& entry, uint64_t resume) {
  if (!entry.OpenVersion()) return;
  const EntryVersion& v = entry.version;
  RangeClaim claim;
  if (!SameFile(v.identity, entry.seekBody) || !(v.Name() == entry.continued) || v.length == 0 || v.validator.empty() ||
      entry.use.ClaimRange(v.identity, v.Name(), resume, &claim) != RangeWay::Claimed) {
    entry.version = EntryVersion{};  // the replay opens it anew, as it would have
    return;
  }
  StartRangeFill(entry, v.identity, claim);  // not started: its claim ended with it
}

// Whether the upstream's length reaches the media's start: when it does not,
// no length a player could trust can be sent, and the movie goes whole (no
// length: unknown, taken as reaching).
bool LengthReaches(const std::string& lengthText, uint64_t resume) {
  return lengthText.empty() || std::strtoull(lengthText.c_str(), nullptr, 10) >= resume;
}

// Cuts the movie at the start asked for and sends the corrected header and
// the new head; the media follow from the cache or by a resume.
SeekStep SendSought(CacheEntry& entry, SeekHead& h, bool files, const std::string& lengthText, size_t lengthAt,
                    const VersionStands& stands) {
  const char* hash = entry.hash.c_str();
  // The new head is written from the old one into a second buffer. Runs of a
  // kept head that stay as they are go out from it, uncopied; a head read for
  // this request only is given back before the send.
  mp4::Mp4Movie movie;
  const auto* head = reinterpret_cast<const uint8_t*>(entry.mp4Head.data());
  if (h.kept) {
    if (h.kept->unusable) return Whole(entry, h.kept->unusable);
    movie = h.kept->movie;  // without an index the build reads the moov and says why it cannot be cut
  } else if (h.source == HeadSource::Cache
                 ? !mp4::mp4_movie_from_pieces(head, entry.mp4Head.size(), h.layout, &movie, &h.reason)
                 : !mp4::mp4_movie_from_head(head, entry.mp4Head.size(), &movie, &h.reason)) {
    return Whole(entry, h.reason);
  }
  // Room for the new head: the ftyp and moov and the few bytes a head can
  // grow by; the atoms a companion holds around them take none.
  std::string newHead = TakeBuffer(movie.ftyp_size + movie.moov_size + 256);
  uint64_t resume = 0;
  std::vector<mp4::Mp4HeadPiece> borrowed;
  MovieBytes bytes(entry, h, files);
  const mp4::MediaReader media = [&bytes](uint64_t offset, size_t length, uint8_t* out) {
    return bytes.Read(offset, length, out);
  };
  if (!mp4::mp4_seek_build(entry.startSeconds, movie, &newHead, &resume, &h.reason, h.kept ? h.kept->index : nullptr,
                           h.kept ? &borrowed : nullptr, &media)) {
    ReturnBuffer(std::move(newHead));
    return Whole(entry, h.reason);
  }
  ReturnBuffer(std::move(entry.mp4Head));
  entry.mp4Head = std::move(newHead);
  if (stands && !stands(resume)) {
    ReturnBuffer(std::move(entry.mp4Head));
    return SeekStep::Stale;
  }
  if (!LengthReaches(lengthText, resume)) {
    ReturnBuffer(std::move(entry.mp4Head));
    return Whole(entry, "the upstream's length ends before the media");
  }

  // The media come through the body's ranges: those it holds from the
  // disk, the others fetched once and stored for the next seek.
  uint64_t datSize = h.kept ? h.datIdentity.size : FileLength(entry.datPath);
  if (h.cachedMedia && files) {
    entry.mp4Offset = resume;
    LogCache("[%s] MP4 CACHED [%llu][%llu] \n", hash, static_cast<unsigned long long>(resume),
             static_cast<unsigned long long>(datSize));
  } else if (files && OpenSeekBody(entry, h.bodyStart)) {
    entry.mp4Offset = resume;
    entry.resumePending = true;
    LogCache("[%s] MP4 STORED [%llu] \n", hash, static_cast<unsigned long long>(resume));
    if (h.rangesFromUpstream) StartMediaFill(entry, resume);
  } else {
    entry.resumeOffset = resume;
    entry.resumePending = true;
  }
  SendSeekHead(entry, lengthText, lengthAt, entry.mp4Head, resume, borrowed);
  ReturnBuffer(std::move(entry.mp4Head));
  return SeekStep::UseCache;
}

}  // namespace

SeekStep DeliverSeek(CacheEntry& entry, bool connected, const VersionStands& stands) {
  const char* hash = entry.hash.c_str();
  // The seek uses the entry's files while nobody writes them, and while a
  // fill writes the very body inspected (a jump during the download): its
  // head and media come from that file as far as the fill has written it,
  // the media beyond by a ranged request of the same version. While another
  // write runs, or when the body there is no longer the one inspected, it
  // does without them.
  const WriteProgress writer = entry.use.Progress();
  const bool fillOfThisBody = writer.writing && writer.kind != WriteKind::Store && !writer.cachingStopped &&
                              entry.version && SameFile(writer.body, entry.version.identity);
  platform::FileIdentity body;
  const bool files = (!writer.writing || fillOfThisBody) &&
                     (!entry.version || (platform::IdentifyFile(entry.datPath, &body) &&
                                         SameFile(body, entry.version.identity)));
  LogCache("[%s] MP4SEEKING %2.2f \n", hash, entry.startSeconds);

  std::string first;  // the movie's first bytes, when the probe brought them
  bool ranged = true;
  CompanionFetch companion;
  if (!LoadHeaderBlock(entry, connected, files, &first, &ranged, &companion)) return SeekStep::Answered;
  std::string lengthText;
  size_t lengthAt = 0;
  FindHeaderValue(entry.headerBlock, "Content-Length", &lengthText, &lengthAt);
  const std::string& block = entry.headerBlock;
  if (block.size() <= 8 || block.compare(block.size() - 4, 4, "\r\n\r\n") != 0) std::printf(" END bCheckEnd \n");
  if (block.compare(0, 5, "HTTP/") != 0) return Whole(entry, "no response header");  // nothing a player could start with
  // The resume that streams the media must continue this very movie.
  entry.continued = VersionName::Of(block);

  const uint64_t announcedLength = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
  SeekHead head;
  head.rangesFromUpstream = connected && ranged;
  if (std::optional<SeekStep> answered =
          FindSeekHead(entry, connected, files, ranged, std::move(first), announcedLength, companion, &head))
    return *answered;
  LogCache(head.inverted ? "[%s] ENCODED DOWNLOAD \n" : "[%s] Not encoded \n", hash);
  return SendSought(entry, head, files, lengthText, lengthAt, stands);
}

}  // namespace proxy
