/*
 * Replays scripted responses through the proxy's own sinks, so a cache entry fills up without a
 * network. Perform records the request and picks its response under lock_, then lets the lock go
 * before it runs the callback and feeds the sinks, so transfers on several threads can overlap.
 * Header lines go first, then the body in pieces, and a sink that takes fewer bytes than offered
 * ends the transfer with a libcurl error code. Threads begun by StartFill stay in fills_ until
 * WaitForFills joins them.
 */
#include "fake_upstream.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "proxy/entry/cache_entry.h"
#include "proxy/upstream/transfer.h"
#include "proxy/upstream/transfer_sinks.h"

namespace testsupport {

void FakeUpstream::Script(TransferKind kind, ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(lock_);
  scripts_[kind].push_back(std::move(response));
}

std::vector<AskedTransfer> FakeUpstream::Asked() const {
  std::lock_guard<std::mutex> lock(lock_);
  return asked_;
}

size_t FakeUpstream::Count(TransferKind kind) const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<size_t>(
      std::count_if(asked_.begin(), asked_.end(), [&](const AskedTransfer& a) { return a.kind == kind; }));
}

// The threads are moved out under the lock but joined without it, because a fill that calls
// Perform needs lock_ and would otherwise never finish. A fill started after the swap waits in
// fills_ for the next call.
void FakeUpstream::WaitForFills() {
  std::vector<std::thread> fills;
  {
    std::lock_guard<std::mutex> lock(lock_);
    fills.swap(fills_);
  }
  for (auto& fill : fills) fill.join();
}

bool FakeUpstream::StartFill(std::function<void()> fill) {
  std::lock_guard<std::mutex> lock(lock_);
  fills_.emplace_back(std::move(fill));
  return true;
}

TransferOutcome FakeUpstream::Perform(CacheEntry& entry, TransferKind kind, Transfer& transfer) {
  ScriptedResponse r;
  {
    std::lock_guard<std::mutex> lock(lock_);
    const bool resume = kind == TransferKind::ResumeDownload;
    // Recorded ahead of the check for real_, so Asked and Count also cover transfers that are
    // passed on. Range start and validator are filled in for a resume alone.
    asked_.push_back({kind, kind == TransferKind::CompanionHeaderFetch ? entry.request.baseTarget + ".header" : entry.request.upstreamUrl,
                      resume ? entry.reply.resumeOffset : 0, resume ? entry.reply.continued.lastModified : ""});
    if (!real_) {
      auto& script = scripts_[kind];
      // The test is marked failed but goes on with a default response: status 200, no header
      // lines, no body.
      if (script.empty()) ADD_FAILURE() << "no response scripted for transfer kind " << static_cast<int>(kind);
      if (!script.empty()) {
        r = script.front();
        if (script.size() > 1) script.erase(script.begin());
      }
    }
  }
  if (real_) return real_->Perform(entry, kind, transfer);
  // Runs without lock_, so the callback may itself script responses or start other transfers on
  // this object.
  if (r.meanwhile) r.meanwhile();

  TransferOutcome out;
  auto failed = [&](int code) {
    out.code = code;
    out.error = curl_easy_strerror(static_cast<CURLcode>(code));
    return out;
  };
  // A scripted failure returns before any sink is called, leaving the entry's header and body as
  // they were.
  if (r.failCode != 0) {
    out.statusKnown = true;
    return failed(r.failCode);
  }
  // The status is captured by value because r ends with this call, while the transfer belongs to
  // the caller.
  transfer.responseStatus = [status = r.status] { return status; };
  out.code = CURLE_OK;
  out.statusKnown = true;
  out.status = r.status;

  // Header lines one call each, as libcurl hands them over.
  auto feedHead = [&](auto sink, void* data) {
    for (size_t start = 0; start < r.head.size();) {
      // A last line without a line feed is still handed over whole: for "ab\ncd" the ends are 3
      // and then, with find returning npos, min(npos, 4) + 1 = 5.
      size_t end = std::min(r.head.find('\n', start), r.head.size() - 1) + 1;
      std::string line = r.head.substr(start, end - start);
      if (sink(line.data(), 1, line.size(), data) != line.size()) return false;
      start = end;
    }
    return true;
  };
  std::string body = r.body;
  size_t cutAt = r.cutAt;
  switch (kind) {
    case TransferKind::HeaderParamProbe:
    case TransferKind::HeadProbe:
      // Probes return here, so a body scripted for them is never fed.
      if (!feedHead(proxy::MemorySink, &entry.headerBlock)) return failed(CURLE_WRITE_ERROR);
      return out;
    case TransferKind::CompanionHeaderFetch:
      if (proxy::MemorySink(body.data(), 1, body.size(), &entry.mp4Head) != body.size()) return failed(CURLE_WRITE_ERROR);
      return out;
    case TransferKind::FullDownload:
      if (!feedHead(proxy::HeaderTeeSink, &entry)) return failed(CURLE_WRITE_ERROR);
      break;
    case TransferKind::ResumeDownload: {
      // Clamped because substr throws when it starts past the end. With a body of 1000 bytes and
      // an offset of 400, the made-up header says Content-Length 600 and bytes 400-999/1000.
      const size_t from = std::min<size_t>(entry.reply.resumeOffset, body.size());
      // Without a scripted header block, a 206 says the part it holds as an honest upstream would.
      std::string head = r.head;
      if (head.empty() && r.status == 206)
        head = HeadBlock(206, body.size() - from, "",
                         "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                             std::to_string(body.size()) + "\r\n");
      // feedHead reads r.head by reference, so the made-up block has to be stored there first.
      r.head = head;
      if (!feedHead(proxy::PartHeaderSink, &entry)) return failed(CURLE_WRITE_ERROR);
      if (r.status == 206) {
        body = body.substr(from);
        // cutAt counts from the start of the whole resource, so it is shifted to the part: 700
        // with a start of 400 leaves 300 bytes, and a cut before the start leaves none. npos must
        // stay npos, as it means no cut.
        cutAt = cutAt == std::string::npos ? cutAt : cutAt - std::min(cutAt, from);
      }
      break;
    }
    default:
      ADD_FAILURE() << "the fake does not know transfer kind " << static_cast<int>(kind);
      return failed(CURLE_UNSUPPORTED_PROTOCOL);
  }
  const size_t end = std::min(cutAt, body.size());
  // piece must be above zero, or the position would not advance. The entry is asked after each
  // piece whether to go on, so an abort comes after that piece was delivered.
  for (size_t at = 0; at < end;) {
    const size_t k = std::min(r.piece, end - at);
    if (BodyTeeSink(body.data() + at, 1, k, &entry) != k) return failed(CURLE_WRITE_ERROR);
    if (!TransferGoesOn(entry)) return failed(CURLE_ABORTED_BY_CALLBACK);
    at += k;
  }
  if (end < body.size()) return failed(CURLE_PARTIAL_FILE);
  return out;
}

// Lines in more must bring their own CRLF, since just the closing blank line is added after them.
std::string HeadBlock(long status, size_t length, const std::string& lastModified, const std::string& more) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 206 ? " Partial Content" : " OK") + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!lastModified.empty()) head += "Last-Modified: " + lastModified + "\r\n";
  return head + more + "\r\n";
}

}  // namespace testsupport
