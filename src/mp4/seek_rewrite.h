#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "mp4/atom_reader.h"
#include "mp4/picture.h"

namespace mp4 {

// True (and *inverted) when the first atom's type of buffer is not "ftyp":
// the file is stored with every byte complemented. False without touching
// *inverted when the buffer holds fewer than 8 bytes.
bool mp4_is_inverted(const uint8_t* buffer, size_t size, bool* inverted);

// Scans the cached file's top-level atoms: true when an ftyp and a moov come
// before the first mdat, with *mdat_payload_offset just after that mdat's
// header (16 bytes for a 64-bit size). Other atoms with a size below 8
// (including 0 and 1) refuse.
bool mp4_check_layout(const std::string& path, uint32_t* mdat_payload_offset, bool* inverted);

// Where the top-level atoms of a movie file lie (64-bit sizes read).
struct Mp4FileLayout {
  bool inverted = false;
  uint64_t ftyp_at = 0, ftyp_size = 0;
  uint64_t mdat_at = 0, mdat_payload = 0, mdat_end = 0;
  uint64_t moov_at = 0, moov_size = 0;
  bool moov_after_mdat = false;
};
// True when the file starts with an ftyp and holds a whole moov after its
// first mdat (what cameras and a plain ffmpeg run write).
bool mp4_find_moov_after_mdat(const std::string& path, Mp4FileLayout* layout);
// Where the ftyp, a moov before the first mdat and that mdat lie, when the
// file starts with an ftyp and holds such a moov; read from the top-level
// atoms' headers only, so that a seek reads those two atoms and none of the
// others (a writer's room of hundreds of megabytes in a free atom). The
// checks are mp4_movie_from_head's on the file's head; why not otherwise.
// The mdat may end past the file's end (a partly cached movie).
core::Result<Mp4FileLayout> mp4_find_moov_before_mdat(const std::string& path);

// What a movie's first bytes tell of its top-level atoms.
struct Mp4FirstBytes {
  // Where the ftyp, a moov before the mdat (moov_size 0 when none) and the
  // first mdat lie (mdat_end past the bytes is fine); as far as the bytes go
  // while more is not 0.
  Mp4FileLayout layout;
  // Not 0 when the bytes end before the first mdat's header: how many first
  // bytes of the movie would get further.
  uint64_t more = 0;
};
// The top-level atoms of a movie's first bytes (plain), or why the movie
// cannot be cut whatever bytes follow.
core::Result<Mp4FirstBytes> mp4_scan_first_bytes(const uint8_t* bytes, size_t size);
// Where the moov lies among the atoms of bytes, which hold the movie from
// file offset at on: layout with moov_at and moov_size set to the whole
// moov found there.
core::Result<Mp4FileLayout> mp4_find_moov_in(const uint8_t* bytes, size_t size, uint64_t at, Mp4FileLayout layout);

// Where the first mdat atom of a movie head (the movie's bytes up to and
// including that atom's header, complemented when inverted) ends in the
// movie: its offset plus its size, 64-bit sizes included. False when the
// head holds no complete mdat header or an atom's size is unusable.
bool mp4_mdat_end(const uint8_t* head, size_t size, bool inverted, uint64_t* end);

// The pieces of a movie the seek needs, as read-only bytes (mapped or read),
// and where its media lie in the file.
struct Mp4Movie {
  const uint8_t* ftyp = nullptr;
  size_t ftyp_size = 0;
  const uint8_t* moov = nullptr;  // the whole atom, header included
  size_t moov_size = 0;
  uint64_t media_start = 0;  // file offset of the mdat's first payload byte
  // Where the reply's media end in the file: the mdat's end, or the file's
  // end when atoms after the mdat are sent too (they then count as media).
  uint64_t media_end = 0;
};

// Finds the pieces in a head laid out as ftyp, moov, other atoms, mdat header.
core::Result<Mp4Movie> mp4_movie_from_head(const uint8_t* head, size_t size);

// The movie whose ftyp and moov, as a layout names them, stand one after the
// other in bytes (size: the two sizes together), or why they do not.
core::Result<Mp4Movie> mp4_movie_from_pieces(const uint8_t* bytes, size_t size, const Mp4FileLayout& layout);

// A run of a seek's new head that is sent from the movie's own bytes.
struct Mp4HeadPiece {
  size_t at = 0;  // where the run stands in the new head
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// A seek's reply starts with head and goes on with the file's bytes from
// resume_offset on.
struct Mp4SeekHead {
  std::string head;
  uint64_t resume_offset = 0;
};

// Writes the head of the seek's reply: the ftyp, the moov with each kept
// track's tables holding only the samples from its start sample on (atoms
// shrunk to fit, chunk offsets moved to where the bytes will stand in the
// reply), then the mdat header. The first video track leads the cut at the
// sync sample at or before start seconds; the first audio track follows it;
// every other track becomes a "free" atom. Why not, when the movie cannot
// be cut.
// index: mp4_index_movie of this very movie's bytes, kept by a caller that
// seeks them again, or null to read the moov here.
// borrowed: when given, the long runs the new head repeats unchanged from the
// movie's moov (sample sizes, composition offsets, dropped tracks) are left
// out of the head, their room holding stale bytes, and named here in order:
// the caller sends them from the movie's bytes, which must stay as they are.
// reader: reads the movie's bytes, for a video whose keyframes are known from
// its pictures only (H.263, MPEG-4 Visual); without it such a video is
// refused, with the reason, unless it starts at its first sample.
// room: memory the head is written into (a buffer the caller reuses, its
// pages touched already); what it held stays only where borrowed runs stand.
// start_seconds: as asked (a double: a float loses the milliseconds a long
// movie's start is asked to).
core::Result<Mp4SeekHead> mp4_seek_build(double start_seconds, const Mp4Movie& movie,
                                         std::shared_ptr<const MoovIndex> index = nullptr,
                                         std::vector<Mp4HeadPiece>* borrowed = nullptr,
                                         const MediaReader* reader = nullptr, std::string room = {});

// The movie's parsed moov for later mp4_seek_build calls on the same bytes;
// null when it cannot be read (mp4_seek_build then says why).
std::shared_ptr<const MoovIndex> mp4_index_movie(const Mp4Movie& movie);

// The same on a moov-first head, replaced by the new one. Returns the resume
// offset, or 0 (head unchanged) when it cannot be rewritten or the offset
// does not fit 32 bits.
uint32_t mp4_seek_rewrite(float start_seconds, std::string& head, uint32_t* resume_offset);

}  // namespace mp4
