#pragma once
#include <string>

#include "platform/cache_file.h"

namespace proxy {

// The header blocks of entries read lately, each with the identity of the
// .head it came from, so that a hit on an entry nobody else uses confirms
// its block with one stat instead of reading the file again. A .head
// replaced (a new download, a stored probe: a new file under the name),
// rewritten in place, or removed since no longer matches and is read anew.
// The entry table drops an entry's block when a writer takes the entry.

// The block of the .head at path, when that file is still the one it was
// read from.
bool FindStoredHead(const std::string& hash, const std::string& path, std::string* block);
// block as read from the file `file` at path.
void KeepStoredHead(const std::string& hash, const std::string& path, const platform::FileIdentity& file,
                    const std::string& block);
void ForgetStoredHead(const std::string& hash);

}  // namespace proxy
