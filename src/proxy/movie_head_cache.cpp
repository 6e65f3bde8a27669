#include "proxy/movie_head_cache.h"

#include <list>
#include <mutex>

namespace {

// A two-hour movie's ftyp and moov are about 6 MB; this keeps the heads of
// the few movies a user moves around in, the least recently sought going
// first. Bound: the kept heads hold at most kKeptHeadBytes together, counted
// with their parsed indexes (Footprint).
constexpr size_t kKeptHeadBytes = 64u << 20;

struct KeptHead {
  std::string path;
  platform::FileIdentity identity;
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

std::shared_ptr<const MovieHead> FindMovieHead(const std::string& datPath, const platform::FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path != datPath) continue;
    if (!(it->identity == identity)) {  // the file was made anew or written: its head may differ
      g_bytes -= it->bytes;
      g_heads.erase(it);
      return nullptr;
    }
    g_heads.splice(g_heads.begin(), g_heads, it);
    return it->head;
  }
  return nullptr;
}

void KeepMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                   std::shared_ptr<const MovieHead> head) {
  if (!head) return;
  const size_t bytes = Footprint(*head);
  if (bytes > kKeptHeadBytes) return;
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path == datPath) {
      g_bytes -= it->bytes;
      g_heads.erase(it);
      break;
    }
  }
  g_bytes += bytes;
  g_heads.push_front(KeptHead{datPath, identity, std::move(head), bytes});
  while (g_bytes > kKeptHeadBytes) {
    g_bytes -= g_heads.back().bytes;
    g_heads.pop_back();
  }
}
