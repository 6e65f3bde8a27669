#include "proxy/entry/buffer_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace proxy {

namespace {

// A seek's tail and the head it writes ask for a few bytes more or less of
// the same size: one buffer serves both in turn.
TEST(BufferPool, NearlyEqualSizesShareABuffer) {
  std::string tail = TakeBuffer(5950759);
  tail.resize(5950759, 't');
  const char* memory = tail.data();
  ReturnBuffer(std::move(tail));
  EXPECT_TRUE(tail.empty());
  const std::string head = TakeBuffer(5951015);
  // That buffer, or a spare made meanwhile (written whole): nothing to map.
  EXPECT_TRUE(head.data() == memory || head.size() == head.capacity());
  EXPECT_GE(head.capacity(), 5951015u);
}

// Once a large buffer has been taken, spares of its size appear, every page
// of them written (their length is their capacity), so that the next seek
// maps nothing.
TEST(BufferPool, SparesOfTheSizeTakenAreMadeAhead) {
  std::vector<std::string> taken;  // held, so that each take meets another buffer
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        taken.push_back(TakeBuffer(3 << 20));
        return taken.back().size() == taken.back().capacity() && taken.back().size() >= (3u << 20);
      },
      std::chrono::seconds(10), std::chrono::milliseconds(200)))  // each take delays the spares a little
      << "no spare of the size taken";
}

}  // namespace

}  // namespace proxy
