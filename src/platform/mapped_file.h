#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The first bytes of a file, mapped read-only: a reader of a large cached
// head touches only the pages it reads, and copies nothing.
class MappedFile {
 public:
  // Nothing when the file is shorter than length or cannot be mapped.
  static std::unique_ptr<MappedFile> Open(const std::string& path, size_t length);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace platform
