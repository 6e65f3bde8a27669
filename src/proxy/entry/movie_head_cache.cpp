#include "proxy/entry/movie_head_cache.h"

#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <map>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "proxy/entry/buffer_pool.h"
#include "proxy/entry/entry_files.h"
#include "proxy/entry/http_header.h"
#include "proxy/entry/memory_limits.h"

namespace proxy {

namespace {

// A two-hour movie's ftyp and moov are about 6 MB; this keeps the heads of
// the few movies a user moves around in, the least recently sought going
// first. Bound: the kept heads hold at most kKeptHeadBytes together, counted
// with their parsed indexes (Footprint).
constexpr size_t kKeptHeadBytes = 64u << 20;

struct KeptHead {
  std::string path;
  platform::FileIdentity identity;
  std::string version;  // a ranged head's; empty for a head read from the file
  std::string fileVersion;  // the version a head in its file's prefix is kept under
  std::shared_ptr<const MovieHead> head;
  size_t bytes = 0;  // its Footprint
};

std::mutex g_headsLock;
std::list<KeptHead> g_heads;  // most recently used first
size_t g_bytes = 0;
std::map<std::string, std::thread::id> g_making;  // files whose head a thread is making
std::condition_variable g_made;
// A maker that takes longer (a disk that stalls) is not waited for further.
constexpr std::chrono::seconds kMakingWait{5};

// The memory a kept head holds: its bytes and its index with the arrays the
// index derived.
size_t Footprint(const MovieHead& head) {
  size_t bytes = head.bytes.capacity();
  if (!head.index) return bytes;
  bytes += sizeof(mp4::MoovIndex);
  for (const mp4::TrackIndex& track : head.index->tracks)
    bytes += track.runs.capacity() * sizeof(mp4::ChunkRun) + track.chunks.capacity() * sizeof(mp4::ChunkEntry) +
             track.samples.capacity() * sizeof(mp4::SampleEntry);
  return bytes;
}

}  // namespace

MovieHead::~MovieHead() { ReturnBuffer(std::move(bytes)); }

void Complement(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
}

std::shared_ptr<const MovieHead> MakeMovieHead(std::string bytes, bool inverted, const mp4::Mp4FileLayout& layout) {
  auto head = std::make_shared<MovieHead>();
  head->bytes = std::move(bytes);
  // A reused buffer may be much larger than this head: the keep holds only the head.
  if (head->bytes.capacity() > head->bytes.size() + head->bytes.size() / 4) head->bytes.shrink_to_fit();
  head->inverted = inverted;
  head->mdat_payload = layout.mdat_payload;
  head->in_prefix = !layout.moov_after_mdat;
  core::Result<mp4::Mp4Movie> movie =
      mp4::mp4_movie_from_pieces(reinterpret_cast<const uint8_t*>(head->bytes.data()), head->bytes.size(), layout);
  if (movie) {
    head->movie = *movie;
    head->index = mp4::mp4_index_movie(head->movie);
  } else {
    head->unusable = movie.why();
  }
  return head;
}

namespace {

// Whether a kept file head still belongs to the file as identity shows it.
bool Belongs(const KeptHead& kept, const platform::FileIdentity& identity, const std::string& fileVersion) {
  if (kept.identity == identity) return true;
  return !kept.fileVersion.empty() && kept.fileVersion == fileVersion && kept.head->in_prefix &&
         kept.identity.device == identity.device && kept.identity.inode == identity.inode &&
         identity.size >= kept.head->mdat_payload;
}

std::shared_ptr<const MovieHead> Find(const std::string& datPath, const platform::FileIdentity& identity,
                                      const std::string& version, const std::string& fileVersion) {
  std::unique_lock<std::mutex> lock(g_headsLock);
  g_made.wait_for(lock, kMakingWait, [&] {
    auto maker = g_making.find(datPath);
    return maker == g_making.end() || maker->second == std::this_thread::get_id();
  });
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path != datPath || it->version.empty() != version.empty()) continue;
    // The file was made anew or written, or the upstream names another version: its head may differ.
    if (it->version.empty() ? !Belongs(*it, identity, fileVersion) : it->version != version) {
      g_bytes -= it->bytes;
      g_heads.erase(it);
      return nullptr;
    }
    g_heads.splice(g_heads.begin(), g_heads, it);
    return it->head;
  }
  return nullptr;
}

void Keep(const std::string& datPath, const platform::FileIdentity& identity, const std::string& version,
          std::shared_ptr<const MovieHead> head, const std::string& fileVersion) {
  if (!head) return;
  const size_t bytes = Footprint(*head);
  if (bytes > kKeptHeadBytes) return;
  std::lock_guard<std::mutex> lock(g_headsLock);
  for (auto it = g_heads.begin(); it != g_heads.end(); ++it) {
    if (it->path == datPath && it->version.empty() == version.empty()) {
      g_bytes -= it->bytes;
      g_heads.erase(it);
      break;
    }
  }
  g_bytes += bytes;
  g_heads.push_front(KeptHead{datPath, identity, version, head->in_prefix ? fileVersion : "", std::move(head), bytes});
  while (g_bytes > kKeptHeadBytes) {
    g_bytes -= g_heads.back().bytes;
    g_heads.pop_back();
  }
}
}  // namespace

std::shared_ptr<const MovieHead> FindMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                                               const std::string& version) {
  return Find(datPath, identity, "", version);
}

void KeepMovieHead(const std::string& datPath, const platform::FileIdentity& identity,
                   std::shared_ptr<const MovieHead> head, const std::string& version) {
  Keep(datPath, identity, "", std::move(head), version);
}

std::shared_ptr<const MovieHead> FindRangedMovieHead(const std::string& datPath, const std::string& version) {
  return version.empty() ? nullptr : Find(datPath, {}, version, "");
}

void KeepRangedMovieHead(const std::string& datPath, const std::string& version, std::shared_ptr<const MovieHead> head) {
  if (!version.empty()) Keep(datPath, {}, version, std::move(head), "");
}

bool HoldsRangedMovieHead(const std::string& datPath) {
  std::lock_guard<std::mutex> lock(g_headsLock);
  for (const KeptHead& kept : g_heads)
    if (kept.path == datPath && !kept.version.empty()) return true;
  return false;
}

std::string VersionKey(const std::string& headerBlock) {
  std::string length, date, tag;
  FindHeaderValue(headerBlock, "Content-Length", &length);
  FindHeaderValue(headerBlock, "Last-Modified", &date);
  FindHeaderValue(headerBlock, "ETag", &tag);
  if (length.empty() || (date.empty() && tag.empty())) return "";
  return length + "\n" + date + "\n" + tag;
}

MovieHeadMaking::MovieHeadMaking(const std::string& datPath) : path_(datPath) {
  std::lock_guard<std::mutex> lock(g_headsLock);
  mine_ = g_making.emplace(path_, std::this_thread::get_id()).second;
}

MovieHeadMaking::~MovieHeadMaking() {
  if (!mine_) return;
  {
    std::lock_guard<std::mutex> lock(g_headsLock);
    g_making.erase(path_);
  }
  g_made.notify_all();
}

namespace {

// count bytes of the file from offset into out.
bool ReadAll(const platform::CacheFile& file, uint64_t offset, uint64_t count, char* out) {
  for (uint64_t done = 0; done < count;) {
    long n = file.ReadAt(out + done, count - done, offset + done);
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

core::Result<std::string> ReadFtypAndMoov(const std::string& path, const mp4::Mp4FileLayout& layout) {
  if (layout.ftyp_size + layout.moov_size > kMaxMemoryTransfer)
    return core::Why::Of("the moov is larger than a movie head may be (64 MiB): %llu bytes in %s",
                         static_cast<unsigned long long>(layout.moov_size), path.c_str());
  platform::CacheFile file = platform::CacheFile::OpenRead(path);
  // Its own memory, not a pooled buffer: it is kept, and the seeks' new
  // heads would otherwise find the pool empty (and fault in megabytes).
  std::string bytes;
  bytes.reserve(layout.ftyp_size + layout.moov_size);
  platform::AdviseHugePages(bytes.data(), bytes.capacity());
  bytes.assign(layout.ftyp_size + layout.moov_size, '\0');
  if (file && ReadAll(file, layout.ftyp_at, layout.ftyp_size, bytes.data()) &&
      ReadAll(file, layout.moov_at, layout.moov_size, bytes.data() + layout.ftyp_size))
    return bytes;
  return core::Why::Of("the cached moov could not be read (%llu bytes at %llu in %s)",
                       static_cast<unsigned long long>(layout.moov_size), static_cast<unsigned long long>(layout.moov_at),
                       path.c_str());
}

core::Result<std::shared_ptr<const MovieHead>> ReadWholeMovieHead(const std::string& datPath,
                                                                  const platform::FileIdentity& identity,
                                                                  bool moovFirst) {
  mp4::Mp4FileLayout layout;
  if (moovFirst) {
    core::Result<mp4::Mp4FileLayout> found = mp4::mp4_find_moov_before_mdat(datPath);
    if (!found) return found.why();
    layout = *found;
  } else if (!mp4::mp4_find_moov_after_mdat(datPath, &layout)) {
    return core::Why::Of("no moov after the mdat in %s", datPath.c_str());
  }
  // After the mdat, the moov and whatever follows go along as the reply's last media bytes.
  if (!moovFirst) layout.mdat_end = identity.size;
  core::Result<std::string> bytes = ReadFtypAndMoov(datPath, layout);
  if (!bytes) return bytes.why();
  if (layout.inverted) Complement(*bytes);
  platform::FileIdentity after;
  if (!platform::IdentifyFile(datPath, &after) || !(after == identity))
    return core::Why::Of("the cached movie changed while its head was read (%s)", datPath.c_str());
  return MakeMovieHead(std::move(*bytes), layout.inverted, layout);
}

namespace {

// A buffer for the first seek's new head, its pages touched now: that seek
// then neither faults in nor zeroes megabytes, as a later one does not.
void PrimeSeekBuffer(const MovieHead& head) {
  const size_t size = head.bytes.size() + 256;
  std::string buffer = TakeBuffer(size);
  if (buffer.size() < size) buffer.resize(size);
  ReturnBuffer(std::move(buffer));
}

std::string StoredVersion(const std::string& headPath) {
  std::string head;
  return platform::ReadFileContents(headPath, &head) ? VersionKey(head) : "";
}

}  // namespace

void PrepareMovieHead(const std::string& datPath, const std::string& headPath) {
  platform::FileIdentity identity;
  const std::string version = StoredVersion(headPath);
  if (!platform::IdentifyFile(datPath, &identity) || FindMovieHead(datPath, identity, version)) return;
  MovieHeadMaking making(datPath);
  if (!making.mine()) return;
  core::Result<std::shared_ptr<const MovieHead>> head = ReadWholeMovieHead(datPath, identity, true);
  if (!head) head = ReadWholeMovieHead(datPath, identity, false);
  if (!head || !(*head)->unusable.empty()) return;
  PrimeSeekBuffer(**head);
  KeepMovieHead(datPath, identity, std::move(*head), version);
}

void PrepareMovieHeadEarly(const std::string& datPath, const std::string& headPath, uint64_t* nextTry) {
  platform::FileIdentity identity;
  if (!platform::IdentifyFile(datPath, &identity) || identity.size < *nextTry) return;
  // Not a movie, or one whose head would be over the memory limit: no more tries.
  uint8_t first[8] = {};
  platform::CacheFile file = platform::CacheFile::OpenRead(datPath);
  bool inverted = false;
  if (!file || file.ReadAt(reinterpret_cast<char*>(first), 8, 0) != 8 || identity.size > kMaxMemoryTransfer) {
    *nextTry = UINT64_MAX;
    return;
  }
  if (mp4::mp4_is_inverted(first, 8, &inverted))
    for (uint8_t& c : first) c = static_cast<uint8_t>(~c);
  if (std::memcmp(first + 4, "ftyp", 4) != 0) {
    *nextTry = UINT64_MAX;
    return;
  }
  *nextTry = identity.size + (1u << 20);  // the head is not all there yet: again a megabyte later
  const std::string version = StoredVersion(headPath);
  if (version.empty()) return;
  MovieHeadMaking making(datPath);
  if (!making.mine()) return;
  const core::Result<mp4::Mp4FileLayout> found = mp4::mp4_find_moov_before_mdat(datPath);
  if (!found) return;
  const mp4::Mp4FileLayout& layout = *found;
  *nextTry = UINT64_MAX;
  core::Result<std::string> bytes = ReadFtypAndMoov(datPath, layout);
  if (!bytes) return;
  if (layout.inverted) Complement(*bytes);
  std::shared_ptr<const MovieHead> head = MakeMovieHead(std::move(*bytes), layout.inverted, layout);
  if (!head->unusable.empty()) return;
  PrimeSeekBuffer(*head);
  KeepMovieHead(datPath, identity, std::move(head), version);
}

}  // namespace proxy
