#include "proxy/delivery/delivery_seek.h"

#include <cstdio>
#include <optional>

#include "core/logs.h"
#include "proxy/entry/buffer_pool.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/entry/movie_head_cache.h"

namespace proxy {

namespace {

// The seek uses the entry's files while nobody writes them, and while a
// fill writes the very body inspected (a jump during the download): its
// head and media come from that file as far as the fill has written it,
// the media beyond by a ranged request of the same version. While another
// write runs, or when the body there is no longer the one inspected, it
// does without them.
bool SeekMayUseFiles(const CacheEntry& entry) {
  const WriteProgress writer = entry.use.Progress();
  const bool fillOfThisBody = writer.writing && writer.kind != WriteKind::Store && !writer.cachingStopped &&
                              entry.version && SameFile(writer.body, entry.version.identity);
  platform::FileIdentity body;
  return (!writer.writing || fillOfThisBody) &&
         (!entry.version ||
          (platform::IdentifyFile(entry.datPath, &body) && SameFile(body, entry.version.identity)));
}

}  // namespace

MovieSeek::MovieSeek(CacheEntry& entry, bool connected)
    : entry_(entry), connected_(connected), files_(SeekMayUseFiles(entry)) {}

MovieSeek::~MovieSeek() {
  ReturnBuffer(std::move(head_.bytes));
  ReturnBuffer(std::move(cut_.head));
}

MovieSeek::Next MovieSeek::Header() {
  LogCache("[%s] MP4SEEKING %2.2f \n", entry_.hash.c_str(), entry_.request.startSeconds);
  std::optional<FirstBytes> first = LoadSeekHeader(entry_, connected_, files_, companion_);
  if (!first) return Next::Answered;
  first_ = std::move(*first);
  length_ = ContentLength::Of(entry_.headerBlock);
  const std::string& block = entry_.headerBlock;
  if (block.size() <= 8 || block.compare(block.size() - 4, 4, "\r\n\r\n") != 0) std::printf(" END bCheckEnd \n");
  if (block.compare(0, 5, "HTTP/") != 0) return Whole(core::Why("no response header"));
  // The resume that streams the media must continue this very movie.
  entry_.reply.continued = VersionName::Of(block);
  return Next::Head;
}

MovieSeek::Next MovieSeek::Head() {
  HeadSearch search{.entry = entry_,
                    .connected = connected_,
                    .files = files_,
                    .ranged = first_.ranged,
                    .first = std::move(first_.bytes),
                    .announcedLength = length_.value(),
                    .companion = companion_,
                    .fileVersion = VersionKey(entry_.headerBlock),
                    .identified = false,
                    .datIdentity = {},
                    .making = std::nullopt};
  HeadResult found = FindSeekHead(search);
  switch (found.kind) {
    case HeadResult::Kind::Answered: return Next::Answered;
    case HeadResult::Kind::Whole:
    case HeadResult::Kind::NotHere: return Whole(found.why);
    case HeadResult::Kind::Found: break;
  }
  head_ = std::move(found.head);
  head_.rangesFromUpstream = connected_ && first_.ranged;
  LogCache(head_.inverted ? "[%s] ENCODED DOWNLOAD \n" : "[%s] Not encoded \n", entry_.hash.c_str());
  return Next::Cut;
}

MovieSeek::Next MovieSeek::Cut() {
  core::Result<SeekCut> cut = CutMovie(entry_, head_, files_);
  if (!cut) return Whole(cut.why());
  cut_ = std::move(*cut);
  return Next::Send;
}

MovieSeek::Next MovieSeek::Send() {
  const uint64_t resume = cut_.resume;
  if (!length_.Reaches(resume)) return Whole(core::Why("the upstream's length ends before the media"));
  // The media come through the body's ranges: those it holds from the
  // disk, the others fetched once and stored for the next seek.
  const uint64_t datSize = head_.kept ? head_.datIdentity.size : FileLength(entry_.datPath);
  if (head_.cachedMedia && files_) {
    entry_.reply.mp4Offset = resume;
    LogCache("[%s] MP4 CACHED [%llu][%llu] \n", entry_.hash.c_str(), static_cast<unsigned long long>(resume),
             static_cast<unsigned long long>(datSize));
  } else if (files_ && OpenSeekBody(entry_, head_.bodyStart)) {
    entry_.reply.mp4Offset = resume;
    entry_.reply.resumePending = true;
    LogCache("[%s] MP4 STORED [%llu] \n", entry_.hash.c_str(), static_cast<unsigned long long>(resume));
    if (head_.rangesFromUpstream) StartMediaFill(entry_, resume);
  } else {
    entry_.reply.resumeOffset = resume;
    entry_.reply.resumePending = true;
  }
  SendSeekHead(entry_, length_, cut_);
  return Next::Replay;
}

// Every seek that goes whole says why.
MovieSeek::Next MovieSeek::Whole(const core::Why& why) {
  LogCache("[%s] MP4 WHOLE [%s] \n", entry_.hash.c_str(), why.c_str());
  return Next::Whole;
}

}  // namespace proxy
