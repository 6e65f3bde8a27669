#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proxy/upstream/upstream.h"

namespace testsupport {

using proxy::CacheEntry;
using proxy::Transfer;
using proxy::TransferKind;
using proxy::TransferOutcome;
using proxy::Upstream;

// What the scripted upstream answers to one transfer.
struct ScriptedResponse {
  long status = 200;
  std::string head;  // the header block, status line to blank line
  // The whole resource; a 206 answers a resume with its part from the
  // range's start (under the Content-Range of that part unless head is
  // given), any other status with all of it (a refused range).
  std::string body;
  size_t piece = 100;  // body bytes per sink call
  size_t cutAt = std::string::npos;  // the connection breaks after this many body bytes
  int failCode = 0;  // a libcurl code: the transfer fails before any response
  std::function<void()> meanwhile = {};  // runs before the answer: what other requests do while it travels
};

// One transfer as the upstream saw it.
struct AskedTransfer {
  TransferKind kind;
  std::string url;
  uint64_t rangeFrom = 0;  // a resume's range start
  std::string ifRange;     // a resume's validator
};

// An upstream in place of libcurl for the delivery's unit tests: answers
// each transfer with the next response scripted for its kind (the last one
// repeats), feeding the sinks as libcurl would, and records what was asked.
// Fills run on threads that it joins, so none outlives a test. With PassTo,
// transfers go to a real upstream instead.
class FakeUpstream : public Upstream {
 public:
  ~FakeUpstream() override { WaitForFills(); }
  void Script(TransferKind kind, ScriptedResponse response);
  void PassTo(Upstream& real) { real_ = &real; }
  std::vector<AskedTransfer> Asked() const;
  size_t Count(TransferKind kind) const;
  void WaitForFills();

  TransferOutcome Perform(CacheEntry& entry, TransferKind kind, Transfer& transfer) override;
  bool StartFill(std::function<void()> fill) override;

 private:
  mutable std::mutex lock_;
  std::map<TransferKind, std::vector<ScriptedResponse>> scripts_;
  std::vector<AskedTransfer> asked_;
  std::vector<std::thread> fills_;
  Upstream* real_ = nullptr;
};

// A header block: the status line, Content-Length, Last-Modified (when
// given), any further lines, the blank line.
std::string HeadBlock(long status, size_t length, const std::string& lastModified, const std::string& more = "");

}  // namespace testsupport
