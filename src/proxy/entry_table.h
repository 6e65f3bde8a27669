#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cache_file.h"

namespace proxy {

// The in-process table of cache entries in use, keyed by hash.
//
// Any number of requests use an entry at once; at most one writer fills
// its files. A download or a resume is a fill of its own (entry_fill.h),
// apart from every client: the request that starts it reads what it writes
// like any other, so no reply waits on another client, and a slow or
// silent client holds nobody but itself.
//
// An entry's files hold one version of the resource: the .head names it,
// the .dat is its body. A new download makes both anew (a reader that has
// the old ones open goes on reading them) under the entry's lock, and a
// reader takes its header block and opens its body under the same lock, so
// the two always belong together. A reader continues only its own version:
// it follows a fill of the very file it reads, starts one (a resume with
// that version's validator), or fetches the rest itself; never the bytes of
// another version.
//
// A revalidation's outcome is shared by the requests that arrive while it
// runs or within a second after it. The cache cleaner consults the same
// table, so no file of an entry in use is counted or deleted.

// How the writer is filling the entry.
enum class WriteKind {
  Download,  // a new download: .head and .dat from their start
  Resume,    // the .dat continued from its end
  Store,     // a header block or a movie head stored at once
};

// What followers see of a writer's progress.
struct WriteProgress {
  bool writing = false;  // a writer holds the entry
  WriteKind kind = WriteKind::Download;
  uint64_t generation = 0;  // counts writers, so a follower knows its own
  bool headReady = false;   // the writer's .head is complete on disk
  uint64_t bodyOnDisk = 0;  // bytes of the .dat written so far
  platform::FileIdentity body;  // the .dat being written (device and inode count)
  // Caching stopped (a full disk): the bytes on disk stay readable through
  // the files already open, but nothing more comes this way.
  bool cachingStopped = false;
};

// How the last writer of a generation ended, for the readers it leaves.
struct WriteOutcome {
  uint64_t generation = 0;
  bool headReady = false;       // its header block was complete
  bool complete = false;        // the transfer ran to its end, every byte stored
  bool cachingStopped = false;  // the disk refused its bytes
};

// Whether two identities name the same file (its size may have grown).
inline bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

class SharedEntry;

// One request's use of an entry.
class EntryUse {
 public:
  EntryUse() = default;
  ~EntryUse() { Release(); }
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;

  // Joins the entry's users (never refused).
  void Join(const std::string& hash);
  // Joins only when nobody uses the entry, and then writes it alone (the
  // cache cleaner's hold while it deletes a file).
  bool TryJoinAlone(const std::string& hash);
  bool joined() const { return entry_ != nullptr; }

  // Becomes the entry's writer when nobody writes it. A Download or Resume
  // writer's progress is followed from bodyStart.
  // A resume names the file it appends to at once, so that no reader of
  // that file takes it for another version's in the meantime.
  bool TryWrite(WriteKind kind, uint64_t bodyStart = 0, const platform::FileIdentity* body = nullptr);
  bool IsWriter() const { return writer_; }
  // The writer reports its progress; followers wake.
  void WritingFile(const platform::FileIdentity& body);
  void HeadReady();
  void BodyWritten(uint64_t bodyOnDisk);
  void CachingStopped();
  // Ends this request's writing (also on Release, then as not complete);
  // followers wake.
  void EndWrite(bool complete = false);
  // How the writer of that generation ended (generation 0 when unknown).
  WriteOutcome Outcome(uint64_t generation) const;
  // Runs f under the entry's lock: files replaced there and files opened
  // there belong to one version.
  void WithEntryLock(const std::function<void()>& f) const;
  // True while another request than this one uses the entry.
  bool OthersUsing() const;

  // The current writer's progress, without waiting.
  WriteProgress Progress() const;
  // Waits until the writer of that generation has more than `have` body
  // bytes on disk (or its head ready, when wantHead), or has ended, or
  // stopped caching, or `limit` has passed; returns the progress then.
  WriteProgress WaitForProgress(uint64_t generation, bool wantHead, uint64_t have,
                                std::chrono::milliseconds limit = std::chrono::hours(24)) const;
  // Waits until no writer holds the entry.
  void WaitForNoWriter() const;

  // A revalidation's outcome shared between the requests near it: the
  // first to ask probes (returns false with *probe set), later ones wait
  // for its outcome (returns true and *valid).
  bool SharedValidation(std::chrono::steady_clock::duration within, bool* valid, bool* probe);
  void PublishValidation(bool valid);

  // The stored header block as the first request read it, kept while the
  // entry is in use and nobody writes it, so that the requests after it
  // need not read it again.
  struct StoredView {
    uint64_t generation = 0;
    const std::string* remembered = nullptr;  // null when nothing is kept
    bool headBeingWritten = false;  // a new download's header block is not complete yet
  };
  // Runs f under the entry's lock (no writer replaces the files meanwhile)
  // with what is kept of the stored entry.
  void WithStoredHead(const std::function<void(const StoredView&)>& f) const;
  // Kept only when no writer came and went since generation (read before the files).
  void RememberStored(const std::string& head, uint64_t generation);

  void Release();

 private:
  std::shared_ptr<SharedEntry> entry_;
  bool writer_ = false;
  bool validating_ = false;
};

// True while any request uses the entry (the cache cleaner leaves it alone).
bool IsEntryInUse(const std::string& hash);

}  // namespace proxy
