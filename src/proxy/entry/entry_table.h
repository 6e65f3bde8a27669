#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cache_file.h"
#include "proxy/entry/entry_ranges.h"
#include "proxy/entry/entry_version.h"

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
// The body may hold its version as ranges (entry_ranges.h). The entry keeps
// the ranges its .dat holds while it is in use, and each writer claims the
// bytes it fetches: one writer per byte, a new claim ahead of a running
// writer's cuts that writer's short, and a reader reads only bytes held (on
// disk) or waits for the writer whose claim holds its next byte. Whenever
// the body leaves a hole, the record beside it lists what it holds.
//
// A revalidation's outcome is shared by the requests that arrive while it
// runs or within a second after it. The cache cleaner consults the same
// table, so no file of an entry in use is counted or deleted.

// How the writer is filling the entry.
enum class WriteKind {
  Download,  // a new download: .head and .dat from their start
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

// Where the held ranges of a body and its record live.
struct BodyFiles {
  std::string datPath, rangesPath;
  VersionName version;  // the version the body holds (its record names it)
};

// How a reader gets the bytes at an offset of its version's body.
enum class RangeWay {
  Held,     // on disk now
  Follow,   // a writer's claim holds them: wait for it
  Claimed,  // nobody had them: this request's claim, for a fill to fetch
  Gone,     // the body is not the entry's any more (or its record cannot be
            // written): the rest comes from the upstream for this request alone
};

// A writer's claim on bytes of a body: [from, limit), the limit lowered when
// a later claim starts ahead of what it has taken.
struct RangeClaim {
  uint64_t id = 0;  // 0: none
  uint64_t from = 0, limit = 0;
};

// One request's use of an entry.
class EntryUse {
 public:
  EntryUse() = default;
  ~EntryUse() { Release(); }
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;

  // Joins the entry's users (never refused).
  void Join(const std::string& hash);
  // Joins as a fill: it reads nothing, so it keeps no other fill going.
  void JoinAsFill(const std::string& hash);
  // Joins only when nobody uses the entry, and then writes it alone (the
  // cache cleaner's hold while it deletes a file).
  bool TryJoinAlone(const std::string& hash);
  bool joined() const { return entry_ != nullptr; }

  // Becomes the entry's writer when nobody writes it. A Download or Resume
  // writer's progress is followed from bodyStart.
  // A resume names the file it appends to at once, so that no reader of
  // that file takes it for another version's in the meantime.
  bool TryWrite(WriteKind kind);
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

  // The ranges of body as its files say (read under the entry's lock with
  // the header block) become the entry's, unless the entry knows that file
  // already: its own ranges are then the newer. Returns those now known.
  ByteRanges ShareHeld(const BodyFiles& files, const platform::FileIdentity& body, const ByteRanges& read,
                       bool recorded);
  // A new download's body: nothing held yet, the writer claims it whole.
  RangeClaim ClaimNewBody(const BodyFiles& files, const platform::FileIdentity& body);
  // The body's files were removed or replaced: nothing of them is held.
  void ForgetBody();
  // The end of the run held at offset of body; offset when none is, or when
  // body is not the entry's file any more.
  uint64_t HeldEnd(const platform::FileIdentity& body, uint64_t offset) const;
  // How the bytes of body from offset (of a version of that length) come;
  // *claim is this request's when Claimed (its fill ends it: EndClaim).
  RangeWay ClaimRange(const platform::FileIdentity& body, const VersionName& version, uint64_t offset,
                      RangeClaim* claim);
  // How many of n more bytes the claim's writer may take (its limit may have
  // been lowered meanwhile).
  uint64_t TakeRoom(uint64_t claim, uint64_t n);
  // The claim's bytes are on disk up to end; readers wake, and the record
  // follows now and then.
  void ClaimWritten(uint64_t claim, uint64_t end);
  // The claim ends (its record written, or removed once the body is whole).
  void EndClaim(uint64_t claim);
  // Whether a writer's claim holds the byte at offset of body (it is coming).
  bool BytesComing(const platform::FileIdentity& body, uint64_t offset) const;
  // Waits until the byte at offset of body is held, or no writer's claim
  // holds it; false when limit passed first.
  bool WaitForBytes(const platform::FileIdentity& body, uint64_t offset, std::chrono::milliseconds limit) const;
  // Where this reader reads; a fill goes on only while a reader reads in its
  // claim (or has not begun reading yet).
  void ReadingAt(uint64_t offset);
  bool ClaimWanted(uint64_t claim) const;

  // A revalidation's outcome shared between the requests near it: the
  // first to ask probes (returns false with *probe set), later ones wait
  // for its outcome (returns true and *valid).
  bool SharedValidation(std::chrono::steady_clock::duration within, bool* valid, bool* probe);
  void PublishValidation(bool valid);

  // The stored header block as the first request read it, kept while the
  // entry is in use and nobody writes it, so that the requests after it
  // need not read it again (and, once nobody uses it, with the identity of
  // its .head: stored_heads.h).
  struct StoredView {
    uint64_t generation = 0;
    const std::string* remembered = nullptr;  // null when nothing is kept
    bool headBeingWritten = false;  // a new download's header block is not complete yet
  };
  // Runs f under the entry's lock (no writer replaces the files meanwhile)
  // with what is kept of the stored entry.
  void WithStoredHead(const std::function<void(const StoredView&)>& f) const;
  // Kept only when no writer came and went since generation (read before the
  // files); file is the .head at headPath it was read from (inode 0: none).
  void RememberStored(const std::string& head, uint64_t generation, const std::string& headPath,
                      const platform::FileIdentity& file);

  void Release();

 private:
  void JoinAs(const std::string& hash, bool reader);

  std::shared_ptr<SharedEntry> entry_;
  bool writer_ = false;
  bool validating_ = false;
};

// True while any request uses the entry (the cache cleaner leaves it alone).
bool IsEntryInUse(const std::string& hash);

}  // namespace proxy
