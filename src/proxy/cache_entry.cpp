#include "proxy/cache_entry.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/key_values.h"
#include "proxy/http_header.h"

void CacheEntry::Prepare() {
  size_t question = target.find('?');
  if (question != std::string::npos) {
    baseTarget = target.substr(0, question);
    std::map<std::string, std::string> query;
    int segments = SplitKeyValues(target.substr(question + 1), query, "&");
    auto start = query.find("start");
    auto param = query.find("getHeaderParam");
    if ((segments == 1 || segments == 2) && start != query.end()) {
      startSeconds = std::strtod(start->second.c_str(), nullptr);
      std::printf(" found start %2.2f \n", startSeconds);
      target = baseTarget;
      seekRequested = true;
      nameFromBase = true;
    } else if (param != query.end()) {
      headerParamRequested = true;
      headerParamName = param->second;
    }
  }
  Name(nameFromBase ? baseTarget : target);
}

bool CacheEntry::LoadState() {
  storedHead.clear();
  storedHeadLength = 0;
  if (use.RecallStored(&storedHead, &datLength)) {
    storedHeadLength = storedHead.size();
  } else {
    const uint64_t generation = use.Progress().generation;
    datLength = FileLength(datPath);  // 0 also when there is no .dat
    if (datLength == 0) return false;
    if (!LoadHead()) return false;
    use.RememberStored(storedHead, datLength, generation);
  }

  resumePending = false;
  std::string value;
  if (FindHeaderValue(storedHead, "Content-Length", &value)) expectedLength = std::strtoull(value.c_str(), nullptr, 10);
  if (expectedLength < datLength) return false;  // longer than announced
  if (expectedLength > datLength) {
    resumePending = true;
    resumeOffset = datLength;
  }

  // An error page is never replayed as the resource, however it is dated.
  bool valid = IsSuccessStatus(FinalStatus(storedHead));
  if (FindHeaderValue(storedHead, "Last-Modified", &lastModifiedText))
    lastModified = ParseHttpDate(lastModifiedText);
  else
    valid = false;
  if (FindHeaderValue(storedHead, "Expires", &expiresText)) expiresIn = ParseHttpDate(expiresText) - EntryClockNow();
  return valid;
}

bool CacheEntry::BeginNewFile() {
  platform::CacheFile dat;
  const bool opened = EntryFiles::BeginNewFile(target, &dat);
  if (dat) bodyWriter = std::make_unique<BodyWriter>(std::move(dat), 0, [this](uint64_t n) { use.BodyWritten(n); });
  return opened;
}

bool CacheEntry::BeginAppend() {
  platform::CacheFile dat = platform::CacheFile::OpenAppend(datPath);
  if (!dat) return false;
  const uint64_t start = dat.Size();
  bodyWriter = std::make_unique<BodyWriter>(std::move(dat), start, [this](uint64_t n) { use.BodyWritten(n); });
  return true;
}

void CacheEntry::StopCaching() {
  cachingStopped = true;
  if (bodyWriter) bodyWriter->Finish();
  bodyWriter.reset();
  headFile.Close();
  if (use.IsWriter()) Invalidate();
}

CacheEntry::~CacheEntry() {
  Close();
  use.Release();
}

void CacheEntry::ReleaseBuffers() {
  storedHead.clear();
  storedHead.shrink_to_fit();
  storedHeadLength = 0;
  headerBlock.clear();
  headerBlock.shrink_to_fit();
}

void CacheEntry::Close() {
  ReleaseBuffers();
  // The body is on disk before the entry is let go: the next request never
  // misses bytes still in the ring.
  if (bodyWriter && !bodyWriter->Finish()) StopCaching();
  bodyWriter.reset();
  headFile.Close();
  FlushInfo();
}

