#include "proxy/cache_entry.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/key_values.h"
#include "app/logs.h"
#include "app/text_mode.h"
#include "proxy/http_header.h"
#include "proxy/socket.h"
#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/upstream.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kReplayBlock = 262144;
constexpr std::chrono::milliseconds kReplayPause{30};

long long Now() { return static_cast<long long>(std::time(nullptr)); }

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

void CacheEntry::Prepare() {
  size_t question = target.find('?');
  if (question != std::string::npos) {
    baseTarget = target.substr(0, question);
    std::map<std::string, std::string> query;
    int segments = SplitKeyValues(target.substr(question + 1), query, "&");
    auto start = query.find("start");
    auto param = query.find("getHeaderParam");
    if ((segments == 1 || segments == 2) && start != query.end()) {
      startSeconds = std::strtod(start->second.c_str(), nullptr);
      std::printf(" found start %2.2f \n", startSeconds);
      target = baseTarget;
      seekRequested = true;
      nameFromBase = true;
    } else if (param != query.end()) {
      headerParamRequested = true;
      headerParamName = param->second;
    }
  }
  hash = Md5Hex(nameFromBase ? baseTarget : target);

  std::error_code ec;
  const std::string folder = fs::current_path(ec).string() + "/data/cache/";
  fs::create_directories(folder, ec);
  datPath = folder + hash + ".dat";
  infoPath = folder + hash + ".txt";
  headPath = folder + hash + ".head";
}

bool CacheEntry::LoadState() {
  {
    FilePtr dat(std::fopen(datPath.c_str(), "rb"));
    if (!dat) return false;
    datLength = FileLength(datPath);
    if (datLength == 0) return false;
  }
  storedHead.clear();
  storedHeadLength = 0;
  if (!LoadHead()) return false;

  resumePending = false;
  std::string value;
  if (FindHeaderValue(storedHead, "Content-Length", &value)) expectedLength = std::strtoull(value.c_str(), nullptr, 10);
  if (expectedLength < datLength) return false;  // longer than announced
  if (expectedLength > datLength) {
    resumePending = true;
    resumeOffset = datLength;
  }

  // An error page is never replayed as the resource, however it is dated.
  bool valid = IsSuccessStatus(FinalStatus(storedHead));
  if (FindHeaderValue(storedHead, "Last-Modified", &lastModifiedText))
    lastModified = ParseHttpDate(lastModifiedText);
  else
    valid = false;
  if (FindHeaderValue(storedHead, "Expires", &expiresText)) expiresIn = ParseHttpDate(expiresText) - Now();
  return valid;
}

bool CacheEntry::LoadHead() {
  if (!storedHead.empty() && storedHeadLength > 0) return true;
  FilePtr head(std::fopen(headPath.c_str(), "rb"));
  if (!head) return false;
  uint64_t size = FileLength(headPath);
  if (size == 0) return false;
  std::string bytes(size, '\0');
  if (std::fread(bytes.data(), 1, size, head.get()) != size) return false;
  storedHead = std::move(bytes);
  storedHeadLength = size;
  return true;
}

void CacheEntry::StoreHead(const std::string& block) {
  FilePtr head(std::fopen(headPath.c_str(), "wb"));
  if (head) std::fwrite(block.data(), 1, block.size(), head.get());
}

void CacheEntry::WriteInfoFile() {
  FilePtr info(std::fopen(infoPath.c_str(), "wb"));
  if (!info) {
    LogCache("!Error opening [%s]\n", infoPath.c_str());
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "TIME %lld\n", Now());
  std::string lines = "URL  [" + target + "]\nPATH [" + datPath + "]\nHASH [" + hash + "]\n" + text;
  std::string out = ToCrLf(lines);
  std::fwrite(out.data(), 1, out.size(), info.get());
}

bool CacheEntry::BeginNewFile() {
  WriteInfoFile();
  headFile.reset(std::fopen(headPath.c_str(), "w+b"));
  datFile.reset(std::fopen(datPath.c_str(), "w+b"));
  return headFile && datFile;
}

void CacheEntry::AppendInfo(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  FilePtr info(std::fopen(infoPath.c_str(), "ab"));
  if (!info) return;
  std::string out = ToCrLf(std::string_view(text, std::min(static_cast<size_t>(length), sizeof text - 1)));
  std::fwrite(out.data(), 1, out.size(), info.get());
}

bool CacheEntry::ServeFromCache() {
  // Nothing is sent, and no file made, before both the header block and the
  // body can be had: a failure is then answered as such.
  if (mp4Offset == 0 && storedHeadLength == 0 && !LoadHead()) return false;
  datFile.reset(std::fopen(datPath.c_str(), "a+b"));
  if (!datFile) return false;
  if (mp4Offset != 0) {
    if (std::fseek(datFile.get(), static_cast<long>(mp4Offset), SEEK_SET) != 0) return false;
  } else {
    client->WriteRaw(storedHead.data(), storedHead.size());
    ReleaseBuffers();
  }

  std::vector<char> buffer(kReplayBlock);
  AppendInfo("Access [%lld]\n", Now());
  uint64_t total = 0;
  bool stop = false;
  std::FILE* dat = datFile.get();
  while (!std::feof(dat)) {
    if (std::ferror(dat) || stop) break;
    size_t k = std::fread(buffer.data(), 1, buffer.size(), dat);
    if (std::ferror(dat)) AppendInfo("- FERROR[%d] \n", std::ferror(dat));
    total += k;
    if (std::feof(dat)) AppendInfo("- FEOF[%d] \n", std::feof(dat));
    if (k == 0) continue;
    int error = client->WriteRaw(buffer.data(), k);
    // The pace is kept by a pause after each block, so the first goes out at once.
    if (datLength > kReplayBlock && !std::feof(dat)) std::this_thread::sleep_for(platform::Scaled(kReplayPause));
    if (error != 0 && platform::IsClientGoneError(error)) {
      AppendInfo("- SOCKET CLOSED on sending cache [WSAECONNABORTED]\n");
      stop = true;
      resumePending = false;
    } else if (error != 0) {
      AppendInfo("- SOCKET ERROR %d \n", error);
      resumePending = false;
    }
  }
  AppendInfo(" Totallen:%llu Filesize:%llu\n", static_cast<unsigned long long>(total),
             static_cast<unsigned long long>(datLength));
  return true;
}

void CacheEntry::StopCaching() {
  cachingStopped = true;
  datFile.reset();
  headFile.reset();
  if (use.CanWrite()) Invalidate();
}

void CacheEntry::Invalidate() {
  std::error_code ec;
  fs::remove(datPath, ec);
  fs::remove(headPath, ec);
}

CacheEntry::~CacheEntry() {
  Close();
  use.Release();
}

void CacheEntry::ReleaseBuffers() {
  storedHead.clear();
  storedHead.shrink_to_fit();
  storedHeadLength = 0;
  headerBlock.clear();
  headerBlock.shrink_to_fit();
}

void CacheEntry::Close() {
  ReleaseBuffers();
  datFile.reset();
  headFile.reset();
}

void CacheEntry::SendNoInternet() {
  if (!client) return;
  static const char* const kLines[] = {"HTTP/1.1 404 Not Found",
                                       "Server: localhost",
                                       "Content-Type: text/html",
                                       "Content-Length: 23",
                                       "Date: Wed, 23 Apr 2008 23:44:04 GMT",
                                       "",
                                       "No Internet Connection!"};
  for (const char* line : kLines) client->WriteLine(line);
}

namespace {

// Movie heads run to megabytes; their buffers are kept for the next seek so
// that its memory is already mapped (a fresh mapping costs a page fault per
// page, more than reading the head itself).
std::mutex g_bufferLock;
std::vector<std::string> g_buffers;
constexpr size_t kKeptBuffers = 4;
constexpr size_t kSmallestKept = 256 * 1024;

}  // namespace

std::string TakeBuffer(size_t capacity) {
  std::lock_guard<std::mutex> lock(g_bufferLock);
  for (auto it = g_buffers.begin(); it != g_buffers.end(); ++it) {
    if (it->capacity() >= capacity) {
      std::string buffer = std::move(*it);
      g_buffers.erase(it);
      return buffer;
    }
  }
  std::string buffer;
  buffer.reserve(capacity);
  return buffer;
}

void ReturnBuffer(std::string&& buffer) {
  if (buffer.capacity() < kSmallestKept) return;
  buffer.clear();
  std::lock_guard<std::mutex> lock(g_bufferLock);
  if (g_buffers.size() < kKeptBuffers) g_buffers.push_back(std::move(buffer));
}

std::optional<std::string> ReadFilePrefix(const std::string& path, uint64_t n, size_t spare) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file || FileLength(path) < n) return std::nullopt;
  std::string bytes = TakeBuffer(n + spare);
  bytes.resize(n);
  if (std::fread(bytes.data(), 1, n, file.get()) != n) {
    ReturnBuffer(std::move(bytes));
    return std::nullopt;
  }
  return bytes;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

uint64_t FileLength(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}
