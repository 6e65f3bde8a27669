#include "proxy/movie_head_cache.h"

#include <list>
#include <mutex>

namespace {

// A two-hour movie's head is about 6 MB; this keeps the heads of the few
// movies a user moves around in, the least recently sought going first.
// Counted by the memory the heads hold.
constexpr size_t kKeptHeadBytes = 64u << 20;

struct KeptHead {
  std::string path;
  platform::FileIdentity identity;
  std::shared_ptr<const MovieHead> head;
};

std::mutex g_lock;
std::list<KeptHead> g_heads;  // most recently used first
size_t g_bytes = 0;

}  // namespace

std::shared_ptr<const MovieHead> MakeMovieHead(std::string bytes, bool inverted) {
  auto head = std::make_shared<MovieHead>();
  head->bytes = std::move(bytes);
  // A reused buffer may be much larger than this head: the keep holds only the head.
  if (head->bytes.capacity() > head->bytes.size() + head->bytes.size() / 4) head->bytes.shrink_to_fit();
  head->inverted = inverted;
  const char* reason = "";
  if (mp4_movie_from_head(reinterpret_cast<const uint8_t*>(head->bytes.data()), head->bytes.size(), &head->movie,
                          &reason))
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
      g_bytes -= it->head->bytes.capacity();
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
  if (!head || head->bytes.capacity() > kKeptHeadBytes) return;
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path == datPath) {
      g_bytes -= it->head->bytes.capacity();
      g_heads.erase(it);
      break;
    }
  }
  g_bytes += head->bytes.capacity();
  g_heads.push_front(KeptHead{datPath, identity, std::move(head)});
  while (g_bytes > kKeptHeadBytes) {
    g_bytes -= g_heads.back().head->bytes.capacity();
    g_heads.pop_back();
  }
}
