#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mp4 {

// Bounded big-endian access to a caller's buffer. Every field of the MP4
// code is read through a Bytes and written through a MutableBytes; out of
// range reads give 0 and writes do nothing, so a bad table can never touch
// memory outside it.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool fits(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }

  uint32_t u32(size_t offset) const {
    if (!fits(offset, 4)) return 0;
    const uint8_t* p = data_ + offset;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  uint64_t u64(size_t offset) const { return fits(offset, 8) ? uint64_t{u32(offset)} << 32 | u32(offset + 4) : 0; }
  uint8_t u8(size_t offset) const { return fits(offset, 1) ? data_[offset] : 0; }
  bool type_is(size_t offset, const char* name) const {
    if (!fits(offset, 4)) return false;
    for (int i = 0; i < 4; ++i)
      if (data_[offset + i] != static_cast<uint8_t>(name[i])) return false;
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The same access to a buffer the caller lets us write.
class MutableBytes : public Bytes {
 public:
  MutableBytes(uint8_t* data, size_t size) : Bytes(data, size), out_(data) {}

  uint8_t* data() const { return out_; }
  void put_u32(size_t offset, uint32_t value) const {
    if (!fits(offset, 4)) return;
    uint8_t* p = out_ + offset;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
  }
  void put_u64(size_t offset, uint64_t value) const {
    if (!fits(offset, 8)) return;
    put_u32(offset, static_cast<uint32_t>(value >> 32));
    put_u32(offset + 4, static_cast<uint32_t>(value));
  }

 private:
  uint8_t* out_;
};

}  // namespace mp4
