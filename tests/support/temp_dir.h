#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder below $TMPDIR (or below the given folder), removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& below);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Makes the folder the current directory for the scope (the product works
// relative to it) and restores the previous one afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& path);
// How often what occurs in text (overlapping occurrences counted).
size_t Count(const std::string& text, const std::string& what);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// size pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

}  // namespace testsupport
