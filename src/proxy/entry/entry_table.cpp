#include "proxy/entry/entry_table.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/logs.h"
#include "platform/files.h"
#include "proxy/entry/stored_heads.h"

namespace proxy {

// The entry's parts below are members of SharedEntry, which the header
// names: they cannot live in an unnamed namespace.

// A writer's claim as the entry keeps it.
struct WriterClaim {
  uint64_t id = 0;
  platform::FileIdentity file;
  uint64_t from = 0, limit = 0;
  uint64_t taken = 0;    // bytes accepted from the upstream (on their way to the disk)
  uint64_t written = 0;  // bytes on disk
};

// The body the entry's ranges describe.
struct HeldBody {
  platform::FileIdentity file;  // inode 0: none known
  ByteRanges held;
  BodyFiles files;
  bool recorded = false;     // a record beside it lists what it holds
  uint64_t sinceRecord = 0;  // bytes held since the record was written
};

namespace {

// A reader placed nowhere yet (still deciding) keeps every fill going.
constexpr uint64_t kUnplaced = UINT64_MAX;
// A reader this close ahead of a writer's bytes waits for them: a new
// connection would cost more than they take to come.
constexpr uint64_t kNearAhead = 64 << 10;
// The record follows the writers every so many bytes (and at each claim's end).
constexpr uint64_t kRecordEvery = 8u << 20;

}  // namespace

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

  HeldBody body;
  std::vector<WriterClaim> claims;
  uint64_t nextClaim = 1;
  std::unordered_map<const EntryUse*, uint64_t> readers;  // where each reads

  WriterClaim* FindClaim(uint64_t id) {
    auto it = std::find_if(claims.begin(), claims.end(), [id](const WriterClaim& c) { return c.id == id; });
    return it == claims.end() ? nullptr : &*it;
  }
  // Under the lock: the record made to say what the body holds, or removed
  // once it holds the whole version. Only while the .dat there is still the
  // body described: a replaced body's record went with it.
  bool WriteRecord() {
    HeldBody& b = body;
    const uint64_t length = b.files.version.length;
    platform::FileIdentity now;
    if (length == 0 || !platform::IdentifyFile(b.files.datPath, &now) || !SameFile(now, b.file)) return false;
    b.sinceRecord = 0;
    if (b.held.Holds(0, length)) {
      b.recorded = !platform::RemoveFile(b.files.rangesPath);
      return true;
    }
    if (WriteRangesRecord(b.files.rangesPath, b.held, b.files.version)) return true;
    LogFailure("[%s] RANGES NOT RECORDED: %s\n", hash.c_str(), b.files.rangesPath.c_str());
    return false;
  }
};

namespace {

std::mutex g_tableLock;
std::unordered_map<std::string, std::shared_ptr<SharedEntry>> g_table;

}  // namespace

void EntryUse::Join(const std::string& hash) { JoinAs(hash, true); }

void EntryUse::JoinAsFill(const std::string& hash) { JoinAs(hash, false); }

void EntryUse::JoinAs(const std::string& hash, bool reader) {
  if (entry_) return;
  std::lock_guard<std::mutex> table(g_tableLock);
  auto& slot = g_table[hash];
  if (!slot) {
    slot = std::make_shared<SharedEntry>();
    slot->hash = hash;
  }
  ++slot->users;
  entry_ = slot;
  if (reader) {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->readers[this] = kUnplaced;
  }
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

bool EntryUse::TryWrite(WriteKind kind) {
  if (!entry_) return false;
  if (writer_) return true;
  std::lock_guard<std::mutex> lock(entry_->lock);
  WriteProgress& p = entry_->progress;
  if (p.writing) return false;
  p.writing = true;
  p.kind = kind;
  ++p.generation;
  p.headReady = false;
  p.bodyOnDisk = 0;
  p.body = platform::FileIdentity{};
  p.cachingStopped = false;
  // The writer may replace the .head: its kept block is not trusted again.
  ForgetStoredHead(entry_->hash);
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

void EntryUse::RememberStored(const std::string& head, uint64_t generation, const std::string& headPath,
                              const platform::FileIdentity& file) {
  if (!entry_) return;
  std::lock_guard<std::mutex> lock(entry_->lock);
  if (entry_->progress.writing || entry_->progress.generation != generation) return;
  entry_->stored = true;
  entry_->storedHead = head;
  KeepStoredHead(entry_->hash, headPath, file, head);
}

ByteRanges EntryUse::ShareHeld(const BodyFiles& files, const platform::FileIdentity& body, const ByteRanges& read,
                               bool recorded) {
  if (!entry_) return read;
  std::lock_guard<std::mutex> lock(entry_->lock);
  HeldBody& b = entry_->body;
  if (!SameFile(b.file, body)) {
    b = HeldBody{body, read, files, recorded, 0};
  } else if (b.files.version.length == 0) {
    b.files.version = files.version;  // a new download's version, now that its header is read
  }
  // No byte past the file's end is held, whatever the entry remembers: a
  // body cut under it (a tool, a disk repaired) is resumed, not sent short.
  // Writers write before they report, so a file that grew since the caller
  // looked is told from a cut one by a second look, under the lock.
  platform::FileIdentity now;
  if (b.held.End() > body.size && platform::IdentifyFile(files.datPath, &now) && SameFile(now, body) &&
      b.held.End() > now.size) {
    LogFailure("[%s] BODY CUT [%s] at %llu\n", entry_->hash.c_str(), files.datPath.c_str(),
               static_cast<unsigned long long>(now.size));
    b.held.Cut(now.size);
  }
  return b.held;
}

RangeClaim EntryUse::ClaimNewBody(const BodyFiles& files, const platform::FileIdentity& body) {
  if (!entry_) return {};
  std::lock_guard<std::mutex> lock(entry_->lock);
  entry_->body = HeldBody{body, ByteRanges{}, files, false, 0};
  const uint64_t id = entry_->nextClaim++;
  entry_->claims.push_back({id, body, 0, UINT64_MAX, 0, 0});
  return {id, 0, UINT64_MAX};
}

void EntryUse::ForgetBody() {
  if (!entry_) return;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->body = HeldBody{};
  }
  entry_->changed.notify_all();
}

uint64_t EntryUse::HeldEnd(const platform::FileIdentity& body, uint64_t offset) const {
  if (!entry_) return offset;
  std::lock_guard<std::mutex> lock(entry_->lock);
  return SameFile(entry_->body.file, body) ? entry_->body.held.HeldEnd(offset) : offset;
}

RangeWay EntryUse::ClaimRange(const platform::FileIdentity& body, const VersionName& version, uint64_t offset,
                              RangeClaim* claim) {
  if (!entry_) return RangeWay::Gone;
  std::lock_guard<std::mutex> lock(entry_->lock);
  HeldBody& b = entry_->body;
  if (!SameFile(b.file, body) || version.length == 0 || offset >= version.length) return RangeWay::Gone;
  if (b.files.version.length == 0) b.files.version = version;
  if (b.held.HeldEnd(offset) > offset) return RangeWay::Held;
  uint64_t limit = std::min(version.length, b.held.NextHeld(offset));
  for (WriterClaim& c : entry_->claims) {
    if (!SameFile(c.file, body)) continue;
    if (c.from <= offset && offset < c.limit) {
      if (offset < c.taken + kNearAhead) return RangeWay::Follow;
      c.limit = offset;  // that writer stops here; this claim takes the rest of its part
    } else if (c.from > offset) {
      limit = std::min(limit, c.from);
    }
  }
  if (limit <= offset) return RangeWay::Follow;
  // A write past the end of what is held leaves a hole: before it, the
  // record says what the body holds, so a crash never leaves the hole's
  // zeros taken for the version's bytes.
  if (!b.recorded && offset != b.held.End()) {
    if (!entry_->WriteRecord()) return RangeWay::Gone;
    b.recorded = true;
  }
  const uint64_t id = entry_->nextClaim++;
  entry_->claims.push_back({id, body, offset, limit, offset, offset});
  *claim = {id, offset, limit};
  return RangeWay::Claimed;
}

uint64_t EntryUse::TakeRoom(uint64_t claim, uint64_t n) {
  if (!entry_) return n;
  std::lock_guard<std::mutex> lock(entry_->lock);
  WriterClaim* c = entry_->FindClaim(claim);
  if (!c) return n;
  const uint64_t room = c->limit > c->taken ? std::min(n, c->limit - c->taken) : 0;
  c->taken += room;
  return room;
}

void EntryUse::ClaimWritten(uint64_t claim, uint64_t end) {
  if (!entry_) return;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    WriterClaim* c = entry_->FindClaim(claim);
    if (!c || end <= c->written) return;
    HeldBody& b = entry_->body;
    if (SameFile(c->file, b.file)) {
      b.held.Add(c->written, end);
      b.sinceRecord += end - c->written;
      if (b.recorded && b.sinceRecord >= kRecordEvery) entry_->WriteRecord();
    }
    c->written = end;
  }
  entry_->changed.notify_all();
}

void EntryUse::EndClaim(uint64_t claim) {
  if (!entry_) return;
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    WriterClaim* c = entry_->FindClaim(claim);
    if (!c) return;
    const bool ours = SameFile(c->file, entry_->body.file);
    entry_->claims.erase(entry_->claims.begin() + (c - entry_->claims.data()));
    if (ours && entry_->body.recorded && entry_->body.sinceRecord > 0) entry_->WriteRecord();
  }
  entry_->changed.notify_all();
}

namespace {

bool Covered(const std::vector<WriterClaim>& claims, const platform::FileIdentity& body, uint64_t offset) {
  return std::any_of(claims.begin(), claims.end(), [&](const WriterClaim& c) {
    return SameFile(c.file, body) && c.from <= offset && offset < c.limit;
  });
}

}  // namespace

bool EntryUse::BytesComing(const platform::FileIdentity& body, uint64_t offset) const {
  if (!entry_) return false;
  std::lock_guard<std::mutex> lock(entry_->lock);
  return Covered(entry_->claims, body, offset);
}

bool EntryUse::WaitForBytes(const platform::FileIdentity& body, uint64_t offset, std::chrono::milliseconds limit) const {
  if (!entry_) return true;
  std::unique_lock<std::mutex> lock(entry_->lock);
  return entry_->changed.wait_for(lock, limit, [&] {
    const HeldBody& b = entry_->body;
    return !SameFile(b.file, body) || b.held.HeldEnd(offset) > offset || !Covered(entry_->claims, body, offset);
  });
}

void EntryUse::ReadingAt(uint64_t offset) {
  if (!entry_) return;
  std::lock_guard<std::mutex> lock(entry_->lock);
  auto it = entry_->readers.find(this);
  if (it != entry_->readers.end()) it->second = offset;
}

bool EntryUse::ClaimWanted(uint64_t claim) const {
  if (!entry_) return false;
  std::lock_guard<std::mutex> lock(entry_->lock);
  const WriterClaim* c = entry_->FindClaim(claim);
  return c && std::any_of(entry_->readers.begin(), entry_->readers.end(), [&](const auto& reader) {
           return reader.second == kUnplaced || (c->from <= reader.second && reader.second < c->limit);
         });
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
  {
    std::lock_guard<std::mutex> lock(entry_->lock);
    entry_->readers.erase(this);
  }
  std::lock_guard<std::mutex> table(g_tableLock);
  if (--entry_->users == 0) g_table.erase(entry_->hash);
  entry_.reset();
}

bool IsEntryInUse(const std::string& hash) {
  std::lock_guard<std::mutex> table(g_tableLock);
  return g_table.count(hash) != 0;
}

}  // namespace proxy
