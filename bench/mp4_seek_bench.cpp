// mp4_seek_rewrite on the head of a long movie (STREMORA_BENCH_HEAD names the
// file: its bytes up to the mdat header), at the start and in the middle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

void SeekRewrite(benchmark::State& state) {
  if (Head().empty()) {
    state.SkipWithError("set STREMORA_BENCH_HEAD to a movie head");
    return;
  }
  const float start = static_cast<float>(state.range(0));
  for (auto _ : state) {
    std::string head = Head();
    uint32_t resume = 0;
    benchmark::DoNotOptimize(mp4_seek_rewrite(start, head, &resume));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Head().size()));
}

// The copy of the head that every iteration needs, measured alone.
void CopyHead(benchmark::State& state) {
  for (auto _ : state) {
    std::string head = Head();
    benchmark::DoNotOptimize(head.data());
  }
}

BENCHMARK(SeekRewrite)->Arg(0)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyHead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
