#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The in-process table of cache entries in use, keyed by hash.
//
// Any number of requests use an entry at once; at most one of them writes
// its files (the writer). Inspection, revalidation and replays need no more
// than that shared use: a new download replaces the .dat and .head by new
// files (a replay that has them open goes on reading the old ones) and a
// stored header block replaces the .head in one rename, so a reader never
// sees a file cut or rewritten under it.
//
// While a download or a resume fills the .dat, further requests for the
// entry follow it: they replay the header block and the growing body as the
// writer's bytes reach the disk, and never go upstream themselves, so the
// upstream sees one GET however many clients ask. When the writer ends
// short (its client left, the upstream cut it), the next follower that
// reaches the end takes the entry over as a resume. A revalidation's
// outcome is shared by the requests that arrive while it runs or within a
// second after it. Only what cannot share goes straight to the upstream
// without the entry's files: a request that finds a writer storing a header
// block or a movie head (a short write of another kind), and a seek whose
// movie head is not on disk yet.
//
// The cache cleaner consults the same table, so no file of an entry in use
// is counted or deleted.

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
};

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
  bool TryWrite(WriteKind kind, uint64_t bodyStart = 0);
  bool IsWriter() const { return writer_; }
  // The writer reports its progress; followers wake.
  void HeadReady();
  void BodyWritten(uint64_t bodyOnDisk);
  // Ends this request's writing (also on Release); followers wake.
  void EndWrite();

  // The current writer's progress, without waiting.
  WriteProgress Progress() const;
  // Waits until the writer of that generation has more than `have` body
  // bytes on disk (or its head ready, when wantHead), or has ended; returns
  // the progress then.
  WriteProgress WaitForProgress(uint64_t generation, bool wantHead, uint64_t have) const;

  // A revalidation's outcome shared between the requests near it: the
  // first to ask probes (returns false with *probe set), later ones wait
  // for its outcome (returns true and *valid).
  bool SharedValidation(std::chrono::steady_clock::duration within, bool* valid, bool* probe);
  void PublishValidation(bool valid);

  // The stored header block and the body's length as the first request
  // read them, kept while the entry is in use and nobody writes it, so
  // that the requests after it need not read them again. Remembered only
  // when no writer came and went since generation (read before the files).
  bool RecallStored(std::string* head, uint64_t* bodyLength) const;
  void RememberStored(const std::string& head, uint64_t bodyLength, uint64_t generation);

  void Release();

 private:
  std::shared_ptr<SharedEntry> entry_;
  bool writer_ = false;
  bool validating_ = false;
};

// True while any request uses the entry (the cache cleaner leaves it alone).
bool IsEntryInUse(const std::string& hash);
