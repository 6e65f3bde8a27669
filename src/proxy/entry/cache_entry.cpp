#include "proxy/entry/cache_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <filesystem>

#include "core/key_values.h"
#include "core/logs.h"
#include "platform/files.h"
#include "proxy/entry/http_header.h"
#include "proxy/entry/stored_heads.h"

namespace proxy {

void CacheEntry::Prepare() {
  size_t question = request.target.find('?');
  if (question != std::string::npos) {
    request.baseTarget = request.target.substr(0, question);
    std::map<std::string, std::string> query;
    int segments = SplitKeyValues(request.target.substr(question + 1), query, "&");
    auto start = query.find("start");
    auto param = query.find("getHeaderParam");
    if ((segments == 1 || segments == 2) && start != query.end()) {
      request.startSeconds = std::strtod(start->second.c_str(), nullptr);
      std::printf(" found start %2.2f \n", request.startSeconds);
      request.target = request.baseTarget;
      request.seekRequested = true;
      request.nameFromBase = true;
    } else if (param != query.end()) {
      request.headerParamRequested = true;
      request.headerParamName = param->second;
    }
  }
  Name(request.nameFromBase ? request.baseTarget : request.target);
}

void CacheEntry::NoteClientGone() {
  AppendInfo("- SOCKET CLOSED on sending cache [WSAECONNABORTED]\n");
  reply.clientGone = true;
}

void CacheEntry::TakeNamesOf(const CacheEntry& other) {
  request.target = other.request.target;
  request.upstreamUrl = other.request.upstreamUrl;
  request.baseTarget = other.request.baseTarget;
  hash = other.hash;
  datPath = other.datPath;
  infoPath = other.infoPath;
  headPath = other.headPath;
  rangesPath = other.rangesPath;
  upstream = other.upstream;
}

bool CacheEntry::LoadState() {
  storedHead.clear();
  storedHeadLength = 0;
  if (!OpenVersion()) return false;
  datLength = version.identity.size;
  if (datLength == 0) return false;
  storedHead = version.head;
  storedHeadLength = storedHead.size();

  reply.resumePending = false;
  expectedLength = version.length;  // its Content-Length, read when the version was opened
  if (expectedLength < datLength) return false;  // longer than announced
  if (expectedLength > 0 && !version.Whole()) {
    reply.resumePending = true;
    reply.resumeOffset = HeldEnd(0);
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

namespace {

// What opening a version found under the entry's lock.
struct VersionRead {
  uint64_t generation = 0;
  bool remembered = false;          // the block kept in memory was used
  platform::FileIdentity headRead;  // the .head read now (none when a kept block was used)
  StoredHead found = StoredHead::Missing;
  RangesRecord record = RangesRecord::None;
};

// The version's header block: kept in memory, kept by the stored heads, or
// read now. False when there is none to pair a body with.
bool ReadVersionHead(CacheEntry& e, const EntryUse::StoredView& stored, VersionRead& r) {
  r.generation = stored.generation;
  if (stored.headBeingWritten) return false;  // a new download's: not a version yet
  std::string why;
  if (stored.remembered) {
    e.version.head = *stored.remembered;
    r.remembered = true;
    r.found = StoredHead::Read;
  } else if (FindStoredHead(e.hash, e.headPath, &e.version.head)) {
    r.found = StoredHead::Read;
  } else {
    r.found = e.ReadStoredHead(&e.version.head, &why, &r.headRead);
  }
  if (r.found == StoredHead::Unreadable) {
    e.openError = why;  // the files stay as they are for the requests that can read them
    return false;
  }
  if (r.found == StoredHead::Damaged) {
    // A cut, overlong or garbage block names no version: nothing of the entry is used.
    LogFailure("[%s] HEAD DISCARDED [%s]: %s\n", e.hash.c_str(), e.headPath.c_str(), why.c_str());
    e.Invalidate();
    return false;
  }
  return true;
}

// The body beside the header block (made empty when creating), and which
// of its bytes it holds, read under the same lock.
void ReadVersionBody(CacheEntry& e, bool creating, VersionRead& r) {
  EntryVersion& v = e.version;
  const bool headless = r.found == StoredHead::Missing;
  if (headless && creating) return;
  v.body = creating ? platform::CacheFile::OpenReadCreating(e.datPath) : platform::CacheFile::OpenRead(e.datPath);
  if (!v.body && !IsAbsence(errno)) e.openError = FileError(e.datPath, errno);
  if (v.body && headless) {
    // A body whose header block is gone: which version it holds is lost.
    LogCache("[%s] BODY WITHOUT HEAD discarded\n", e.hash.c_str());
    e.RemoveBody();
    return;
  }
  if (!v.body || !v.body.Identify(&v.identity)) return;
  std::string unheld;
  r.record = ReadRangesRecord(e.rangesPath, VersionName::Of(v.head), v.identity.size, &v.held, &unheld);
  if (r.record == RangesRecord::None) v.held = ByteRanges::Prefix(v.identity.size);
  if (r.record == RangesRecord::Unreadable) e.openError = unheld;
  if (r.record == RangesRecord::Bad) {
    // Where its holes are is not known: none of the body can be trusted.
    LogFailure("[%s] RANGES DISCARDED [%s]: %s\n", e.hash.c_str(), e.rangesPath.c_str(), unheld.c_str());
    e.RemoveBody();
  }
}

}  // namespace

bool CacheEntry::OpenVersion(bool creating) {
  version = EntryVersion{};
  openError.clear();
  VersionRead r;
  use.WithStoredHead([&](const EntryUse::StoredView& stored) {
    if (ReadVersionHead(*this, stored, r)) ReadVersionBody(*this, creating, r);
  });
  const RangesRecord record = r.record;
  const StoredHead found = r.found;
  if (record == RangesRecord::Bad) use.ForgetBody();
  if (!version.body || found != StoredHead::Read || record == RangesRecord::Bad || record == RangesRecord::Unreadable ||
      version.identity.inode == 0) {
    version = EntryVersion{};
    return false;
  }
  if (!r.remembered) use.RememberStored(version.head, r.generation, headPath, r.headRead);
  // Named as a ranges record and a seek's reply name it: by the final response.
  const VersionName name = VersionName::Of(version.head);
  version.validator = name.lastModified;
  version.tag = name.tag;
  version.length = name.length;
  version.held = use.ShareHeld(Files(), version.identity, version.held, record == RangesRecord::Read);
  return true;
}

uint64_t CacheEntry::HeldEnd(uint64_t offset) const {
  return use.joined() ? use.HeldEnd(version.identity, offset) : version.held.HeldEnd(offset);
}

void CacheEntry::StoreProbedHead(const std::string& block) {
  if (!use.TryWrite(WriteKind::Store)) return;  // another request is writing the entry
  bool removed = false;
  use.WithEntryLock([&] {
    std::string stored, why;
    const bool hasBody = FileExists(datPath);
    bool sameVersion = false;
    const StoredHead found = ReadStoredHead(&stored, &why);
    // Which version the body holds cannot be told now: both files stay.
    if (found == StoredHead::Unreadable) return;
    if (hasBody && found == StoredHead::Read) {
      auto named = [](const std::string& head, const char* name) {
        std::string value;
        return FindHeaderValue(head, name, &value) ? value : std::string("\n");  // absent differs from empty
      };
      sameVersion = !stored.empty() && named(stored, "Last-Modified") == named(block, "Last-Modified") &&
                    named(stored, "ETag") == named(block, "ETag") &&
                    named(stored, "Content-Length") == named(block, "Content-Length");
    }
    if (hasBody && !sameVersion) {
      RemoveBody();
      removed = true;
    }
    StoreHead(block);
  });
  if (removed) use.ForgetBody();
  use.EndWrite(true);
}

void CacheEntry::StopCaching(const std::string& reason) {
  if (!reply.cachingStopped) LogFailure("[%s] CACHING STOPPED [%s]: %s\n", hash.c_str(), request.upstreamUrl.c_str(), reason.c_str());
  reply.cachingStopped = true;
  if (bodyWriter) bodyWriter->Finish();
  bodyWriter.reset();
  headFile.Close();
  if (use.IsWriter()) {
    InvalidateLocked();
    use.CachingStopped();
  }
}

void CacheEntry::InvalidateLocked() {
  use.WithEntryLock([&] { Invalidate(); });
  use.ForgetBody();
}

bool CacheEntry::StoredHeadNames(const VersionName& version) const {
  std::string stored, why;
  return ReadStoredHead(&stored, &why) == StoredHead::Read && VersionName::Of(stored) == version;
}

bool CacheEntry::DropVersion(const VersionName& stale) {
  bool dropped = false;
  use.WithEntryLock([&] {
    if (!StoredHeadNames(stale)) return;
    Invalidate();
    dropped = true;
  });
  if (dropped) use.ForgetBody();
  return dropped;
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
  if (bodyWriter && !bodyWriter->Finish()) StopCaching(FileError(datPath, bodyWriter->Error()));
  bodyWriter.reset();
  headFile.Close();
  // Its bytes are on disk: what it did not write is free for another writer.
  if (fill && fill->claim.id != 0) use.EndClaim(fill->claim.id);
  if (fill) fill->claim = RangeClaim{};
  FlushInfo();
}

}  // namespace proxy
