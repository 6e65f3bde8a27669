#include "mp4/picture.h"

namespace mp4 {

namespace {

// The first sample description's atom (its type at +4), 0 when none.
size_t FirstSampleDescription(const Bytes& b, const TrackIndex& track) {
  const AtomRef& stbl = track.tables.stbl;
  for (size_t at = stbl.payload; at + 8 <= stbl.payload + stbl.length;) {
    const uint32_t size = b.u32(at);
    if (size < 8 || size > stbl.payload + stbl.length - at) return 0;
    if (!b.type_is(at + 4, "stsd")) {
      at += size;
      continue;
    }
    // Version and flags, the entry count, then the first entry.
    const uint32_t entry = size >= 8 + 8 + 8 && b.u32(at + 12) > 0 ? b.u32(at + 16) : 0;
    return entry >= 8 && entry <= size - 16 ? at + 16 : 0;
  }
  return 0;
}

// An MPEG-4 descriptor's length (1 to 4 bytes of 7 bits each) at *at, which
// moves past it; false past end.
bool DescriptorLength(const Bytes& b, size_t* at, size_t end, uint32_t* length) {
  *length = 0;
  for (int i = 0; i < 4; ++i) {
    if (*at >= end) return false;
    const uint8_t byte = b.u8((*at)++);
    *length = *length << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) return true;
  }
  return true;
}

// The objectTypeIndication of an esds atom's decoder configuration, 0 when
// it cannot be read; *specific: where its decoder specific information
// starts (0 when it has none).
uint8_t ObjectType(const Bytes& b, size_t esds, size_t end, size_t* specific = nullptr) {
  size_t at = esds + 8 + 4;  // header, version and flags
  uint32_t length = 0;
  if (b.u8(at++) != 0x03 || !DescriptorLength(b, &at, end, &length)) return 0;  // ES_Descriptor
  const uint8_t flags = b.u8(at + 2);
  at += 3;                                    // ES_ID, flags
  if (flags & 0x80) at += 2;                  // streamDependenceFlag: dependsOn_ES_ID
  if (flags & 0x40) at += 1 + b.u8(at);       // URL_Flag: its length and text
  if (flags & 0x20) at += 2;                  // OCRstreamFlag: OCR_ES_Id
  if (at >= end || b.u8(at++) != 0x04 || !DescriptorLength(b, &at, end, &length)) return 0;  // DecoderConfigDescriptor
  if (at >= end) return 0;
  const uint8_t type = b.u8(at);
  // Then stream type, buffer size, bit rates (13 bytes with the type), and the DecoderSpecificInfo.
  size_t info = at + 13;
  if (specific) *specific = info < end && b.u8(info++) == 0x05 && DescriptorLength(b, &info, end, &length) && info < end ? info : 0;
  return type;
}

// The child atom of a sample description entry, 0 when none; its fields
// take fields bytes after the entry's header.
size_t EntryChild(const Bytes& b, size_t entry, size_t fields, const char* type) {
  const size_t entryEnd = entry + b.u32(entry);
  for (size_t at = entry + 8 + fields; at + 8 <= entryEnd;) {
    const uint32_t size = b.u32(at);
    if (size < 8 || size > entryEnd - at) break;
    if (b.type_is(at + 4, type)) return at;
    at += size;
  }
  return 0;
}

// Bits from a byte run, most significant first; 0 past its end (and ok false).
class Bits {
 public:
  Bits(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  uint32_t Read(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++at_) {
      if (at_ / 8 >= size_) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
    }
    return value;
  }
  bool ok() const { return ok_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

PictureCodec track_picture_codec(const Bytes& b, const TrackIndex& track) {
  const size_t entry = FirstSampleDescription(b, track);
  if (entry == 0) return PictureCodec::Table;
  if (b.type_is(entry + 4, "s263") || b.type_is(entry + 4, "h263") || b.type_is(entry + 4, "H263"))
    return PictureCodec::H263;
  if (!b.type_is(entry + 4, "mp4v")) return PictureCodec::Table;
  // The visual sample entry's fields take 78 bytes; its atoms follow.
  const size_t esds = EntryChild(b, entry, 78, "esds");
  if (esds != 0 && ObjectType(b, esds, esds + b.u32(esds)) == 0x20) return PictureCodec::Mpeg4Visual;
  return PictureCodec::Table;
}

bool sound_frames_stand_alone(const Bytes& b, const TrackIndex& track) {
  if (track_handler(b, track) != FourCC("soun")) return false;
  const size_t entry = FirstSampleDescription(b, track);
  if (entry == 0) return false;
  for (const char* codec : {"ac-3", "ec-3", ".mp3", "samr", "sawb", "sowt", "twos", "lpcm", "ulaw", "alaw", "raw "})
    if (b.type_is(entry + 4, codec)) return true;
  if (!b.type_is(entry + 4, "mp4a")) return false;
  // A sound entry's fields take 28 bytes, 16 more in version 1, 36 in version 2.
  const uint32_t version = b.u32(entry + 16) >> 16;
  const size_t esds = EntryChild(b, entry, version == 1 ? 44 : version == 2 ? 64 : 28, "esds");
  if (esds == 0) return false;
  size_t info = 0;
  const uint8_t type = ObjectType(b, esds, esds + b.u32(esds), &info);
  if (type == 0x66 || type == 0x67 || type == 0x68 || type == 0x69 || type == 0x6B) return true;  // MPEG-2 AAC, MP3
  if (type != 0x40 || info == 0) return false;
  // MPEG-4 Audio: its object type, 5 bits (31: 6 more, plus 32). USAC and
  // the lossless ones have frames that need the ones before.
  uint32_t object = b.u8(info) >> 3;
  if (object == 31) object = 32 + (((b.u8(info) & 7) << 3) | (b.u8(info + 1) >> 5));
  for (uint32_t alone : {1u, 2u, 3u, 4u, 5u, 17u, 23u, 29u, 32u, 33u, 34u, 39u})
    if (object == alone) return true;
  return false;
}

// The picture start code (22 bits: 0000 0000 0000 0000 1000 00), the
// temporal reference, then PTYPE: with a source format of 1 to 5 its ninth
// bit is the coding type (0 intra); with 7 the extended PLUSPTYPE follows,
// whose picture type code is 0 for an I picture.
PictureKind h263_picture_kind(const uint8_t* bytes, size_t size) {
  Bits bits(bytes, size);
  if (bits.Read(22) != 0x20) return PictureKind::Unknown;
  bits.Read(8);                                               // temporal reference
  if (bits.Read(1) != 1 || bits.Read(1) != 0) return PictureKind::Unknown;  // PTYPE's marker and H.263 bits
  bits.Read(3);                                               // split screen, document camera, freeze release
  const uint32_t format = bits.Read(3);
  if (format == 0 || format == 6) return PictureKind::Unknown;  // forbidden, reserved
  if (format != 7) {
    const uint32_t inter = bits.Read(1);
    return !bits.ok() ? PictureKind::Unknown : inter ? PictureKind::Inter : PictureKind::Intra;
  }
  if (bits.Read(3) == 1) bits.Read(18);  // UFEP 001: the optional part of PLUSPTYPE follows
  const uint32_t type = bits.Read(3);
  if (!bits.ok()) return PictureKind::Unknown;
  return type == 0 ? PictureKind::Intra : type <= 5 ? PictureKind::Inter : PictureKind::Unknown;
}

// The first VOP start code (00 00 01 B6), after whatever headers precede it
// (visual object sequence, object, object layer, group of VOPs, user data):
// its next two bits are vop_coding_type, 00 for an intra VOP.
PictureKind mpeg4_visual_picture_kind(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i + 4 < size; ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    if (bytes[i + 3] == 0xB6) return (bytes[i + 4] >> 6) == 0 ? PictureKind::Intra : PictureKind::Inter;
  }
  return PictureKind::Unknown;
}

PictureKind picture_kind(PictureCodec codec, const uint8_t* bytes, size_t size) {
  switch (codec) {
    case PictureCodec::H263: return h263_picture_kind(bytes, size);
    case PictureCodec::Mpeg4Visual: return mpeg4_visual_picture_kind(bytes, size);
    case PictureCodec::Table: break;
  }
  return PictureKind::Unknown;
}

}  // namespace mp4
