#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxy/entry/body_writer.h"

#include "proxy/entry/entry_files.h"
#include "proxy/entry/entry_table.h"
#include "proxy/entry/entry_version.h"

namespace proxy {

class Socket;
class Upstream;
struct Transfer;

// What only a fill's record has (entry_fill.h): it serves no client, only
// the readers of the bytes it claims, and ends when none is left.
struct FillPart {
  // The bytes of the body its transfer writes (a new body's: all of them),
  // its limit lowered when a later claim starts ahead of it.
  RangeClaim claim;
  // A download fill parses a movie's head once it is on disk, tried again
  // as the file grows past this (UINT64_MAX: no more).
  uint64_t movieHeadNextTry = 64u << 10;
};

// What the client asked for: read from its request line once, and after
// that only changed when a seek becomes a request of the whole movie.
struct RequestTarget {
  std::string target;       // request target without its leading "/"
  std::string upstreamUrl;  // "http://" + target as received
  std::string baseTarget;   // target up to its "?", when it has a query
  bool seekRequested = false;
  bool nameFromBase = false;
  bool headerParamRequested = false;
  std::string headerParamName;
  double startSeconds = -1.0;
};

// How the request's reply goes: what it decided on the way, and how far it got.
struct ReplyCourse {
  bool resumePending = false;
  uint64_t resumeOffset = 0;
  // Where a resume stops: one past its last byte; 0 for the version's end.
  uint64_t resumeEnd = 0;
  uint64_t mp4Offset = 0;  // where a seek's cached media starts in the .dat; 0 none
  // Served straight from the upstream: the sinks write no cache file.
  bool passThrough = false;
  bool headForwarded = false;
  // What went to the client straight from the upstream: the version its
  // header block named, and how many body bytes of it.
  VersionName forwarded;
  uint64_t bodyForwarded = 0;
  // A cache file could not be written: the entry's files are gone and the
  // rest of the transfer only streams to the client.
  bool cachingStopped = false;
  // The version a ranged transfer (a resume, a range of a movie) continues:
  // its answer counts only as a part of that version (transfer_sinks.cpp).
  VersionName continued;
  // Bytes of the body this request has sent to the client so far from the
  // .dat (a replay's end, where a follower goes on).
  uint64_t bodySent = 0;
  // A replay found the client gone: nothing more is sent or fetched for it.
  bool clientGone = false;
};

// One request's view of its cache entry: the entry's files (EntryFiles),
// what the request asked for, how its reply goes, and the parts that live
// as long as it: its hold on the entry, the version it reads, its running
// transfer and body writer; a fill's record has its FillPart too.
struct CacheEntry : EntryFiles {
  RequestTarget request;
  ReplyCourse reply;
  Socket* client = nullptr;  // not owned; none for a fill

  // What a transfer into memory brings (a movie's head or part), and the
  // response header block of a probe or of a seek's reply.
  std::string mp4Head;
  std::string headerBlock;
  // A seek's ranged fetch of a movie's part: "first-last", and the most it keeps.
  std::string rangeWanted;
  size_t partLimit = 0;

  // Where this request's transfers go (libcurl when none is named); its
  // fills take the same.
  Upstream* upstream = nullptr;
  // The running transfer, owned by RunTransfer; set only while it runs.
  Transfer* transfer = nullptr;
  // Where the body goes besides the client: the .dat, written on a thread of
  // its own; none while the request only streams.
  std::unique_ptr<BodyWriter> bodyWriter;
  // Set on a fill's own record, and only there.
  std::optional<FillPart> fill;
  // This request's hold on the entry in the table of entries in use.
  EntryUse use;
  // The stored version this request reads, once it has opened one.
  EntryVersion version;
  // The body a seek's head was read from: its media must come from that file.
  platform::FileIdentity seekBody;

  CacheEntry() = default;
  CacheEntry(const CacheEntry&) = delete;
  CacheEntry& operator=(const CacheEntry&) = delete;
  // The files are flushed and closed before the entry is let go, so the
  // next request never sees a body still in our buffers.
  ~CacheEntry();

  // Reads the query (start, getHeaderParam) and names the entry's files.
  void Prepare();
  // The request's names, files and upstream, for a record of its own that
  // runs apart from it (a fill, a seek's probe).
  void TakeNamesOf(const CacheEntry& other);
  // Whether the entry may be replayed; opens its version (header block and
  // body together) and fills the stored fields and the resume.
  bool LoadState();
  // Takes the stored header block and opens the body under the entry's
  // lock (creating an empty body, when asked, beside a header block that has
  // none). False when there is no complete header block; a body without one
  // is discarded, since nobody can tell which version it is.
  bool OpenVersion(bool creating = false);
  // The end of the run of this request's version held at offset (offset
  // when none is).
  uint64_t HeldEnd(uint64_t offset) const;
  // Where the body's files and record are, and which version they hold.
  BodyFiles Files() const { return {datPath, rangesPath, version.Name()}; }
  void WriteInfoFile() { EntryFiles::WriteInfoFile(request.target); }
  // Replays the stored header block and body to the client (entry_replay.cpp).
  bool ServeFromCache();
  // Sends the body of this request's version from bodySent up to `end`. False
  // when the client has gone.
  bool SendBody(uint64_t end);
  // Stores a header block got from a probe. A body stored beside it stays
  // only when the block names the same version; otherwise it is removed
  // first, so no body is ever paired with another version's header.
  void StoreProbedHead(const std::string& block);
  // The client has closed its end, seen by a failed send or while waiting
  // for bytes: the info file says so in the same line either way.
  void NoteClientGone();
  // Ends caching for this request: closes and deletes the .dat and .head
  // (when the request may write them), so the entry is not valid any more;
  // readers keep what they have open. The first stop writes one line with
  // its reason (a file and its errno text).
  void StopCaching(const std::string& reason);
  // Deletes the .dat and .head under the entry's lock.
  void InvalidateLocked();
  // Whether the stored header block names this version (read now; the
  // caller holds the entry's lock).
  bool StoredHeadNames(const VersionName& version) const;
  // The same for a version found replaced upstream, while the stored header
  // block still names it: another request may have stored the new version
  // meanwhile, and its files stay. True when the files went.
  bool DropVersion(const VersionName& stale);
  void ReleaseBuffers();
  void Close();
  void SendNoInternet();
  // The reply to a request whose entry could not be read (openError says
  // why): the files stay for the requests that can read them.
  void SendUnavailable();
};

}  // namespace proxy
