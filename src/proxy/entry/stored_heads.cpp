#include "proxy/entry/stored_heads.h"

#include <mutex>
#include <unordered_map>

namespace proxy {

namespace {

struct Kept {
  std::string path;
  platform::FileIdentity file;
  std::string block;
};

// Blocks are a few hundred bytes: a full table holds a few thousand. One
// that outgrows this is emptied and fills again from the next hits.
constexpr size_t kKeptBytes = 4u << 20;

std::mutex g_storedLock;
std::unordered_map<std::string, Kept> g_kept;  // by the entry's hash
size_t g_keptBytes = 0;

}  // namespace

bool FindStoredHead(const std::string& hash, const std::string& path, std::string* block) {
  platform::FileIdentity file;
  {
    std::lock_guard<std::mutex> lock(g_storedLock);
    auto it = g_kept.find(hash);
    if (it == g_kept.end() || it->second.path != path) return false;
    file = it->second.file;
    *block = it->second.block;
  }
  // The stat is taken outside the table's lock, so that no request waits on
  // another's system call; the caller holds the entry's lock, and only a
  // writer of the entry (which forgets the block first) replaces the file.
  platform::FileIdentity now;
  if (platform::IdentifyFile(path, &now) && now == file) return true;
  block->clear();
  return false;
}

void KeepStoredHead(const std::string& hash, const std::string& path, const platform::FileIdentity& file,
                    const std::string& block) {
  if (file.inode == 0) return;
  std::lock_guard<std::mutex> lock(g_storedLock);
  auto it = g_kept.find(hash);
  if (it != g_kept.end()) {
    g_keptBytes -= it->second.block.size();
    it->second = {path, file, block};
  } else {
    if (g_keptBytes + block.size() > kKeptBytes) {
      g_kept.clear();
      g_keptBytes = 0;
    }
    g_kept.emplace(hash, Kept{path, file, block});
  }
  g_keptBytes += block.size();
}

void ForgetStoredHead(const std::string& hash) {
  std::lock_guard<std::mutex> lock(g_storedLock);
  auto it = g_kept.find(hash);
  if (it == g_kept.end()) return;
  g_keptBytes -= it->second.block.size();
  g_kept.erase(it);
}

}  // namespace proxy
