// The MP4 head parser and rewrite on any bytes, at a few start times: no
// crash, no read or write outside the buffer, and a rewritten head that
// still parses and ends in its mdat header; the file scans on the same bytes,
// and the seek that reads picture headers from them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mp4/seek_rewrite.h"

namespace {
char g_path[] = "/tmp/stremora-mp4-fuzz-XXXXXX";
int g_fd = -1;
void RemoveFile() { ::unlink(g_path); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_fd = ::mkstemp(g_path);
  if (g_fd < 0) std::abort();
  std::atexit(RemoveFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The layout check reads a file: the input is that file.
  if (::ftruncate(g_fd, 0) != 0 || ::pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  uint32_t offset = 0;
  bool inverted = false;
  if (mp4::mp4_check_layout(g_path, &offset, &inverted) && (offset > size || offset < 16)) std::abort();
  mp4::Mp4FileLayout layout;
  if (mp4::mp4_find_moov_after_mdat(g_path, &layout) &&
      (layout.moov_at < layout.mdat_end || layout.moov_at + layout.moov_size > size))
    std::abort();
  const core::Result<mp4::Mp4FileLayout> before = mp4::mp4_find_moov_before_mdat(g_path);
  if (before && (before->moov_at + before->moov_size > before->mdat_at || before->ftyp_size > before->moov_at ||
                 before->mdat_payload > size))
    std::abort();

  // The seek with the movie's own bytes at hand, so that the picture
  // headers it reads are fuzzed too (a read past the input fails).
  const mp4::MediaReader media = [&](uint64_t at, size_t length, uint8_t* out) {
    if (at > size || length > size - at) return false;
    for (size_t i = 0; i < length; ++i) out[i] = data[at + i];
    return true;
  };
  if (const core::Result<mp4::Mp4Movie> whole = mp4::mp4_movie_from_head(data, size)) {
    for (double start : {0.0, 2.5, 1e9}) {
      const core::Result<mp4::Mp4SeekHead> built = mp4::mp4_seek_build(start, *whole, nullptr, nullptr, &media);
      if (built && built->head.size() < 16) std::abort();
    }
  }

  for (float start : {0.0f, 1.5f, 1e9f, -3.0f}) {
    std::string head(reinterpret_cast<const char*>(data), size);
    uint32_t resume = 0;
    uint32_t result = mp4::mp4_seek_rewrite(start, head, &resume);
    if (result == 0) {
      if (head != std::string(reinterpret_cast<const char*>(data), size)) std::abort();  // refused: untouched
      continue;
    }
    // The new head is a head again: ftyp, moov, mdat header, the media after it.
    if (result != resume || head.size() < 16) std::abort();
    const core::Result<mp4::Mp4Movie> movie =
        mp4::mp4_movie_from_head(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    if (!movie || movie->media_start != head.size()) std::abort();
  }
  return 0;
}
