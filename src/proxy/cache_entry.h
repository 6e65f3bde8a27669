#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proxy/body_writer.h"

#include "proxy/entry_files.h"
#include "proxy/entry_table.h"
#include "proxy/entry_version.h"

class Socket;

// One request's view of its cache entry: the entry's files (EntryFiles),
// what the request asked for, and what it decided on the way.
struct CacheEntry : EntryFiles {
  std::string target;       // request target without its leading "/"
  std::string upstreamUrl;  // "http://" + target as received
  std::string baseTarget;   // target up to its "?", when it has a query
  Socket* client = nullptr;  // not owned

  bool seekRequested = false;
  bool nameFromBase = false;
  bool headerParamRequested = false;
  std::string headerParamName;
  double startSeconds = -1.0;

  bool resumePending = false;
  uint64_t resumeOffset = 0;
  uint64_t mp4Offset = 0;  // where a seek's cached media starts in the .dat; 0 none
  std::string mp4Head;
  std::string headerBlock;

  // The running upstream transfer and what its sinks need to know.
  void* transfer = nullptr;
  // Where the body goes besides the client: the .dat, written on a thread of
  // its own; none while the request only streams.
  std::unique_ptr<BodyWriter> bodyWriter;
  // Body bytes gathered into one block for one send and one write
  // (transfer_sinks.cpp), and when the first of them arrived.
  std::vector<char> gathered;
  std::chrono::steady_clock::time_point gatheredSince;
  // Served straight from the upstream: the sinks write no cache file.
  bool passThrough = false;
  // The header block of the response being received, gathered until its
  // blank line: only a final (non-1xx) response's complete block is stored
  // or forwarded, so that no reader ever gets a header block cut short.
  std::string pendingHead;
  bool interimResponse = false;
  bool headForwarded = false;
  // A cache file could not be written: the entry's files are gone and the
  // rest of the transfer only streams to the client.
  bool cachingStopped = false;
  // A resume download must be answered with the part asked for (206); set
  // while its answer has not been checked yet.
  bool partialAnswerPending = false;
  bool resumeRefused = false;
  // A seek's ranged fetch of a movie's part: "first-last", and the most it keeps.
  std::string rangeWanted;
  size_t partLimit = 0;
  // A download fill parses a movie's head once it is on disk, tried again
  // as the file grows past this (UINT64_MAX: no more).
  uint64_t movieHeadNextTry = 64u << 10;
  // When the transfer last looked whether the client is still there.
  std::chrono::steady_clock::time_point lastClientCheck;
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
  // Whether the entry may be replayed; opens its version (header block and
  // body together) and fills the stored fields and the resume.
  bool LoadState();
  // Takes the stored header block and opens the body under the entry's
  // lock (creating an empty body, when asked, beside a header block that has
  // none). False when there is no complete header block; a body without one
  // is discarded, since nobody can tell which version it is.
  bool OpenVersion(bool creating = false);
  // A new entry: information file, fresh .head and .dat (under the entry's
  // lock, so no reader pairs an old header with a new body), the body writer.
  bool BeginNewFile();
  // The .dat continued from its end by this request's transfer; false when
  // the .dat there is not the file `body`.
  bool BeginAppend(const platform::FileIdentity& body);
  void WriteInfoFile() { EntryFiles::WriteInfoFile(target); }
  // Replays the stored header block and body to the client (entry_replay.cpp).
  bool ServeFromCache();
  // Sends the body of this request's version from bodySent up to `end`. False
  // when the client has gone.
  bool SendBody(uint64_t end);
  // Stores a header block got from a probe. A body stored beside it stays
  // only when the block names the same version; otherwise it is removed
  // first, so no body is ever paired with another version's header.
  void StoreProbedHead(const std::string& block);
  // Bytes of the body this request has sent to the client so far from the
  // .dat (a replay's end, where a follower goes on).
  uint64_t bodySent = 0;
  // A replay found the client gone: nothing more is sent or fetched for it.
  bool clientGone = false;
  // Ends caching for this request: closes and deletes the .dat and .head
  // (when the request may write them), so the entry is not valid any more;
  // readers keep what they have open.
  void StopCaching();
  // Deletes the .dat and .head under the entry's lock.
  void InvalidateLocked();
  void ReleaseBuffers();
  void Close();
  void SendNoInternet();
};
