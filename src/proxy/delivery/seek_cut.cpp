#include "proxy/delivery/seek_cut.h"

#include "proxy/entry/buffer_pool.h"
#include "proxy/entry/cache_entry.h"
#include "proxy/delivery/movie_bytes.h"
#include "proxy/delivery/seek_head.h"

namespace proxy {

namespace {

// The parsed movie the cut is planned on: the kept head's, or one read from
// the bytes of a head read for this seek.
core::Result<mp4::Mp4Movie> MovieOf(const SeekHead& h) {
  if (h.kept) {
    if (!h.kept->unusable.empty()) return h.kept->unusable;
    return h.kept->movie;  // without an index the build reads the moov and says why it cannot be cut
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(h.bytes.data());
  return h.fromCache ? mp4::mp4_movie_from_pieces(bytes, h.bytes.size(), h.layout)
                     : mp4::mp4_movie_from_head(bytes, h.bytes.size());
}

}  // namespace

core::Result<SeekCut> CutMovie(CacheEntry& entry, SeekHead& h, bool files) {
  core::Result<mp4::Mp4Movie> movie = MovieOf(h);
  if (!movie) return movie.why();
  // Room for the new head: the ftyp and moov and the few bytes a head can
  // grow by; the atoms a companion holds around them take none.
  SeekCut cut;
  MovieBytes bytes(entry, h, files);
  const mp4::MediaReader media = [&bytes](uint64_t offset, size_t length, uint8_t* out) {
    return bytes.Read(offset, length, out);
  };
  core::Result<mp4::Mp4SeekHead> built =
      mp4::mp4_seek_build(entry.request.startSeconds, *movie, h.kept ? h.kept->index : nullptr,
                          h.kept ? &cut.borrowed : nullptr, &media, TakeBuffer(movie->ftyp_size + movie->moov_size + 256));
  if (!built) return built.why();
  cut.head = std::move(built->head);
  cut.resume = built->resume_offset;
  ReturnBuffer(std::move(h.bytes));
  h.bytes = std::string();
  return cut;
}

}  // namespace proxy
