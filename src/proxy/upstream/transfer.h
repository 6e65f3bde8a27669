#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "proxy/entry/entry_version.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

// What a ranged answer must be to count: the part asked for, of the
// version held.
struct PartWanted {
  uint64_t from = 0;
  uint64_t end = 0;  // one past the last byte asked for; the version's length when 0
  VersionName version;
};

// A ranged transfer (a resume, a range of a movie) must be answered with
// the part asked for: what is asked, and what the answer brought so far.
struct PartCheck {
  bool pending = false;   // set while the answer has not been checked yet
  bool refused = false;
  PartWanted wanted;
  std::string head;       // the ranged answer's header block, as it arrives
  std::string refusal;    // why its answer was refused
  uint64_t received = 0;  // body bytes of the part taken so far
};

// One upstream transfer while it runs: what its sinks keep between calls
// and what they learn of the response. RunTransfer owns it for the length
// of the transfer and the entry points to it meanwhile (CacheEntry::transfer);
// only then do the sinks write the entry's files.
struct Transfer {
  explicit Transfer(TransferKind k) : kind(k) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const TransferKind kind;
  // The status of the response being received (0 before one arrived), as
  // the upstream that performs the transfer knows it.
  std::function<long()> responseStatus = [] { return 0L; };

  // Body bytes gathered into one block for one send and one write
  // (transfer_sinks.cpp), and when the first of them arrived.
  std::vector<char> gathered;
  std::chrono::steady_clock::time_point gatheredSince;
  bool firstBlockOut = false;  // the first block goes out smaller (transfer_sinks.cpp)
  // The header block of the response being received, gathered until its
  // blank line: only a final (non-1xx) response's complete block is stored
  // or forwarded, so that no reader ever gets a header block cut short.
  std::string pendingHead;
  bool interimResponse = false;
  // A ranged transfer's answer, checked before a byte of it is taken.
  PartCheck check;
  // When the transfer last looked whether the client is still there.
  std::chrono::steady_clock::time_point lastClientCheck;

  // Why a sink or the progress check ended the transfer (empty: they did
  // not); told in the transfer's failure line instead of libcurl's text.
  std::string stopReason;
  // The end needs no failure line: its client (a fill's last reader) went
  // away, or the cause has written its own line.
  bool stopQuiet = false;
};

}  // namespace proxy
