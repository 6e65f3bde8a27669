#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace proxy {

// The pauses that keep the cleaner from competing with playback; tests
// shorten them.
struct CleanerPauses {
  std::chrono::milliseconds perEntry{100};
  std::chrono::milliseconds betweenPasses{5000};
  std::chrono::milliseconds betweenChecks{600000};
};

// Keeps CacheFolder below the limit, every ten minutes, for ever.
void CacheCleanerThread();

// The cache limit for the free space of the folder's file system: 64 MiB
// under 128 MiB free (and when the query fails), 128 MiB under 1024, 512 MiB
// under 10000, else 1 GiB; 512 MiB when there is no folder to ask about.
uint64_t CacheLimit(const std::string& folder);
uint64_t CacheLimitForFreeMiB(uint64_t freeMiB);

// Counts the cache; above the limit, deletes the oldest files until the
// excess is freed. Always true.
bool EnforceCacheLimit(const std::string& folder, const CleanerPauses& pauses = {});

// Counting mode (excess null): adds the sizes of at most 2048 files per
// folder to total. Deletion mode: deletes the oldest of them, subfolders
// first, until excess is 0. False when a folder cannot be listed.
bool ScanCacheFolder(const std::string& folder, uint64_t& total, int64_t* excess, const CleanerPauses& pauses = {});

// Size of a cache file that no request holds; false for the files of an
// entry in use, and for anything that is not a file.
bool FileSizeByName(const std::string& path, uint64_t* size);

}  // namespace proxy
