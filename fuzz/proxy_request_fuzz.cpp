// What a client can put into a request: the request line, the query that
// names the cache entry, and the header block searched for a value; and what
// an upstream can put into a reply's start, read for its playing time.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "proxy/entry/cache_entry.h"
#include "proxy/entry/http_header.h"
#include "proxy/server/playing_time.h"
#include "proxy/server/request.h"
#include "proxy/upstream/upstream.h"

namespace {
char g_folder[] = "/tmp/stremora-fuzz-XXXXXX";
void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Prepare creates data/cache/ below the current folder, and talks on stdout.
  if (!::mkdtemp(g_folder)) std::abort();
  std::atexit(RemoveFolder);
  std::filesystem::current_path(g_folder);
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  proxy::ParsedRequest request = proxy::ParseRequestLine(input);
  if (request.target.size() > input.size()) std::abort();

  proxy::CacheEntry entry;
  entry.request.target = request.target.empty() ? input : request.target;
  entry.Prepare();
  if (entry.hash.size() != 32) std::abort();
  if (entry.request.seekRequested && entry.request.target != entry.request.baseTarget) std::abort();

  std::string value;
  size_t position = 0, length = 0;
  size_t cut = input.find('\n');
  std::string name = cut == std::string::npos ? "Content-Length" : input.substr(0, cut);
  if (proxy::FindHeaderValue(input, name, &value, &position, &length)) {
    if (position + length > input.size() || input.compare(position, length, value) != 0) std::abort();
  }

  // The same reply read at once and in pieces of the first byte's size.
  proxy::PlayingTimeReader whole, pieces;
  whole.Feed(input);
  const size_t piece = input.empty() ? 1 : static_cast<unsigned char>(input[0]) + 1;
  for (size_t at = 0; at < input.size() && pieces.Feed(std::string_view(input).substr(at, piece)); at += piece) {
  }
  if (whole.PlayingTime() != pieces.PlayingTime()) std::abort();
  if (whole.PlayingTime() && (whole.PlayingTime()->count() <= 0 || whole.PlayingTime()->count() > 24LL * 3600 * 1000))
    std::abort();
  return 0;
}
