#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "proxy/upstream.h"

namespace proxy {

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
  // The header block of the response being received, gathered until its
  // blank line: only a final (non-1xx) response's complete block is stored
  // or forwarded, so that no reader ever gets a header block cut short.
  std::string pendingHead;
  bool interimResponse = false;
  // A resume download must be answered with the part asked for (206); set
  // while its answer has not been checked yet.
  bool partialAnswerPending = false;
  bool resumeRefused = false;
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
