#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The fixed file version of an executable: ms = major<<16 | minor,
// ls = build<<16 | revision. Ours is an ELF note (its section and owner set
// by the build) that the build embeds; any executable file can be read,
// not only the running one. False when the file has no such note.
bool ReadFileVersion(const std::string& path, uint32_t* ms, uint32_t* ls);

}  // namespace platform
