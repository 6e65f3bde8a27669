#include "proxy/movie_head_ranges.h"

#include <algorithm>

#include "proxy/buffer_pool.h"
#include "proxy/cache_entry.h"
#include "proxy/entry_files.h"
#include "proxy/upstream.h"

namespace proxy {

namespace {

void Complement(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
}

}  // namespace

bool FetchMovieRange(CacheEntry& entry, uint64_t from, uint64_t to, std::string* out, const char** reason,
                     size_t spare) {
  if (to <= from || to - from > kMaxMemoryTransfer) return (*reason = "the part of the movie a head needs is over 64 MiB"), false;
  std::string kept = std::move(entry.mp4Head);
  // A moov of megabytes arrives without being copied as it grows, into
  // memory a seek before used: fresh pages cost a fault each, more than the
  // transfer itself.
  if (to - from + spare >= kLargeBuffer) {
    entry.mp4Head = TakeBuffer(to - from + spare);
    entry.mp4Head.clear();
  } else {
    entry.mp4Head.clear();
    entry.mp4Head.reserve(to - from + spare);
  }
  entry.rangeWanted = std::to_string(from) + "-" + std::to_string(to - 1);
  const TransferOutcome fetch = RunTransfer(entry, TransferKind::RangeFetch);
  *out = std::move(entry.mp4Head);
  entry.mp4Head = std::move(kept);
  if (fetch.refused) return (*reason = "the upstream refuses ranges (no 206 to a ranged request)"), false;
  if (fetch.code != 0 || out->size() != to - from) return (*reason = "a ranged request of the movie's head failed"), false;
  return true;
}

bool FetchMovieHeadByRanges(CacheEntry& entry, std::string first, uint64_t length, RangedMovieHead* head,
                            const char** reason) {
  // The reason handed out stays valid on this thread until the next refusal here.
  thread_local std::string refusal;
  auto refuse = [&](const core::Why& why) {
    refusal = why.text();
    *reason = refusal.c_str();
    return false;
  };
  *head = RangedMovieHead{};
  if (length == 0) return (*reason = "no Content-Length: the movie's end is unknown"), false;
  if (first.size() < 16 && !FetchMovieRange(entry, 0, std::min<uint64_t>(kFirstBytes, length), &first, reason)) return false;
  const auto* plain = reinterpret_cast<const uint8_t*>(first.data());
  if (mp4::mp4_is_inverted(plain, first.size(), &head->inverted)) Complement(first);
  // The first bytes reach the mdat's header, or one more range does (a
  // moov-first head larger than the first bytes).
  mp4::Mp4FileLayout layout;
  for (int round = 0;; ++round) {
    plain = reinterpret_cast<const uint8_t*>(first.data());
    const core::Result<mp4::Mp4FirstBytes> scan = mp4::mp4_scan_first_bytes(plain, first.size());
    if (!scan) return refuse(scan.why());
    if (scan->more == 0) {
      layout = scan->layout;
      break;
    }
    if (round == 1 || scan->more > length)
      return refuse(core::Why::Of("the first bytes end before the mdat (%zu bytes, %llu would get further, the movie "
                                  "has %llu)",
                                  first.size(), static_cast<unsigned long long>(scan->more),
                                  static_cast<unsigned long long>(length)));
    std::string rest;
    if (!FetchMovieRange(entry, first.size(), scan->more, &rest, reason)) return false;
    if (head->inverted) Complement(rest);
    first += rest;
  }
  if (layout.ftyp_size > first.size() || (layout.moov_size != 0 && layout.moov_at + layout.moov_size > first.size()))
    return (*reason = "the ftyp or moov reaches past the first bytes"), false;
  if (layout.moov_size != 0) {  // moov first: all of it is in the first bytes now
    head->bytes = first.substr(0, layout.ftyp_size);
    head->bytes.append(first, layout.moov_at, layout.moov_size);
    head->layout = layout;
    if (head->inverted) Complement(first);
    head->start = std::move(first);
    return true;
  }
  // The moov after the mdat: in the tail from the mdat's end.
  if (layout.mdat_end >= length) return (*reason = "no moov: the mdat ends where the movie does"), false;
  std::string tail;
  if (!FetchMovieRange(entry, layout.mdat_end, length, &tail, reason, layout.ftyp_size)) return false;
  if (head->inverted) Complement(tail);
  const core::Result<mp4::Mp4FileLayout> found =
      mp4::mp4_find_moov_in(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), layout.mdat_end, layout);
  if (!found) {
    ReturnBuffer(std::move(tail));
    return refuse(found.why());
  }
  layout = *found;
  // The ftyp, then the moov, in the tail's own memory (it has room for the ftyp).
  const size_t moovInTail = layout.moov_at - layout.mdat_end;
  tail.resize(moovInTail + layout.moov_size);
  tail.replace(0, moovInTail, first, 0, layout.ftyp_size);
  head->bytes = std::move(tail);
  // The reply's mdat runs to the movie's end: the atoms after the mdat go
  // along as its last bytes, as in a seek of the cached movie.
  layout.mdat_end = length;
  head->layout = layout;
  return true;
}

}  // namespace proxy
