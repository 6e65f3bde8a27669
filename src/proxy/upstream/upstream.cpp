#include "proxy/upstream/upstream.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/logs.h"
#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/state/proxy_state.h"
#include "proxy/upstream/transfer.h"
#include "proxy/upstream/transfer_sinks.h"

namespace proxy {

namespace {

// Where an option's value comes from for one transfer.
enum class From {
  Number, UpstreamUrl, CompanionUrl, HeaderBlock, Mp4Head, Entry, Memory, HeaderTee, BodyTee, ResumeOffset, Discard,
  RangeWanted, PartSink, PartHeader
};

// The probes' header lines, which libcurl also hands to the write callback
// when asked to include them in the body: its default would print them on
// standard output.
size_t DiscardSink(char*, size_t size, size_t count, void*) { return size * count; }

struct Option {
  CURLoption option;
  From from;
  long number = 0;
};

// The options of each kind, in the order they are set. Nothing else is set:
// no timeouts but the header-parameter probe's, no redirects but its, no
// accepted encodings, the library's default request headers.
const std::vector<Option> kHeaderParamProbe = {
    {CURLOPT_URL, From::UpstreamUrl},         {CURLOPT_HEADER, From::Number, 1},
    {CURLOPT_NOBODY, From::Number, 1},        {CURLOPT_TIMEOUT, From::Number, 20},
    {CURLOPT_AUTOREFERER, From::Number, 1},   {CURLOPT_FOLLOWLOCATION, From::Number, 1},
    {CURLOPT_WRITEHEADER, From::HeaderBlock}, {CURLOPT_HEADERFUNCTION, From::Memory},
    {CURLOPT_WRITEFUNCTION, From::Discard}};
const std::vector<Option> kHeadProbe = {
    {CURLOPT_URL, From::UpstreamUrl},         {CURLOPT_HEADER, From::Number, 1},
    {CURLOPT_NOBODY, From::Number, 1},        {CURLOPT_WRITEHEADER, From::HeaderBlock},
    {CURLOPT_HEADERFUNCTION, From::Memory},   {CURLOPT_WRITEFUNCTION, From::Discard}};
const std::vector<Option> kCompanionHeaderFetch = {
    {CURLOPT_URL, From::CompanionUrl}, {CURLOPT_WRITEDATA, From::Mp4Head}, {CURLOPT_WRITEFUNCTION, From::Memory}};
// The downloads read 1 MiB at a time instead of libcurl's 16 KiB: a
// quarter less time for a large cold download, nothing else changes.
const std::vector<Option> kResumeDownload = {
    {CURLOPT_BUFFERSIZE, From::Number, 1 << 20},
    {CURLOPT_URL, From::UpstreamUrl},
    {CURLOPT_WRITEDATA, From::Entry},
    {CURLOPT_WRITEFUNCTION, From::BodyTee},
    {CURLOPT_WRITEHEADER, From::Entry},
    {CURLOPT_HEADERFUNCTION, From::PartHeader},
    {CURLOPT_RANGE, From::ResumeOffset},
    {CURLOPT_HTTP_TRANSFER_DECODING, From::Number, 1},
    {CURLOPT_HTTP_CONTENT_DECODING, From::Number, 1}};
const std::vector<Option> kFullDownload = {
    {CURLOPT_BUFFERSIZE, From::Number, 1 << 20},
    {CURLOPT_URL, From::UpstreamUrl},
    {CURLOPT_WRITEHEADER, From::Entry},
    {CURLOPT_HEADERFUNCTION, From::HeaderTee},
    {CURLOPT_WRITEDATA, From::Entry},
    {CURLOPT_WRITEFUNCTION, From::BodyTee},
    {CURLOPT_HTTP_TRANSFER_DECODING, From::Number, 0},
    {CURLOPT_HTTP_CONTENT_DECODING, From::Number, 0}};
const std::vector<Option> kFirstBytesProbe = {
    {CURLOPT_URL, From::UpstreamUrl},       {CURLOPT_WRITEHEADER, From::HeaderBlock},
    {CURLOPT_HEADERFUNCTION, From::Memory}, {CURLOPT_WRITEDATA, From::Entry},
    {CURLOPT_WRITEFUNCTION, From::PartSink}, {CURLOPT_RANGE, From::RangeWanted}};
// A range may be a movie's moov of megabytes, which a seek waits for
// whole: read as the downloads read, a third less CPU than 16 KiB at a
// time (a 6 MB moov over loopback, about 4.5 ms against 3).
const std::vector<Option> kRangeFetch = {
    {CURLOPT_BUFFERSIZE, From::Number, 1 << 20},
    {CURLOPT_URL, From::UpstreamUrl},        {CURLOPT_WRITEDATA, From::Entry},
    {CURLOPT_WRITEFUNCTION, From::PartSink}, {CURLOPT_WRITEHEADER, From::Entry},
    {CURLOPT_HEADERFUNCTION, From::PartHeader}, {CURLOPT_RANGE, From::RangeWanted}};

const std::vector<Option>& OptionsOf(TransferKind kind) {
  switch (kind) {
    case TransferKind::FirstBytesProbe: return kFirstBytesProbe;
    case TransferKind::RangeFetch: return kRangeFetch;
    case TransferKind::HeaderParamProbe: return kHeaderParamProbe;
    case TransferKind::HeadProbe: return kHeadProbe;
    case TransferKind::CompanionHeaderFetch: return kCompanionHeaderFetch;
    case TransferKind::ResumeDownload: return kResumeDownload;
    case TransferKind::FullDownload: break;
  }
  return kFullDownload;
}

long SecondsOf(std::chrono::milliseconds d) { return std::max(1L, static_cast<long>((d.count() + 999) / 1000)); }

using CurlWrite = size_t (*)(char*, size_t, size_t, void*);

void SetOption(CURL* curl, const Option& o, CacheEntry& entry, const std::string& companionUrl,
               const std::string& resumeRange) {
  switch (o.from) {
    case From::Number: curl_easy_setopt(curl, o.option, o.number); break;
    case From::UpstreamUrl: curl_easy_setopt(curl, o.option, entry.request.upstreamUrl.c_str()); break;
    case From::CompanionUrl: curl_easy_setopt(curl, o.option, companionUrl.c_str()); break;
    case From::HeaderBlock: curl_easy_setopt(curl, o.option, static_cast<void*>(&entry.headerBlock)); break;
    case From::Mp4Head: curl_easy_setopt(curl, o.option, static_cast<void*>(&entry.mp4Head)); break;
    case From::Entry: curl_easy_setopt(curl, o.option, static_cast<void*>(&entry)); break;
    case From::Memory: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(MemorySink)); break;
    case From::HeaderTee: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(HeaderTeeSink)); break;
    case From::BodyTee: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(BodyTeeSink)); break;
    case From::Discard: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(DiscardSink)); break;
    case From::PartSink: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(PartSink)); break;
    case From::PartHeader: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(PartHeaderSink)); break;
    case From::RangeWanted: curl_easy_setopt(curl, o.option, entry.rangeWanted.c_str()); break;
    case From::ResumeOffset:
      // "offset-" as a range, also from 0: libcurl's resume option sends no
      // range from 0, and only a ranged answer says which version it is.
      curl_easy_setopt(curl, o.option, resumeRange.c_str());
      break;
  }
}

// An upstream that sends nothing this long ends the transfer.
constexpr std::chrono::seconds kUpstreamStall{60};

// libcurl calls it while the transfer runs, also while nothing arrives: the
// client that went away meanwhile ends it (transfer_sinks.cpp).
int ProgressCheck(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return TransferGoesOn(*static_cast<CacheEntry*>(data)) ? 0 : 1;
}

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class CurlUpstream final : public Upstream {
 public:
  TransferOutcome Perform(CacheEntry& entry, TransferKind kind, Transfer& transfer) override;
  bool StartFill(std::function<void()> fill) override;
};

// Every option of one transfer of the kind (libcurl copies the strings);
// the If-Range list, when one is sent, must live as long as the transfer.
std::unique_ptr<curl_slist, ListFree> SetTransferOptions(CURL* curl, CacheEntry& entry, TransferKind kind) {
  const std::string companionUrl = entry.request.baseTarget + ".header";
  const std::string resumeRange = std::to_string(entry.reply.resumeOffset) + "-" +
                                  (entry.reply.resumeEnd != 0 ? std::to_string(entry.reply.resumeEnd - 1) : std::string());
  if (kind == TransferKind::FirstBytesProbe) entry.rangeWanted = "0-" + std::to_string(kFirstBytes - 1);
  // The first bytes are taken from whatever answer comes (its header says
  // which); a range must be the part asked for, of the version asked for.
  entry.partLimit = kind == TransferKind::FirstBytesProbe ? kFirstBytes : kMaxMemoryTransfer;
  if (UpstreamProxyEnabled) curl_easy_setopt(curl, CURLOPT_PROXY, UpstreamProxy.c_str());
  for (const Option& o : OptionsOf(kind)) SetOption(curl, o, entry, companionUrl, resumeRange);

  // An upstream that sends nothing for a minute ends the transfer, and so
  // does a client that has gone while the upstream is silent.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, SecondsOf(platform::Scaled(kUpstreamStall)));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCheck);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&entry));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // The process ignores SIGPIPE from its start: libcurl need not set and
  // restore the handler around each of its steps (two system calls a step,
  // hundreds in a large download).
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  // A resume continues only the resource it started: the upstream sends the
  // whole (changed) resource instead of the range when the date differs.
  std::unique_ptr<curl_slist, ListFree> headers;
  const bool ranged = kind == TransferKind::ResumeDownload || kind == TransferKind::RangeFetch;
  if (ranged && !entry.reply.continued.lastModified.empty()) {
    headers.reset(curl_slist_append(nullptr, ("If-Range: " + entry.reply.continued.lastModified).c_str()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  }
  return headers;
}

TransferOutcome CurlUpstream::Perform(CacheEntry& entry, TransferKind kind, Transfer& transfer) {
  InitUpstreamLibrary();
  TransferOutcome outcome;
  // Outlives the handle, which writes into it.
  char errorText[CURL_ERROR_SIZE] = "";
  std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) {
    outcome.code = CURLE_FAILED_INIT;
    outcome.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return outcome;
  }
  CURL* curl = handle.get();
  transfer.responseStatus = [curl] {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  };
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const std::unique_ptr<curl_slist, ListFree> headers = SetTransferOptions(curl, entry, kind);
  CURLcode code = curl_easy_perform(curl);
  // A first-bytes probe ends its transfer itself once it has them.
  if (kind == TransferKind::FirstBytesProbe && code == CURLE_WRITE_ERROR && entry.mp4Head.size() >= kFirstBytes)
    code = CURLE_OK;
  outcome.code = code;
  if (code != CURLE_OK) outcome.error = errorText[0] ? errorText : curl_easy_strerror(code);
  outcome.statusKnown = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status) == CURLE_OK;
  transfer.responseStatus = [status = outcome.status] { return status; };
  return outcome;
}

bool CurlUpstream::StartFill(std::function<void()> fill) {
  try {
    std::thread(std::move(fill)).detach();
  } catch (const std::system_error& e) {
    LogFailure("Fill not started: no thread (%s)\n", e.what());
    return false;
  }
  return true;
}

}  // namespace

void InitUpstreamLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Upstream& LibcurlUpstream() {
  static CurlUpstream upstream;
  return upstream;
}

}  // namespace proxy
