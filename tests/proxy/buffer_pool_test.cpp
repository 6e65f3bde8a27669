#include "proxy/buffer_pool.h"

#include <gtest/gtest.h>

#include <chrono>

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
  std::string kept = TakeBuffer(3 << 20);
  std::string spare;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        ReturnBuffer(std::move(spare));
        spare = TakeBuffer(3 << 20);
        return spare.size() == spare.capacity() && spare.size() >= (3u << 20);
      },
      std::chrono::seconds(10), std::chrono::milliseconds(200)))  // each take delays the spares a little
      << "no spare of the size taken";
}

}  // namespace

}  // namespace proxy
