#pragma once
#include <string>

namespace platform {

// Replaces the file's contents so that a reader (or a crash) sees either the
// old or the new bytes, never a cut file: temp file in the same folder,
// fsync, rename. False when the file exists but is not writable, or when any
// step fails; the old contents are then untouched.
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

}  // namespace platform
