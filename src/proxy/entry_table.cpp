#include "proxy/entry_table.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Holders {
  int readers = 0;
  bool writer = false;
};

std::mutex g_lock;
std::unordered_map<std::string, Holders> g_table;

}  // namespace

bool EntryUse::TryExclusive(const std::string& hash) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (access_ != Access::None || g_table.count(hash)) return false;
  g_table[hash].writer = true;
  hash_ = hash;
  access_ = Access::Exclusive;
  return true;
}

bool EntryUse::TryShared(const std::string& hash) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (access_ != Access::None) return false;
  Holders& h = g_table[hash];
  if (h.writer) return false;
  ++h.readers;
  hash_ = hash;
  access_ = Access::Shared;
  return true;
}

bool EntryUse::TryUpgrade() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (access_ == Access::Exclusive) return true;
  if (access_ != Access::Shared) return false;
  Holders& h = g_table[hash_];
  if (h.readers != 1) return false;
  h.readers = 0;
  h.writer = true;
  access_ = Access::Exclusive;
  return true;
}

void EntryUse::Downgrade() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (access_ != Access::Exclusive) return;
  Holders& h = g_table[hash_];
  h.writer = false;
  h.readers = 1;
  access_ = Access::Shared;
}

void EntryUse::Release() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (access_ == Access::None) return;
  auto it = g_table.find(hash_);
  if (it != g_table.end()) {
    if (access_ == Access::Exclusive) it->second.writer = false;
    else --it->second.readers;
    if (!it->second.writer && it->second.readers == 0) g_table.erase(it);
  }
  access_ = Access::None;
}

bool IsEntryInUse(const std::string& hash) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_table.count(hash) != 0;
}
