#pragma once
// What a video sample's first picture is, read from its own header: for
// codecs whose writers' keyframe tables cannot be trusted (3GP phones list
// every Nth picture as a keyframe whatever the encoder made of it, and many
// leave the table out over inter-coded pictures).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "mp4/atom_reader.h"

namespace mp4 {

// How a track's keyframes are known.
enum class PictureCodec {
  Table,        // from its sync-sample table (none: every sample is one)
  H263,         // H.263 (s263, h263): PTYPE's picture coding type
  Mpeg4Visual,  // MPEG-4 Part 2 (mp4v with objectTypeIndication 0x20): vop_coding_type
};

enum class PictureKind { Intra, Inter, Unknown };

// The codec of the track's first sample description, as far as keyframes go.
// An mp4v is MPEG-4 Visual only when its esds says so: writers put JPEG
// (0x6C, intra only) and MPEG-1/2 under mp4v too.
PictureCodec track_picture_codec(const Bytes& b, const TrackIndex& track);

// True for a sound track whose every frame decodes on its own (AC-3,
// E-AC-3, MP3, AAC but USAC, AMR, PCM): any of its samples may start a
// reply, whatever sync-sample table its writer left (some list only the
// first sample, which would leave the sound uncut).
bool sound_frames_stand_alone(const Bytes& b, const TrackIndex& track);

// The kind of the picture a sample starts with, from its first bytes.
PictureKind h263_picture_kind(const uint8_t* bytes, size_t size);
PictureKind mpeg4_visual_picture_kind(const uint8_t* bytes, size_t size);
PictureKind picture_kind(PictureCodec codec, const uint8_t* bytes, size_t size);

// How many of a sample's first bytes picture_kind reads at most.
constexpr size_t kPictureHeaderBytes = 256;

// Reads length bytes of the movie file from offset into out, plain (not
// complemented); false when they are not at hand. A seek reads a few bytes
// of the samples it may start at this way: the head holds none of them.
using MediaReader = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

}  // namespace mp4
