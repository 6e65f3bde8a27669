#include "proxy/entry/entry_ranges.h"

#include <gtest/gtest.h>

#include "proxy/entry/entry_version.h"

namespace proxy {

namespace {

ByteRanges Of(std::initializer_list<ByteRanges::Run> runs) {
  ByteRanges r;
  for (const auto& [first, end] : runs) r.Add(first, end);
  return r;
}

// Runs merge where they touch or overlap; a reader finds the run it is in
// and where the next one starts.
TEST(ByteRanges, MergeAndAnswerWhereTheHeldBytesAre) {
  ByteRanges r = Of({{100, 200}, {0, 50}, {300, 400}, {150, 320}});
  EXPECT_EQ(r.runs(), (std::vector<ByteRanges::Run>{{0, 50}, {100, 400}}));
  EXPECT_EQ(r.HeldEnd(0), 50u);
  EXPECT_EQ(r.HeldEnd(50), 50u) << "a gap starts there";
  EXPECT_EQ(r.HeldEnd(250), 400u);
  EXPECT_EQ(r.NextHeld(50), 100u);
  EXPECT_EQ(r.NextHeld(100), UINT64_MAX);
  EXPECT_TRUE(r.Holds(120, 400));
  EXPECT_FALSE(r.Holds(40, 120));
  r.Add(50, 100);
  EXPECT_EQ(r, ByteRanges::Prefix(400));
  ByteRanges sparse = Of({{0, 50}, {100, 200}, {300, 400}});
  sparse.Cut(150);
  EXPECT_EQ(sparse, Of({{0, 50}, {100, 150}})) << "a cut drops what lies past it";
  sparse.Cut(100);
  EXPECT_EQ(sparse, Of({{0, 50}}));
}

// A record reads back as written for its version; anything else is refused
// with its reason.
TEST(RangesRecord, IsReadOnlyWhenItIsSoundAndOfTheVersionBesideIt) {
  const VersionName version{1000, "Wed, 01 Jan 2003 00:00:00 GMT", "\"v1\""};
  const ByteRanges held = Of({{0, 100}, {500, 700}});
  const std::string record = FormatRangesRecord(held, version);
  ByteRanges read;
  std::string why;
  ASSERT_TRUE(ParseRangesRecord(record, version, 700, &read, &why)) << why;
  EXPECT_EQ(read, held);

  VersionName other = version;
  other.tag = "\"v2\"";
  std::string changed = record;
  changed[changed.find("500")] = '4';
  struct Case {
    const char* name;
    std::string text;
    VersionName version;
    uint64_t bodySize;
  } cases[] = {
      {"cut short", record.substr(0, record.size() - 5), version, 700},
      {"changed", changed, version, 700},
      {"another version", record, other, 700},
      {"past the body", record, version, 699},
      {"past the version", FormatRangesRecord(Of({{0, 1001}}), {1001, version.lastModified, version.tag}), version, 2000},
      {"empty", "", version, 700},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseRangesRecord(c.text, c.version, c.bodySize, &read, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

}  // namespace

}  // namespace proxy
