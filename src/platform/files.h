#pragma once
#include <string>

namespace platform {

// The whole file into bytes. False, and bytes untouched, when it cannot be
// opened or read, or is not a regular file (a folder, a pipe): such a file
// counts as unreadable instead of ending the program.
bool ReadFileContents(const std::string& path, std::string* bytes);

// Replaces the file's contents so that a reader (or a crash) sees either the
// old or the new bytes, never a cut file: temp file in the same folder,
// fsync, rename. False when the file exists but is not writable, or when any
// step fails; the old contents are then untouched.
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

// Moves a file, copying (and syncing) it when the target is on another
// file system. False when it could not be moved; the source then stays.
bool MoveFile(const std::string& from, const std::string& to);

// The temporary folder ($TMPDIR or /tmp), ending with "/".
std::string TempFolder();

// True when the file is an executable this machine can run (an ELF file of
// our class and machine, executable or position-independent).
bool IsNativeExecutable(const std::string& path);

// Gives `to` the permission bits of `from`.
bool CopyFileMode(const std::string& from, const std::string& to);

}  // namespace platform
