#include "proxy/delivery/movie_head_ranges.h"

#include <algorithm>

#include "proxy/entry/buffer_pool.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/entry/entry_files.h"
#include "proxy/entry/movie_head_cache.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

core::Result<std::string> FetchMovieRange(CacheEntry& entry, uint64_t from, uint64_t to, size_t spare) {
  if (to <= from || to - from > kMaxMemoryTransfer)
    return core::Why::Of("the part of the movie a head needs is over 64 MiB (bytes %llu-%llu)",
                         static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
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
  std::string out = std::move(entry.mp4Head);
  entry.mp4Head = std::move(kept);
  if (fetch.refused)
    return core::Why::Of("the upstream refuses ranges (no 206 to a ranged request of bytes %s)", entry.rangeWanted.c_str());
  if (fetch.code != 0 || out.size() != to - from)
    return core::Why::Of("a ranged request of the movie's head failed (bytes %s: %zu came, %s)",
                         entry.rangeWanted.c_str(), out.size(), fetch.error.empty() ? "no error" : fetch.error.c_str());
  return out;
}

namespace {

// The first bytes, plain, reaching the mdat's header, one more range
// fetched when they do not (a moov-first head larger than the first
// bytes); where the atoms lie in them.
core::Result<mp4::Mp4FileLayout> ReachTheMdat(CacheEntry& entry, std::string& first, bool inverted, uint64_t length) {
  for (int round = 0;; ++round) {
    const auto* plain = reinterpret_cast<const uint8_t*>(first.data());
    const core::Result<mp4::Mp4FirstBytes> scan = mp4::mp4_scan_first_bytes(plain, first.size());
    if (!scan) return scan.why();
    if (scan->more == 0) return scan->layout;
    if (round == 1 || scan->more > length)
      return core::Why::Of("the first bytes end before the mdat (%zu bytes, %llu would get further, the movie "
                           "has %llu)",
                           first.size(), static_cast<unsigned long long>(scan->more),
                           static_cast<unsigned long long>(length));
    core::Result<std::string> rest = FetchMovieRange(entry, first.size(), scan->more);
    if (!rest) return rest.why();
    if (inverted) Complement(*rest);
    first += *rest;
  }
}

// The moov after the mdat, from the tail that runs from the mdat's end to
// the movie's: the ftyp, then the moov, in the tail's own memory (it has
// room for the ftyp).
core::Result<RangedMovieHead> MoovFromTheTail(CacheEntry& entry, const std::string& first, mp4::Mp4FileLayout layout,
                                              bool inverted, uint64_t length) {
  if (layout.mdat_end >= length)
    return core::Why::Of("no moov: the mdat ends where the movie does (%llu)", static_cast<unsigned long long>(length));
  core::Result<std::string> tail = FetchMovieRange(entry, layout.mdat_end, length, layout.ftyp_size);
  if (!tail) return tail.why();
  if (inverted) Complement(*tail);
  const core::Result<mp4::Mp4FileLayout> found =
      mp4::mp4_find_moov_in(reinterpret_cast<const uint8_t*>(tail->data()), tail->size(), layout.mdat_end, layout);
  if (!found) {
    ReturnBuffer(std::move(*tail));
    return found.why();
  }
  layout = *found;
  const size_t moovInTail = layout.moov_at - layout.mdat_end;
  tail->resize(moovInTail + layout.moov_size);
  tail->replace(0, moovInTail, first, 0, layout.ftyp_size);
  RangedMovieHead head;
  head.inverted = inverted;
  head.bytes = std::move(*tail);
  // The reply's mdat runs to the movie's end: the atoms after the mdat go
  // along as its last bytes, as in a seek of the cached movie.
  layout.mdat_end = length;
  head.layout = layout;
  return head;
}

}  // namespace

core::Result<RangedMovieHead> FetchMovieHeadByRanges(CacheEntry& entry, std::string first, uint64_t length) {
  if (length == 0) return core::Why("no Content-Length: the movie's end is unknown");
  if (first.size() < 16) {
    core::Result<std::string> fetched = FetchMovieRange(entry, 0, std::min<uint64_t>(kFirstBytes, length));
    if (!fetched) return fetched.why();
    first = std::move(*fetched);
  }
  bool inverted = false;
  if (mp4::mp4_is_inverted(reinterpret_cast<const uint8_t*>(first.data()), first.size(), &inverted)) Complement(first);
  const core::Result<mp4::Mp4FileLayout> reached = ReachTheMdat(entry, first, inverted, length);
  if (!reached) return reached.why();
  const mp4::Mp4FileLayout& layout = *reached;
  if (layout.ftyp_size > first.size() || (layout.moov_size != 0 && layout.moov_at + layout.moov_size > first.size()))
    return core::Why::Of("the ftyp or moov reaches past the first bytes (%zu)", first.size());
  if (layout.moov_size == 0) return MoovFromTheTail(entry, first, layout, inverted, length);
  // Moov first: all of it is in the first bytes now.
  RangedMovieHead head;
  head.inverted = inverted;
  head.bytes = first.substr(0, layout.ftyp_size);
  head.bytes.append(first, layout.moov_at, layout.moov_size);
  head.layout = layout;
  if (inverted) Complement(first);
  head.start = std::move(first);
  return head;
}

}  // namespace proxy
