// The seek's new head written from the read-only head of a long movie
// (STREMORA_BENCH_HEAD names the file: its bytes up to the mdat header), at
// the start and in the middle, as the proxy does it on the mapped file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mp4/seek_rewrite.h"

namespace {

const std::string& Head() {
  static const std::string head = [] {
    const char* path = std::getenv("STREMORA_BENCH_HEAD");
    std::ifstream in(path ? path : "", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return head;
}

// The head's bytes; null, with the benchmark skipped, when none was given.
const uint8_t* HeadBytes(benchmark::State& state) {
  if (!Head().empty()) return reinterpret_cast<const uint8_t*>(Head().data());
  state.SkipWithError("set STREMORA_BENCH_HEAD to a movie head");
  return nullptr;
}

void SeekRewrite(benchmark::State& state) {
  const uint8_t* bytes = HeadBytes(state);
  if (!bytes) return;
  const float start = static_cast<float>(state.range(0));
  std::string out;  // reused, as the proxy reuses its buffers
  for (auto _ : state) {
    const core::Result<mp4::Mp4Movie> movie = mp4::mp4_movie_from_head(bytes, Head().size());
    if (!movie) continue;
    core::Result<mp4::Mp4SeekHead> built =
        mp4::mp4_seek_build(start, *movie, nullptr, nullptr, nullptr, std::move(out));
    if (built) out = std::move(built->head);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Head().size()));
}

// The same as a cached movie's seek does it: the moov indexed once, kept,
// and the unchanged runs of the old head named as pieces instead of copied.
void SeekBuildKeptIndex(benchmark::State& state) {
  const uint8_t* bytes = HeadBytes(state);
  if (!bytes) return;
  const float start = static_cast<float>(state.range(0));
  const core::Result<mp4::Mp4Movie> movie = mp4::mp4_movie_from_head(bytes, Head().size());
  if (!movie) {
    state.SkipWithError(movie.why().c_str());
    return;
  }
  const std::shared_ptr<const mp4::MoovIndex> index = mp4::mp4_index_movie(*movie);
  std::string out;
  std::vector<mp4::Mp4HeadPiece> pieces;
  for (auto _ : state) {
    core::Result<mp4::Mp4SeekHead> built = mp4::mp4_seek_build(start, *movie, index, &pieces, nullptr, std::move(out));
    if (built) out = std::move(built->head);
    benchmark::DoNotOptimize(out.data());
  }
}

// A copy of the whole head, for scale.
void CopyHead(benchmark::State& state) {
  for (auto _ : state) {
    std::string head = Head();
    benchmark::DoNotOptimize(head.data());
  }
}

BENCHMARK(SeekRewrite)->Arg(0)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekBuildKeptIndex)->Arg(0)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyHead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
