#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "proxy/entry/memory_limits.h"

namespace proxy {

struct CacheEntry;

// The seven kinds of upstream transfer; their libcurl options are a table in
// upstream.cpp.
enum class TransferKind {
  HeaderParamProbe, HeadProbe, CompanionHeaderFetch, ResumeDownload, FullDownload,
  // A seek's own ways to a movie's head: the response header with the
  // movie's first kFirstBytes (a ranged GET in place of the body-less probe),
  // and one range of the movie (CacheEntry::rangeWanted), both into mp4Head.
  FirstBytesProbe, RangeFetch
};

struct TransferOutcome {
  int code = -1;           // libcurl's result, 0 = success
  bool statusKnown = false;
  long status = 0;         // the last response's status
  // A resume answered with something else than the part asked for.
  bool refused = false;
  std::string error;       // libcurl's text for code (its error buffer when it wrote one)
};

// What a first-bytes probe asks for: the ftyp and the headers of the atoms
// up to the mdat's, and the whole head of most short moov-first movies.
constexpr size_t kFirstBytes = 64u << 10;

// Once, before any worker thread makes a transfer (libcurl's global set-up
// is not thread-safe).
void InitUpstreamLibrary();

// Runs one transfer of the kind for the entry through the entry's upstream
// (libcurl unless it names another). A failure writes one line with its
// reason (transfer.cpp); the caller decides what it means for the reply.
TransferOutcome RunTransfer(CacheEntry& entry, TransferKind kind);

struct Transfer;

// Where the proxy meets the upstream: libcurl in the program, a scripted
// upstream in the unit tests of the delivery.
class Upstream {
 public:
  virtual ~Upstream() = default;
  // Performs one transfer of the kind as its options in upstream.cpp say:
  // feeds the sinks the kind names (transfer_sinks.h), calls
  // TransferGoesOn between blocks, keeps transfer.responseStatus telling the
  // status of the response being received. Returns libcurl's result code,
  // the status and the error text.
  virtual TransferOutcome Perform(CacheEntry& entry, TransferKind kind, Transfer& transfer) = 0;
  // Runs a fill (entry_fill.cpp) apart from the request that starts it;
  // false when it cannot be started.
  virtual bool StartFill(std::function<void()> fill) = 0;
};

// The program's upstream: libcurl, through the upstream HTTP proxy when one
// is configured; fills on threads of their own.
Upstream& LibcurlUpstream();

}  // namespace proxy
