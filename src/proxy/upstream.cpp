#include "proxy/upstream.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/cache_entry.h"
#include "proxy/proxy_state.h"
#include "proxy/socket.h"

namespace {

// Where an option's value comes from for one transfer.
enum class From { Number, UpstreamUrl, CompanionUrl, HeaderBlock, Mp4Head, Entry, Memory, HeaderTee, BodyTee, ResumeOffset };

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
      {CURLOPT_WRITEHEADER, From::HeaderBlock}, {CURLOPT_HEADERFUNCTION, From::Memory}};
  static const std::vector<Option> kHeadProbe = {
      {CURLOPT_URL, From::UpstreamUrl},         {CURLOPT_HEADER, From::Number, 1},
      {CURLOPT_NOBODY, From::Number, 1},        {CURLOPT_WRITEHEADER, From::HeaderBlock},
      {CURLOPT_HEADERFUNCTION, From::Memory}};
  static const std::vector<Option> kCompanionHeaderFetch = {
      {CURLOPT_URL, From::CompanionUrl}, {CURLOPT_WRITEDATA, From::Mp4Head}, {CURLOPT_WRITEFUNCTION, From::Memory}};
  // The downloads read 1 MiB at a time instead of libcurl's 16 KiB: a
  // quarter less time for a large cold download, nothing else changes.
  static const std::vector<Option> kResumeDownload = {
      {CURLOPT_BUFFERSIZE, From::Number, 1 << 20},
      {CURLOPT_URL, From::UpstreamUrl},
      {CURLOPT_WRITEDATA, From::Entry},
      {CURLOPT_WRITEFUNCTION, From::BodyTee},
      {CURLOPT_RESUME_FROM_LARGE, From::ResumeOffset},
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
  switch (kind) {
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

void SetOption(CURL* curl, const Option& o, CacheEntry& entry, const std::string& companionUrl) {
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
    case From::ResumeOffset:
      curl_easy_setopt(curl, o.option, static_cast<curl_off_t>(entry.resumeOffset));
      break;
  }
}

// Both tee sinks: the bytes to the client and, while a transfer runs, to the
// file. A file that cannot be written ends caching, never the client's
// stream; only a client that has gone ends the transfer.
size_t TeeSink(char* bytes, size_t n, CacheEntry& entry, FilePtr& file, bool header) {
  if (file && entry.transfer && !entry.passThrough) {
    bool stored = std::fwrite(bytes, 1, n, file.get()) == n;
    // The header block complete on disk: a download killed after this
    // point leaves an entry the next request can resume.
    if (stored && header && n == 2 && bytes[0] == '\r' && bytes[1] == '\n') stored = std::fflush(file.get()) == 0;
    if (!stored) entry.StopCaching();
  } else if (!file && entry.transfer && !entry.passThrough && !entry.cachingStopped && header) {
    entry.StopCaching();  // no .head could be made: the body must not be kept either
  }
  int error = entry.client ? entry.client->WriteRaw(bytes, n) : 0;
  if (error != 0) {
    entry.AppendInfo("- SOCKET ERROR %d \n", error);
    if (platform::IsClientGoneError(error)) return 0;  // the client is gone: end the transfer
  }
  return n;
}

// A resume must continue the body it was asked to continue: anything but a
// 206 (the whole resource, because the upstream ignores ranges or because
// it changed since, or an error page) ends the transfer before a byte of it
// reaches the client or the cache.
bool PartialAnswerAccepted(CacheEntry& entry) {
  if (!entry.partialAnswerPending) return true;
  long status = 0;
  curl_easy_getinfo(static_cast<CURL*>(entry.transfer), CURLINFO_RESPONSE_CODE, &status);
  if (status != 206) return false;
  entry.partialAnswerPending = false;
  return true;
}

// A reader stalled this long ends the transfer; the check for a client that
// went away while nothing arrives from the upstream runs about this often.
constexpr std::chrono::seconds kUpstreamStall{60};
constexpr std::chrono::milliseconds kClientCheck{500};

int ClientGoneCheck(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& entry = *static_cast<CacheEntry*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (now - entry.lastClientCheck < kClientCheck) return 0;
  entry.lastClientCheck = now;
  return entry.client && entry.client->PeerClosed() ? 1 : 0;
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
  if (UpstreamProxyEnabled) curl_easy_setopt(curl, CURLOPT_PROXY, UpstreamProxy.c_str());
  for (const Option& o : OptionsOf(kind)) SetOption(curl, o, entry, companionUrl);

  // An upstream that sends nothing for a minute ends the transfer, and so
  // does a client that has gone while the upstream is silent.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, SecondsOf(platform::Scaled(kUpstreamStall)));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ClientGoneCheck);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&entry));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  // A resume continues only the resource it started: the upstream sends the
  // whole (changed) resource instead of the range when the date differs.
  curl_slist* headers = nullptr;
  entry.partialAnswerPending = kind == TransferKind::ResumeDownload;
  entry.resumeRefused = false;
  if (kind == TransferKind::ResumeDownload && !entry.lastModifiedText.empty()) {
    headers = curl_slist_append(nullptr, ("If-Range: " + entry.lastModifiedText).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  outcome.code = curl_easy_perform(curl);
  outcome.statusKnown = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status) == CURLE_OK;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  entry.transfer = nullptr;
  if (kind == TransferKind::ResumeDownload)
    outcome.refused = entry.resumeRefused || outcome.code == CURLE_RANGE_ERROR ||
                      (outcome.statusKnown && outcome.status != 206 && outcome.status != 0);
  return outcome;
}

size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer) {
  size_t n = size * count;
  auto& text = *static_cast<std::string*>(buffer);
  if (text.size() + n > kMaxMemoryTransfer) return 0;
  try {
    text.append(bytes, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// No exception may cross libcurl: a sink that fails ends its transfer.
size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry) try {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  return TeeSink(bytes, size * count, e, e.headFile, true);
} catch (...) {
  return 0;
}

size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry) try {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  if (!PartialAnswerAccepted(e)) {
    e.resumeRefused = true;
    return 0;
  }
  return TeeSink(bytes, size * count, e, e.datFile, false);
} catch (...) {
  return 0;
}

bool FindHeaderValue(std::string_view block, const std::string& name, std::string* value, size_t* position,
                     size_t* length) {
  size_t nul = block.find('\0');
  if (nul != std::string_view::npos) block = block.substr(0, nul);
  if (block.size() < 3) return false;
  size_t line = 0, colon = 0;
  const size_t end = block.size() - 2;
  for (size_t i = 0; i < end; ++i) {
    if (block[i] == '\n') {
      if (line != 0 && colon > line && block.substr(line + 1, colon - line - 1) == name) {
        // "Name: value\r\n": the value starts after ": " and stops before the CR.
        size_t start = std::min(colon + 2, i);
        size_t stop = i > colon + 2 ? i - 1 : start;
        if (stop < start) stop = start;
        if (value) *value = std::string(block.substr(start, stop - start));
        if (position) *position = start;
        if (length) *length = stop - start;
        return true;
      }
      line = i;
    } else if (block[i] == ':') {
      colon = i;
      while (i < end && block[i] != '\r') ++i;
    }
  }
  return false;
}

int64_t ParseHttpDate(const std::string& text) { return static_cast<int64_t>(curl_getdate(text.c_str(), nullptr)); }
