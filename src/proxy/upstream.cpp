#include "proxy/upstream.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/cache_entry.h"
#include "proxy/movie_head_cache.h"
#include "proxy/proxy_state.h"
#include "proxy/socket.h"
#include "proxy/transfer_sinks.h"

namespace {

// Where an option's value comes from for one transfer.
enum class From {
  Number, UpstreamUrl, CompanionUrl, HeaderBlock, Mp4Head, Entry, Memory, HeaderTee, BodyTee, ResumeOffset, Discard,
  RangeWanted, PartSink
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
const std::vector<Option>& OptionsOf(TransferKind kind) {
  static const std::vector<Option> kHeaderParamProbe = {
      {CURLOPT_URL, From::UpstreamUrl},         {CURLOPT_HEADER, From::Number, 1},
      {CURLOPT_NOBODY, From::Number, 1},        {CURLOPT_TIMEOUT, From::Number, 20},
      {CURLOPT_AUTOREFERER, From::Number, 1},   {CURLOPT_FOLLOWLOCATION, From::Number, 1},
      {CURLOPT_WRITEHEADER, From::HeaderBlock}, {CURLOPT_HEADERFUNCTION, From::Memory},
      {CURLOPT_WRITEFUNCTION, From::Discard}};
  static const std::vector<Option> kHeadProbe = {
      {CURLOPT_URL, From::UpstreamUrl},         {CURLOPT_HEADER, From::Number, 1},
      {CURLOPT_NOBODY, From::Number, 1},        {CURLOPT_WRITEHEADER, From::HeaderBlock},
      {CURLOPT_HEADERFUNCTION, From::Memory},   {CURLOPT_WRITEFUNCTION, From::Discard}};
  static const std::vector<Option> kCompanionHeaderFetch = {
      {CURLOPT_URL, From::CompanionUrl}, {CURLOPT_WRITEDATA, From::Mp4Head}, {CURLOPT_WRITEFUNCTION, From::Memory}};
  // The downloads read 1 MiB at a time instead of libcurl's 16 KiB: a
  // quarter less time for a large cold download, nothing else changes.
  static const std::vector<Option> kResumeDownload = {
      {CURLOPT_BUFFERSIZE, From::Number, 1 << 20},
      {CURLOPT_URL, From::UpstreamUrl},
      {CURLOPT_WRITEDATA, From::Entry},
      {CURLOPT_WRITEFUNCTION, From::BodyTee},
      {CURLOPT_RANGE, From::ResumeOffset},
      {CURLOPT_HTTP_TRANSFER_DECODING, From::Number, 1},
      {CURLOPT_HTTP_CONTENT_DECODING, From::Number, 1}};
  static const std::vector<Option> kFullDownload = {
      {CURLOPT_BUFFERSIZE, From::Number, 1 << 20},
      {CURLOPT_URL, From::UpstreamUrl},
      {CURLOPT_WRITEHEADER, From::Entry},
      {CURLOPT_HEADERFUNCTION, From::HeaderTee},
      {CURLOPT_WRITEDATA, From::Entry},
      {CURLOPT_WRITEFUNCTION, From::BodyTee},
      {CURLOPT_HTTP_TRANSFER_DECODING, From::Number, 0},
      {CURLOPT_HTTP_CONTENT_DECODING, From::Number, 0}};
  static const std::vector<Option> kFirstBytesProbe = {
      {CURLOPT_URL, From::UpstreamUrl},       {CURLOPT_WRITEHEADER, From::HeaderBlock},
      {CURLOPT_HEADERFUNCTION, From::Memory}, {CURLOPT_WRITEDATA, From::Entry},
      {CURLOPT_WRITEFUNCTION, From::PartSink}, {CURLOPT_RANGE, From::RangeWanted}};
  static const std::vector<Option> kRangeFetch = {
      {CURLOPT_URL, From::UpstreamUrl}, {CURLOPT_WRITEDATA, From::Entry},
      {CURLOPT_WRITEFUNCTION, From::PartSink}, {CURLOPT_RANGE, From::RangeWanted}};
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
    case From::UpstreamUrl: curl_easy_setopt(curl, o.option, entry.upstreamUrl.c_str()); break;
    case From::CompanionUrl: curl_easy_setopt(curl, o.option, companionUrl.c_str()); break;
    case From::HeaderBlock: curl_easy_setopt(curl, o.option, static_cast<void*>(&entry.headerBlock)); break;
    case From::Mp4Head: curl_easy_setopt(curl, o.option, static_cast<void*>(&entry.mp4Head)); break;
    case From::Entry: curl_easy_setopt(curl, o.option, static_cast<void*>(&entry)); break;
    case From::Memory: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(MemorySink)); break;
    case From::HeaderTee: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(HeaderTeeSink)); break;
    case From::BodyTee: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(BodyTeeSink)); break;
    case From::Discard: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(DiscardSink)); break;
    case From::PartSink: curl_easy_setopt(curl, o.option, static_cast<CurlWrite>(PartSink)); break;
    case From::RangeWanted: curl_easy_setopt(curl, o.option, entry.rangeWanted.c_str()); break;
    case From::ResumeOffset:
      // "offset-" as a range, also from 0: libcurl's resume option sends no
      // range from 0, and only a ranged answer says which version it is.
      curl_easy_setopt(curl, o.option, resumeRange.c_str());
      break;
  }
}

// A reader stalled this long ends the transfer; the check for a client that
// went away while nothing arrives from the upstream runs about this often.
constexpr std::chrono::seconds kUpstreamStall{60};
constexpr std::chrono::milliseconds kClientCheck{500};

int ClientGoneCheck(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& entry = *static_cast<CacheEntry*>(data);
  // Body bytes gathered before the upstream paused go out now.
  if (!FlushBodyTee(entry, true)) return 1;
  if (!entry.client && entry.movieHeadNextTry != UINT64_MAX && entry.use.Progress().bodyOnDisk >= entry.movieHeadNextTry)
    PrepareMovieHeadEarly(entry.datPath, entry.headPath, &entry.movieHeadNextTry);
  const auto now = std::chrono::steady_clock::now();
  if (now - entry.lastClientCheck < kClientCheck) return 0;
  entry.lastClientCheck = now;
  // A fill serves no client of its own: it ends when no reader is left.
  if (!entry.client) return entry.use.OthersUsing() ? 0 : 1;
  return entry.client->PeerClosed() ? 1 : 0;
}

}  // namespace

void InitUpstreamLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransferOutcome RunTransfer(CacheEntry& entry, TransferKind kind) {
  InitUpstreamLibrary();
  TransferOutcome outcome;
  CURL* curl = curl_easy_init();
  if (!curl) return outcome;
  entry.transfer = curl;
  const std::string companionUrl = entry.baseTarget + ".header";
  const std::string resumeRange = std::to_string(entry.resumeOffset) + "-";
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
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ClientGoneCheck);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&entry));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // The process ignores SIGPIPE from its start: libcurl need not set and
  // restore the handler around each of its steps (two system calls a step,
  // hundreds in a large download).
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  // A resume continues only the resource it started: the upstream sends the
  // whole (changed) resource instead of the range when the date differs.
  curl_slist* headers = nullptr;
  const bool ranged = kind == TransferKind::ResumeDownload || kind == TransferKind::RangeFetch;
  entry.partialAnswerPending = ranged;
  entry.resumeRefused = false;
  if (ranged && !entry.lastModifiedText.empty()) {
    headers = curl_slist_append(nullptr, ("If-Range: " + entry.lastModifiedText).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  outcome.code = curl_easy_perform(curl);
  if (!FlushBodyTee(entry, false) && outcome.code == CURLE_OK) outcome.code = CURLE_WRITE_ERROR;
  // A first-bytes probe ends its transfer itself once it has them.
  if (kind == TransferKind::FirstBytesProbe && outcome.code == CURLE_WRITE_ERROR && entry.mp4Head.size() >= kFirstBytes)
    outcome.code = CURLE_OK;
  BodyWriter::KeepBlock(std::move(entry.gathered));
  entry.gathered = {};
  outcome.statusKnown = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status) == CURLE_OK;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  entry.transfer = nullptr;
  if (ranged)
    outcome.refused = entry.resumeRefused || outcome.code == CURLE_RANGE_ERROR ||
                      (outcome.statusKnown && outcome.status != 206 && outcome.status != 0);
  return outcome;
}
