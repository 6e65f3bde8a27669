#include "proxy/delivery_seek.h"

#include <cstdio>
#include <cstdlib>

#include "app/logs.h"
#include "mp4/seek_rewrite.h"
#include "platform/mapped_file.h"
#include "proxy/cache_entry.h"
#include "proxy/http_header.h"
#include "proxy/socket.h"
#include "proxy/upstream.h"

namespace {

void Complement(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
}

// A short write of the entry's files, when no other request writes them;
// EndWrite follows the write.
bool MayWrite(CacheEntry& entry) { return entry.use.TryWrite(WriteKind::Store); }

// The response header: stored, or probed from the upstream (and stored).
// False when the request has been answered (offline, or the upstream's error).
bool LoadHeaderBlock(CacheEntry& entry, bool connected, bool files) {
  // A stored error page is no movie's header: it is asked for again.
  if (files && entry.LoadHead() && IsSuccessStatus(FinalStatus(entry.storedHead))) {
    entry.headerBlock = std::move(entry.storedHead);
    entry.storedHead.clear();
    entry.storedHeadLength = 0;
    return true;
  }
  if (!connected) {
    entry.SendNoInternet();
    return false;
  }
  TransferOutcome probe = RunTransfer(entry, TransferKind::HeadProbe);
  if (probe.code != 0 || !probe.statusKnown) {
    // No header to start the reply with: the player gets a reply it knows.
    entry.SendNoInternet();
    return false;
  }
  if (probe.status >= 400) {
    if (!entry.headerBlock.empty()) entry.client->WriteRaw(entry.headerBlock.data(), entry.headerBlock.size());
    return false;
  }
  if (files && MayWrite(entry)) {
    entry.StoreHead(entry.headerBlock);
    entry.use.EndWrite();
  }
  return true;
}

enum class HeadSource { Cache, Companion, Missing, Answered };

// The movie's first bytes up to its mdat header: from the cached .dat
// (mapped, so the rewrite can be planned without copying them), or the
// companion ".header" resource.
HeadSource LoadMovieHead(CacheEntry& entry, bool connected, bool files, uint64_t announcedLength, bool* headCached,
                         std::unique_ptr<platform::MappedFile>* mapped) {
  const char* hash = entry.hash.c_str();
  *headCached = false;
  if (files && FileExists(entry.datPath)) {
    uint32_t offset = 0;
    bool inverted = false;
    *headCached = mp4_check_layout(entry.datPath, &offset, &inverted);
    if (inverted) LogCache("[%s] ENCODED \n", hash);
    if (*headCached && offset != 0) {
      *mapped = platform::MappedFile::Open(entry.datPath, offset);
      std::optional<std::string> prefix;
      // The rewrite may grow the head by a table entry per track.
      if (!*mapped) prefix = ReadFilePrefix(entry.datPath, offset, 64);
      if (*mapped || prefix) {
        LogCache("[%s] MOOV CACHE [%u] \n", hash, offset);
        if (prefix) entry.mp4Head = std::move(*prefix);
        return HeadSource::Cache;
      }
    }
  }
  LogCache("[%s] MOVLOADING [%s] \n", hash, entry.datPath.c_str());
  if (!connected) {
    entry.SendNoInternet();
    return HeadSource::Answered;
  }
  TransferOutcome fetch = RunTransfer(entry, TransferKind::CompanionHeaderFetch);
  // A head larger than any movie's is cut by the memory limit: not usable.
  if (fetch.code != 0 || !fetch.statusKnown || fetch.status != 200) return HeadSource::Missing;
  LogCache("[%s] ENDLOADING [%s][%zu] \n", hash, entry.target.c_str(), entry.mp4Head.size());
  // Only the head of this very movie may become the start of its body: its
  // mdat must end where the movie's announced length does.
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry.mp4Head.data());
  bool inverted = false, belongs = false;
  uint64_t mdatEnd = 0;
  mp4_is_inverted(bytes, entry.mp4Head.size(), &inverted);
  if (announcedLength != 0 && mp4_mdat_end(bytes, entry.mp4Head.size(), inverted, &mdatEnd))
    belongs = mdatEnd == announcedLength;
  if (files && belongs && !FileExists(entry.datPath) && MayWrite(entry)) {
    platform::CacheFile dat = platform::CacheFile::CreateFresh(entry.datPath);
    dat.WriteAll(entry.mp4Head.data(), entry.mp4Head.size());
    entry.use.EndWrite();
  } else {
    LogCache("[%s] ENDNOCACHE [%s][%zu] \n", hash, entry.target.c_str(), entry.mp4Head.size());
  }
  return HeadSource::Companion;
}

// The mapped head as a text the rewrite may change.
void CopyMapped(CacheEntry& entry, std::unique_ptr<platform::MappedFile>& mapped) {
  if (!mapped) return;
  entry.mp4Head = TakeBuffer(mapped->size() + 64);
  entry.mp4Head.assign(reinterpret_cast<const char*>(mapped->data()), mapped->size());
  mapped.reset();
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

}  // namespace

SeekStep DeliverSeek(CacheEntry& entry, bool connected) {
  const char* hash = entry.hash.c_str();
  // While another request writes the entry, the seek does without its files.
  const bool files = !entry.use.Progress().writing;
  LogCache("[%s] MP4SEEKING %2.2f \n", hash, entry.startSeconds);

  if (!LoadHeaderBlock(entry, connected, files)) return SeekStep::Answered;
  std::string lengthText;
  size_t lengthAt = 0;
  FindHeaderValue(entry.headerBlock, "Content-Length", &lengthText, &lengthAt);
  const std::string& block = entry.headerBlock;
  if (block.size() <= 8 || block.compare(block.size() - 4, 4, "\r\n\r\n") != 0) std::printf(" END bCheckEnd \n");
  if (block.compare(0, 5, "HTTP/") != 0) return SeekStep::WholeMovie;  // nothing a player could start with
  // The resume that streams the media must continue this very movie.
  if (entry.lastModifiedText.empty()) FindHeaderValue(block, "Last-Modified", &entry.lastModifiedText);

  bool headCached = false;
  std::unique_ptr<platform::MappedFile> mapped;
  const uint64_t announcedLength = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
  switch (LoadMovieHead(entry, connected, files, announcedLength, &headCached, &mapped)) {
    case HeadSource::Answered: return SeekStep::Answered;
    case HeadSource::Missing: return SeekStep::WholeMovie;
    case HeadSource::Cache:
    case HeadSource::Companion: break;
  }

  auto head = [&] {
    return mapped ? std::pair(mapped->data(), mapped->size())
                  : std::pair(reinterpret_cast<const uint8_t*>(entry.mp4Head.data()), entry.mp4Head.size());
  };
  bool inverted = false;
  if (mp4_is_inverted(head().first, head().second, &inverted)) {
    CopyMapped(entry, mapped);
    Complement(entry.mp4Head);
    LogCache("[%s] ENCODED DOWNLOAD \n", hash);
  } else {
    LogCache("[%s] Not encoded \n", hash);
  }
  // The new lengths are known before the tables are rewritten: the player
  // gets the response header while the head is being rewritten.
  Mp4SeekPlan plan;
  if (!mp4_seek_plan(static_cast<float>(entry.startSeconds), head().first, head().second, &plan))
    return SeekStep::WholeMovie;
  const uint32_t resume = plan.resume_offset();
  // An upstream length that ends before the media would start: no length a
  // player could trust, so the movie goes whole.
  if (!lengthText.empty() && std::strtoll(lengthText.c_str(), nullptr, 10) < static_cast<long long>(resume))
    return SeekStep::WholeMovie;
  CorrectContentLength(entry.headerBlock, lengthText, lengthAt, plan.new_length(), resume);
  if (!entry.headerBlock.empty()) {
    entry.client->WriteRaw(entry.headerBlock.data(), entry.headerBlock.size() - 2);
    entry.client->WriteRaw("Pragma: no-cache\n\n", 18);
  }
  entry.ReleaseBuffers();
  CopyMapped(entry, mapped);
  mp4_seek_apply(entry.mp4Head, plan);
  // The rewritten head goes out plain and the media after it as stored: the
  // service's movies read a complemented movie's seek in that form.
  entry.client->WriteRaw(entry.mp4Head.data(), entry.mp4Head.size());

  uint64_t datSize = FileLength(entry.datPath);
  if (headCached && files && datSize >= resume) {
    entry.mp4Offset = resume;
    LogCache("[%s] MP4 CACHED [%u][%llu] \n", hash, resume, static_cast<unsigned long long>(datSize));
  } else {
    entry.resumeOffset = resume;
    entry.resumePending = true;
  }
  ReturnBuffer(std::move(entry.mp4Head));
  entry.mp4Head.clear();
  return SeekStep::UseCache;
}
