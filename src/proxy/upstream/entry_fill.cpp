#include "proxy/upstream/entry_fill.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "core/logs.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/entry/movie_head_cache.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

namespace {

// The fill's own record: the request's names and validators, no client.
std::unique_ptr<CacheEntry> FillFor(const CacheEntry& request) {
  auto fill = std::make_unique<CacheEntry>();
  fill->TakeNamesOf(request);
  fill->fill.emplace();
  fill->use.JoinAsFill(fill->hash);
  return fill;
}

// A new entry: information file, fresh .head and .dat (under the entry's
// lock, so no reader pairs an old header with a new body), the body writer.
// False when a file cannot be made: *why names it and the errno text.
bool BeginNewBody(CacheEntry& f, std::string* why) {
  platform::CacheFile dat;
  bool opened = false;
  platform::FileIdentity identity;
  f.use.WithEntryLock([&] {
    opened = f.EntryFiles::BeginNewFile(f.request.target, &dat, why);
    if (dat) dat.Identify(&identity);
  });
  f.use.WritingFile(identity);
  if (!dat) return opened;
  RangeClaim& claim = f.fill->claim;
  claim = f.use.ClaimNewBody({f.datPath, f.rangesPath, VersionName{}}, identity);
  f.bodyWriter = std::make_unique<BodyWriter>(std::move(dat), 0, [&f](uint64_t n) {
    f.use.BodyWritten(n);
    f.use.ClaimWritten(f.fill->claim.id, n);
  });
  return opened;
}

// The .dat written from the claim's start by the fill's transfer (a range
// of its version); false when the .dat there is not the file `body`.
bool BeginRange(CacheEntry& f, const platform::FileIdentity& body) {
  platform::CacheFile dat = platform::CacheFile::OpenWriteExisting(f.datPath);
  platform::FileIdentity identity;
  if (!dat || !dat.Identify(&identity) || !SameFile(identity, body)) return false;
  const RangeClaim& claim = f.fill->claim;
  f.reply.resumeOffset = claim.from;
  f.reply.resumeEnd = claim.limit == f.expectedLength ? 0 : claim.limit;  // "from-" asks for the rest
  f.bodyWriter = std::make_unique<BodyWriter>(std::move(dat), claim.from,
                                              [&f](uint64_t n) { f.use.ClaimWritten(f.fill->claim.id, n); });
  return true;
}

void RunFill(CacheEntry& f, TransferKind kind) {
  TransferOutcome outcome = RunTransfer(f, kind);
  if (f.bodyWriter && !f.bodyWriter->Finish()) f.StopCaching(FileError(f.datPath, f.bodyWriter->Error()));
  f.bodyWriter.reset();
  f.headFile.Close();
  const bool headReady = f.use.Progress().headReady;
  // Files that hold no version (nothing came, or not the part asked for:
  // the version is not the upstream's any more) are not left behind: the
  // next request starts anew.
  // A range fill's version may have been replaced on disk by a newer
  // one's download meanwhile: only the version it continued goes.
  const bool download = kind == TransferKind::FullDownload;
  if (!f.reply.cachingStopped && download && !headReady) f.InvalidateLocked();
  if (!f.reply.cachingStopped && !download && outcome.refused && f.DropVersion(f.reply.continued))
    LogCache("[%s] STALE VERSION dropped [%s]\n", f.hash.c_str(), f.request.upstreamUrl.c_str());
  const bool complete = outcome.code == CURLE_OK && !outcome.refused && !f.reply.cachingStopped;
  f.use.EndWrite(complete);
  f.Close();  // its claim ends with it
  // A movie's head is parsed now, not by the first seek after the download.
  if (complete && download) PrepareMovieHead(f.datPath, f.headPath);
}

FillStart Launch(std::unique_ptr<CacheEntry> fill, TransferKind kind) {
  Upstream& upstream = fill->upstream ? *fill->upstream : LibcurlUpstream();
  std::shared_ptr<CacheEntry> shared = std::move(fill);
  // Not started (no thread to be had): the request serves itself, and the
  // fill ends unstarted as its record goes.
  if (!upstream.StartFill([shared, kind] { RunFill(*shared, kind); })) return FillStart::NoFiles;
  return FillStart::Started;
}

}  // namespace

FillStart StartDownloadFill(const CacheEntry& request) {
  std::unique_ptr<CacheEntry> fill = FillFor(request);
  if (!fill->use.TryWrite(WriteKind::Download)) return FillStart::Busy;
  std::string why;
  if (!BeginNewBody(*fill, &why)) {
    fill->StopCaching(why);
    return FillStart::NoFiles;
  }
  return Launch(std::move(fill), TransferKind::FullDownload);
}

FillStart StartRangeFill(const CacheEntry& request, const platform::FileIdentity& body, const RangeClaim& claim) {
  std::unique_ptr<CacheEntry> fill = FillFor(request);
  fill->fill->claim = claim;  // ended as the fill's record goes, however it ends
  fill->reply.continued = request.version.Name();
  fill->expectedLength = request.version.length;
  if (!BeginRange(*fill, body)) return FillStart::NoFiles;  // the file changed since: the reader goes on its own
  const FillStart started = Launch(std::move(fill), TransferKind::ResumeDownload);
  if (started == FillStart::Started)
    LogCache("[%s] RESUMING   [%s] Pos[%llu/%llu] \n", request.hash.c_str(), request.request.upstreamUrl.c_str(),
             static_cast<unsigned long long>(claim.from), static_cast<unsigned long long>(request.version.length));
  return started;
}

}  // namespace proxy
