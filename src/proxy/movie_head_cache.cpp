#include "proxy/movie_head_cache.h"

#include <list>
#include <mutex>

#include "proxy/http_header.h"

namespace {

// A two-hour movie's ftyp and moov are about 6 MB; this keeps the heads of
// the few movies a user moves around in, the least recently sought going
// first. Bound: the kept heads hold at most kKeptHeadBytes together, counted
// with their parsed indexes (Footprint).
constexpr size_t kKeptHeadBytes = 64u << 20;

struct KeptHead {
  std::string path;
  platform::FileIdentity identity;
  std::string version;  // a ranged head's; empty for a head read from the file
  std::shared_ptr<const MovieHead> head;
  size_t bytes = 0;  // its Footprint
};

std::mutex g_lock;
std::list<KeptHead> g_heads;  // most recently used first
size_t g_bytes = 0;

// The memory a kept head holds: its bytes and its index with the arrays the
// index derived.
size_t Footprint(const MovieHead& head) {
  size_t bytes = head.bytes.capacity();
  if (!head.index) return bytes;
  bytes += sizeof(MoovIndex);
  for (const TrackIndex& track : head.index->tracks)
    bytes += track.runs.capacity() * sizeof(ChunkRun) + track.chunks.capacity() * sizeof(ChunkEntry) +
             track.samples.capacity() * sizeof(SampleEntry);
  return bytes;
}

}  // namespace

std::shared_ptr<const MovieHead> MakeMovieHead(std::string bytes, bool inverted, const Mp4FileLayout& layout) {
  auto head = std::make_shared<MovieHead>();
  head->bytes = std::move(bytes);
  // A reused buffer may be much larger than this head: the keep holds only the head.
  if (head->bytes.capacity() > head->bytes.size() + head->bytes.size() / 4) head->bytes.shrink_to_fit();
  head->inverted = inverted;
  head->mdat_payload = layout.mdat_payload;
  const char* reason = "";
  if (mp4_movie_from_pieces(reinterpret_cast<const uint8_t*>(head->bytes.data()), head->bytes.size(), layout,
                            &head->movie, &reason))
    head->index = mp4_index_movie(head->movie);
  else
    head->unusable = reason;
  return head;
}

namespace {

std::shared_ptr<const MovieHead> Find(const std::string& datPath, const platform::FileIdentity& identity,
                                      const std::string& version) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path != datPath || it->version.empty() != version.empty()) continue;
    // The file was made anew or written, or the upstream names another version: its head may differ.
    if (!(it->identity == identity) || it->version != version) {
      g_bytes -= it->bytes;
      g_heads.erase(it);
      return nullptr;
    }
    g_heads.splice(g_heads.begin(), g_heads, it);
    return it->head;
  }
  return nullptr;
}

void Keep(const std::string& datPath, const platform::FileIdentity& identity, const std::string& version,
          std::shared_ptr<const MovieHead> head) {
  if (!head) return;
  const size_t bytes = Footprint(*head);
  if (bytes > kKeptHeadBytes) return;
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path == datPath && it->version.empty() == version.empty()) {
      g_bytes -= it->bytes;
      g_heads.erase(it);
      break;
    }
  }
  g_bytes += bytes;
  g_heads.push_front(KeptHead{datPath, identity, version, std::move(head), bytes});
  while (g_bytes > kKeptHeadBytes) {
    g_bytes -= g_heads.back().bytes;
    g_heads.pop_back();
  }
}
}  // namespace

std::shared_ptr<const MovieHead> FindMovieHead(const std::string& datPath, const platform::FileIdentity& identity) {
  return Find(datPath, identity, "");
}

void KeepMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                   std::shared_ptr<const MovieHead> head) {
  Keep(datPath, identity, "", std::move(head));
}

std::shared_ptr<const MovieHead> FindRangedMovieHead(const std::string& datPath, const std::string& version) {
  return version.empty() ? nullptr : Find(datPath, {}, version);
}

void KeepRangedMovieHead(const std::string& datPath, const std::string& version, std::shared_ptr<const MovieHead> head) {
  if (!version.empty()) Keep(datPath, {}, version, std::move(head));
}

std::string VersionKey(const std::string& headerBlock) {
  std::string length, date, tag;
  FindHeaderValue(headerBlock, "Content-Length", &length);
  FindHeaderValue(headerBlock, "Last-Modified", &date);
  FindHeaderValue(headerBlock, "ETag", &tag);
  if (length.empty() || (date.empty() && tag.empty())) return "";
  return length + "\n" + date + "\n" + tag;
}
