#include "proxy/entry_table.h"

#include <unordered_map>

namespace proxy {

class SharedEntry {
 public:
  std::string hash;
  int users = 0;
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  WriteProgress progress;
  WriteOutcome lastOutcome;

  bool stored = false;
  std::string storedHead;

  bool validating = false;
  bool validated = false;
  bool lastValid = false;
  std::chrono::steady_clock::time_point validatedAt;
};

namespace {

std::mutex g_tableLock;
std::unordered_map<std::string, std::shared_ptr<SharedEntry>> g_table;

}  // namespace

void EntryUse::Join(const std::string& hash) {
  if (entry_) return;
  std::lock_guard<std::mutex> table(g_tableLock);
  auto& slot = g_table[hash];
  if (!slot) {
    slot = std::make_shared<SharedEntry>();
    slot->hash = hash;
  }
  ++slot->users;
  entry_ = slot;
}

bool EntryUse::TryJoinAlone(const std::string& hash) {
  if (entry_) return false;
  {
    std::lock_guard<std::mutex> table(g_tableLock);
    if (g_table.count(hash)) return false;
    auto entry = std::make_shared<SharedEntry>();
    entry->hash = hash;
    entry->users = 1;
    g_table[hash] = entry;
    entry_ = entry;
  }
  return TryWrite(WriteKind::Store);
}

bool EntryUse::TryWrite(WriteKind kind, uint64_t bodyStart, const platform::FileIdentity* body) {
  if (!entry_) return false;
  if (writer_) return true;
  std::lock_guard<std::mutex> lock(entry_->lock);
  WriteProgress& p = entry_->progress;
  if (p.writing) return false;
  p.writing = true;
  p.kind = kind;
  ++p.generation;
  p.headReady = kind == WriteKind::Resume;  // a resume appends to a stored entry
  p.bodyOnDisk = bodyStart;
  p.body = body ? *body : platform::FileIdentity{};
  p.cachingStopped = false;
  writer_ = true;
  return true;
}

void EntryUse::WritingFile(const platform::FileIdentity& body) {
  if (!writer_) return;
  std::lock_guard<std::mutex> lock(entry_->lock);
  entry_->progress.body = body;
}

void EntryUse::CachingStopped() {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->progress.cachingStopped = true;
  }
  entry_->changed.notify_all();
}

void EntryUse::HeadReady() {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->progress.headReady = true;
  }
  entry_->changed.notify_all();
}

void EntryUse::BodyWritten(uint64_t bodyOnDisk) {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->progress.bodyOnDisk = bodyOnDisk;
  }
  entry_->changed.notify_all();
}

void EntryUse::EndWrite(bool complete) {
  if (!writer_) return;
  writer_ = false;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    const WriteProgress& p = entry_->progress;
    entry_->lastOutcome = {p.generation, p.headReady, complete && !p.cachingStopped, p.cachingStopped};
    entry_->progress.writing = false;
    // What was stored changes what a revalidation would find, and the files.
    entry_->validated = false;
    entry_->stored = false;
    entry_->storedHead.clear();
  }
  entry_->changed.notify_all();
}

WriteProgress EntryUse::Progress() const {
  if (!entry_) return {};
  std::lock_guard<std::mutex> lock(entry_->lock);
  return entry_->progress;
}

WriteProgress EntryUse::WaitForProgress(uint64_t generation, bool wantHead, uint64_t have,
                                        std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(entry_->lock);
  const WriteProgress& p = entry_->progress;
  entry_->changed.wait_for(lock, limit, [&] {
    if (!p.writing || p.generation != generation || p.cachingStopped) return true;
    return wantHead ? p.headReady : p.headReady && p.bodyOnDisk > have;
  });
  return p;
}

WriteOutcome EntryUse::Outcome(uint64_t generation) const {
  if (!entry_) return {};
  std::lock_guard<std::mutex> lock(entry_->lock);
  return entry_->lastOutcome.generation == generation ? entry_->lastOutcome : WriteOutcome{};
}

void EntryUse::WithEntryLock(const std::function<void()>& f) const {
  if (!entry_) {
    f();
    return;
  }
  std::lock_guard<std::mutex> lock(entry_->lock);
  f();
}

bool EntryUse::OthersUsing() const {
  if (!entry_) return false;
  std::lock_guard<std::mutex> table(g_tableLock);
  return entry_->users > 1;
}

void EntryUse::WaitForNoWriter() const {
  if (!entry_) return;
  std::unique_lock<std::mutex> lock(entry_->lock);
  entry_->changed.wait(lock, [&] { return !entry_->progress.writing; });
}

bool EntryUse::SharedValidation(std::chrono::steady_clock::duration within, bool* valid, bool* probe) {
  *probe = false;
  if (!entry_) {
    *probe = true;
    return false;
  }
  std::unique_lock<std::mutex> lock(entry_->lock);
  entry_->changed.wait(lock, [&] { return !entry_->validating; });
  if (entry_->validated && std::chrono::steady_clock::now() - entry_->validatedAt <= within) {
    *valid = entry_->lastValid;
    return true;
  }
  entry_->validating = true;
  validating_ = true;
  *probe = true;
  return false;
}

void EntryUse::PublishValidation(bool valid) {
  if (!entry_ || !validating_) return;
  validating_ = false;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->validating = false;
    entry_->validated = true;
    entry_->lastValid = valid;
    entry_->validatedAt = std::chrono::steady_clock::now();
  }
  entry_->changed.notify_all();
}

void EntryUse::WithStoredHead(const std::function<void(const StoredView&)>& f) const {
  if (!entry_) {
    f(StoredView{});
    return;
  }
  std::lock_guard<std::mutex> lock(entry_->lock);
  const WriteProgress& p = entry_->progress;
  StoredView view;
  view.generation = p.generation;
  view.remembered = entry_->stored && !p.writing ? &entry_->storedHead : nullptr;
  view.headBeingWritten = p.writing && p.kind == WriteKind::Download && !p.headReady;
  f(view);
}

void EntryUse::RememberStored(const std::string& head, uint64_t generation) {
  if (!entry_) return;
  std::lock_guard<std::mutex> lock(entry_->lock);
  if (entry_->progress.writing || entry_->progress.generation != generation) return;
  entry_->stored = true;
  entry_->storedHead = head;
}

void EntryUse::Release() {
  if (!entry_) return;
  if (validating_) {
    // A probe that never finished: the next request probes again.
    validating_ = false;
    {
      std::lock_guard<std::mutex> lock(entry_->lock);
      entry_->validating = false;
    }
    entry_->changed.notify_all();
  }
  EndWrite();
  std::lock_guard<std::mutex> table(g_tableLock);
  if (--entry_->users == 0) g_table.erase(entry_->hash);
  entry_.reset();
}

bool IsEntryInUse(const std::string& hash) {
  std::lock_guard<std::mutex> table(g_tableLock);
  return g_table.count(hash) != 0;
}

}  // namespace proxy
