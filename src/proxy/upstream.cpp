#include "proxy/upstream.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/tcp.h"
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

// Both tee sinks: the bytes to the client and, while a transfer runs, to the file.
size_t TeeSink(char* bytes, size_t n, CacheEntry& entry, std::FILE* file, size_t takenWithoutFile) {
  size_t written = 0;
  if (file && entry.transfer) written = std::fwrite(bytes, 1, n, file);
  int error = entry.client ? entry.client->WriteRaw(bytes, n) : 0;
  if (error != 0) {
    entry.AppendInfo("- SOCKET ERROR %d \n", error);
    if (platform::IsClientGoneError(error)) return 0;  // the client is gone: end the transfer
  }
  if (entry.passThrough) return n;
  return file ? written : takenWithoutFile;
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
  outcome.code = curl_easy_perform(curl);
  outcome.statusKnown = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status) == CURLE_OK;
  curl_easy_cleanup(curl);
  entry.transfer = nullptr;
  return outcome;
}

size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer) {
  size_t n = size * count;
  try {
    static_cast<std::string*>(buffer)->append(bytes, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry) {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  return TeeSink(bytes, size * count, e, e.headFile.get(), 0);
}

size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry) {
  CacheEntry& e = *static_cast<CacheEntry*>(entry);
  return TeeSink(bytes, size * count, e, e.datFile.get(), size * count);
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
