// Running one transfer through the entry's upstream: what every transfer
// does around the upstream's part, whoever performs it, and the one line a
// failed transfer leaves.
#include "proxy/upstream/transfer.h"

#include <curl/curl.h>

#include <cstdio>

#include "core/logs.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/upstream/transfer_sinks.h"

namespace proxy {

namespace {

std::string KindName(TransferKind kind) {
  switch (kind) {
    case TransferKind::HeaderParamProbe: return "HeaderParamProbe";
    case TransferKind::HeadProbe: return "HeadProbe";
    case TransferKind::CompanionHeaderFetch: return "CompanionHeaderFetch";
    case TransferKind::ResumeDownload: return "ResumeDownload";
    case TransferKind::FullDownload: return "FullDownload";
    case TransferKind::FirstBytesProbe: return "FirstBytesProbe";
    case TransferKind::RangeFetch: return "RangeFetch";
    default: break;  // a kind added since is named by its number
  }
  return "transfer kind " + std::to_string(static_cast<int>(kind));
}

bool CollectsInMemory(TransferKind kind) {
  return kind == TransferKind::HeaderParamProbe || kind == TransferKind::HeadProbe ||
         kind == TransferKind::CompanionHeaderFetch;
}

void ReportFailure(const CacheEntry& entry, const Transfer& transfer, const TransferOutcome& outcome) {
  const std::string url =
      transfer.kind == TransferKind::CompanionHeaderFetch ? entry.request.baseTarget + ".header" : entry.request.upstreamUrl;
  const std::string refusal =
      transfer.check.refusal.empty() ? "status " + std::to_string(outcome.status) + " instead of 206" : transfer.check.refusal;
  if (outcome.refused && transfer.kind == TransferKind::RangeFetch) {
    LogFailure("[%s] RANGE REFUSED [%s] Range[%s]: %s\n", entry.hash.c_str(), url.c_str(), entry.rangeWanted.c_str(),
               refusal.c_str());
    return;
  }
  if (outcome.refused) {
    LogFailure("[%s] RESUME REFUSED [%s] Pos[%llu]: %s\n", entry.hash.c_str(), url.c_str(),
               static_cast<unsigned long long>(entry.reply.resumeOffset), refusal.c_str());
    return;
  }
  if (outcome.code == CURLE_OK || transfer.stopQuiet) return;
  std::string reason = transfer.stopReason.empty() ? outcome.error : transfer.stopReason;
  // The memory sink refuses only what is more than it may keep.
  if (transfer.stopReason.empty() && outcome.code == CURLE_WRITE_ERROR && CollectsInMemory(transfer.kind))
    reason = "response larger than the " + std::to_string(kMaxMemoryTransfer >> 20) + " MiB kept in memory";
  LogFailure("[%s] TRANSFER FAILED [%s] %s: %s (curl %d, status %ld)\n", entry.hash.c_str(), url.c_str(),
             KindName(transfer.kind).c_str(), reason.c_str(), outcome.code, outcome.status);
}

// The part a ranged transfer asks for: a resume from its offset to the
// version's end, a range of a movie as "first-last".
PartWanted PartAsked(const CacheEntry& entry, TransferKind kind) {
  PartWanted part;
  part.version = entry.reply.continued;
  if (kind == TransferKind::ResumeDownload) {
    part.from = entry.reply.resumeOffset;
    part.end = entry.reply.resumeEnd;
    return part;
  }
  unsigned long long first = 0, last = 0;
  if (std::sscanf(entry.rangeWanted.c_str(), "%llu-%llu", &first, &last) == 2 && last >= first) {
    part.from = first;
    part.end = last + 1;
  }
  return part;
}

// The entry points at the transfer only while it runs.
class Bound {
 public:
  Bound(CacheEntry& entry, Transfer& transfer) : entry_(entry) { entry_.transfer = &transfer; }
  ~Bound() { entry_.transfer = nullptr; }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

 private:
  CacheEntry& entry_;
};

}  // namespace

TransferOutcome RunTransfer(CacheEntry& entry, TransferKind kind) {
  Upstream& upstream = entry.upstream ? *entry.upstream : LibcurlUpstream();
  Transfer transfer(kind);
  const bool ranged = kind == TransferKind::ResumeDownload || kind == TransferKind::RangeFetch;
  transfer.check.pending = ranged;
  if (ranged) transfer.check.wanted = PartAsked(entry, kind);
  TransferOutcome outcome;
  {
    Bound bound(entry, transfer);
    outcome = upstream.Perform(entry, kind, transfer);
    if (!FlushBodyTee(entry, false) && outcome.code == CURLE_OK) {
      outcome.code = CURLE_WRITE_ERROR;
      outcome.error = curl_easy_strerror(CURLE_WRITE_ERROR);
    }
    BodyWriter::KeepBlock(std::move(transfer.gathered));
  }
  if (ranged)
    outcome.refused = transfer.check.refused || outcome.code == CURLE_RANGE_ERROR ||
                      (outcome.statusKnown && outcome.status != 206 && outcome.status != 0);
  ReportFailure(entry, transfer, outcome);
  return outcome;
}

}  // namespace proxy
