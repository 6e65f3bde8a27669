/*
 * Measures the cache folder again and again and deletes old files once their sum passes a limit
 * taken from the disk's free space. One recursive scan does both jobs: without an excess it adds
 * up sizes, with one it removes files by age. Both modes pass over entries in use, so their bytes
 * are neither counted nor freed. The excess is shared through the recursion, so what a subfolder
 * frees lowers what its parent still has to free.
 */
#include "proxy/entry/cleaner.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/logs.h"
#include "core/startup_folders.h"
#include "platform/disk.h"
#include "platform/time_scale.h"
#include "proxy/entry/entry_table.h"

namespace proxy {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kFilesPerFolder = 2048;

void Pause(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

// The write time is read once, while listing, so the sort compares values that cannot change under
// it.
struct Collected {
  std::string name;
  fs::file_time_type written;
};

}  // namespace

uint64_t CacheLimitForFreeMiB(uint64_t freeMiB) {
  if (freeMiB < 128) return 64 * kMiB;
  if (freeMiB < 1024) return 128 * kMiB;
  if (freeMiB < 10000) return 512 * kMiB;
  return 1024 * kMiB;
}

uint64_t CacheLimit(const std::string& folder) {
  if (folder.empty()) return 512 * kMiB;
  uint64_t freeBytes = 0;
  if (!platform::FreeDiskSpace(folder, &freeBytes)) freeBytes = 0;
  // The division drops the fraction: 1023.5 MiB free counts as 1023 and gives the 128 MiB limit.
  return CacheLimitForFreeMiB(freeBytes / kMiB);
}

bool FileSizeByName(const std::string& path, uint64_t* size) {
  // A request's files are named by its entry's hash: "hash.dat", "hash.txt.lock".
  std::string name = fs::path(path).filename().string();
  if (IsEntryInUse(name.substr(0, name.find('.')))) return false;
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link is refused here.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  uintmax_t bytes = fs::file_size(path, ec);
  if (ec) return false;
  *size = bytes;
  return true;
}

// The folder must end in '/', since names are appended to it directly.
bool ScanCacheFolder(const std::string& folder, uint64_t& total, int64_t* excess, const CleanerPauses& pauses) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  bool result = true;
  std::vector<Collected> files;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::file_status status = it->symlink_status(ec);
    const std::string name = it->path().filename().string();
    if (status.type() == fs::file_type::directory) {
      Pause(pauses.perEntry);
      std::string sub = folder + name;
      if (sub.back() != '/') sub += '/';
      // The call stands before && so that an earlier failure does not skip this subfolder.
      result = ScanCacheFolder(sub, total, excess, pauses) && result;
    } else if (files.size() < kFilesPerFolder) {
      Pause(pauses.perEntry);
      fs::file_time_type written = it->last_write_time(ec);
      if (!name.empty() && !ec) files.push_back({name, written});
    }
  }
  // Each increment sets ec anew, so an error left here means the listing broke off; the files
  // collected until then are still handled.
  if (ec) result = false;

  std::stable_sort(files.begin(), files.end(), [](const Collected& a, const Collected& b) { return a.written < b.written; });
  Pause(pauses.perEntry);
  for (const Collected& f : files) {
    if (excess && *excess <= 0) break;
    uint64_t size = 0;
    if (!FileSizeByName(folder + f.name, &size)) continue;
    if (!excess) {
      total += size;
      continue;
    }
    // Held alone while it goes, so that no request takes the entry up
    // between the check above and the deletion.
    EntryUse hold;
    const std::string hash = f.name.substr(0, f.name.find('.'));
    if (!hold.TryJoinAlone(hash)) continue;
    // A body held as ranges never stays without the record of its holes.
    if (f.name == hash + ".ranges") fs::remove(folder + hash + ".dat", ec);
    if (fs::remove(folder + f.name, ec)) {
      *excess -= static_cast<int64_t>(size);
      // The last file may free more than was asked: with 5 MiB to free, files of 3 and 4 MiB leave
      // 2, then -2, which becomes 0 and ends the deleting.
      if (*excess < 0) *excess = 0;
    }
  }
  return result;
}

bool EnforceCacheLimit(const std::string& folder, const CleanerPauses& pauses) {
  // The free space that counts is that of the file system the cache is on.
  const uint64_t limit = CacheLimit(folder);
  uint64_t total = 0;
  ScanCacheFolder(folder, total, nullptr, pauses);
  if (total <= limit) return true;
  LogCache("Cache Size %lluMb\n", static_cast<unsigned long long>(total / kMiB));
  LogCache("Maximum cache reached [%lluMb]\n", static_cast<unsigned long long>(total / kMiB));
  do {
    // The total is above the limit whenever this is reached, so the unsigned subtraction cannot
    // wrap.
    int64_t excess = static_cast<int64_t>(total - limit);
    uint64_t scratch = 0;
    ScanCacheFolder(folder, scratch, &excess, pauses);
    total = static_cast<uint64_t>(excess);
    Pause(pauses.betweenPasses);
  } while (total > limit);
  return true;
}

void CacheCleanerThread() {
  // The pauses are scaled once, before the loop, and stay the same for the life of the thread.
  const CleanerPauses pauses{platform::Scaled(CleanerPauses{}.perEntry), platform::Scaled(CleanerPauses{}.betweenPasses),
                             platform::Scaled(CleanerPauses{}.betweenChecks)};
  for (;;) {
    EnforceCacheLimit(CacheFolder, pauses);
    Pause(pauses.betweenChecks);
  }
}

}  // namespace proxy
