#include "proxy/entry/entry_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace proxy {

using namespace std::chrono_literals;

namespace {

TEST(EntryUse, ManyUseOneWritesAndTheCleanerWaitsForAll) {
  EntryUse writer, reader, other;
  writer.Join("h");
  reader.Join("h");
  EXPECT_TRUE(IsEntryInUse("h"));
  EXPECT_TRUE(writer.TryWrite(WriteKind::Download));
  EXPECT_FALSE(reader.TryWrite(WriteKind::Store)) << "one writer at a time";
  EXPECT_TRUE(reader.Progress().writing);
  EXPECT_FALSE(other.TryJoinAlone("h")) << "the cleaner leaves an entry in use alone";
  writer.EndWrite();
  EXPECT_TRUE(reader.TryWrite(WriteKind::Store));
  reader.Release();
  writer.Release();
  EXPECT_FALSE(IsEntryInUse("h"));
  EXPECT_TRUE(other.TryJoinAlone("h"));
  EXPECT_TRUE(other.IsWriter());
}

// A follower wakes for the head, for each step of the body, and for the
// writer's end; a writer's generation tells one download from the next.
TEST(EntryUse, FollowersSeeTheWritersProgress) {
  EntryUse writer, follower;
  writer.Join("g");
  follower.Join("g");
  ASSERT_TRUE(writer.TryWrite(WriteKind::Download));
  const uint64_t generation = follower.Progress().generation;
  EXPECT_FALSE(follower.Progress().headReady);

  auto head = std::async(std::launch::async, [&] { return follower.WaitForProgress(generation, true, 0); });
  writer.HeadReady();
  EXPECT_TRUE(head.get().headReady);

  auto body = std::async(std::launch::async, [&] { return follower.WaitForProgress(generation, false, 100); });
  writer.BodyWritten(100);  // nothing new for a reader that has 100 bytes
  EXPECT_EQ(body.wait_for(50ms), std::future_status::timeout);
  writer.BodyWritten(250);
  EXPECT_EQ(body.get().bodyOnDisk, 250u);

  auto end = std::async(std::launch::async, [&] { return follower.WaitForProgress(generation, false, 250); });
  writer.EndWrite();
  EXPECT_FALSE(end.get().writing);
  ASSERT_TRUE(writer.TryWrite(WriteKind::Download));
  EXPECT_NE(follower.Progress().generation, generation);
  EXPECT_FALSE(follower.Progress().headReady) << "a new download's header block is its own";
}

// One probe for the requests that revalidate together; its outcome holds
// for those that come soon after, and a write makes it stale.
TEST(EntryUse, RevalidationIsSharedWhileItRuns) {
  EntryUse first, second, third;
  first.Join("v");
  second.Join("v");
  third.Join("v");
  bool valid = false, probe = false;
  ASSERT_FALSE(first.SharedValidation(1s, &valid, &probe));
  EXPECT_TRUE(probe);
  auto waiting = std::async(std::launch::async, [&] {
    bool v = false, p = false;
    bool shared = second.SharedValidation(1s, &v, &p);
    return shared && v && !p;
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "waits for the running probe";
  first.PublishValidation(true);
  EXPECT_TRUE(waiting.get());

  ASSERT_TRUE(third.TryWrite(WriteKind::Store));
  third.EndWrite();
  EXPECT_FALSE(second.SharedValidation(1s, &valid, &probe)) << "a write makes the outcome stale";
  EXPECT_TRUE(probe);
  second.Release();  // a probe that never finished
  EXPECT_FALSE(first.SharedValidation(1s, &valid, &probe));
  EXPECT_TRUE(probe);
}

// What an entry in use knows of its body stands only as far as the file
// reaches: a body cut under it is held to the cut, while a file that merely
// grew since its caller looked keeps what the entry knows.
TEST(EntryUse, NothingIsHeldPastTheBodysEnd) {
  testsupport::TempDir dir;
  const std::string dat = (dir.path() / "e.dat").string();
  testsupport::WriteFile(dat, std::string(1000, 'x'));
  const BodyFiles files{dat, dat + ".ranges", VersionName{1000, "Wed, 01 Jan 2003 00:00:00 GMT", ""}};
  platform::FileIdentity whole, earlier;
  ASSERT_TRUE(platform::IdentifyFile(dat, &whole));
  earlier = whole;
  earlier.size = 400;  // as a caller saw it before the writer's last bytes

  EntryUse first, second, third;
  first.Join("cut");
  second.Join("cut");
  third.Join("cut");
  EXPECT_EQ(first.ShareHeld(files, whole, ByteRanges::Prefix(1000), false), ByteRanges::Prefix(1000));
  EXPECT_EQ(second.ShareHeld(files, earlier, ByteRanges::Prefix(400), false), ByteRanges::Prefix(1000));

  std::filesystem::resize_file(dat, 600);
  platform::FileIdentity cut;
  ASSERT_TRUE(platform::IdentifyFile(dat, &cut));
  EXPECT_EQ(third.ShareHeld(files, cut, ByteRanges::Prefix(600), false), ByteRanges::Prefix(600));
  EXPECT_EQ(first.HeldEnd(cut, 0), 600u) << "every user of the entry sees the cut";
}

}  // namespace

}  // namespace proxy
