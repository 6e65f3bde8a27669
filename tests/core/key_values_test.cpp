#include "core/key_values.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* text;
  const char* separator;
  int count;
  std::map<std::string, std::string> entries;
};

TEST(SplitKeyValues, Cases) {
  const SplitCase cases[] = {
      {"start=12.5&x=1", "&", 2, {{"start", "12.5"}, {"x", "1"}}},
      {"start=3", "&", 1, {{"start", "3"}}},
      {"a;b", ";", 2, {}},
      {"a;b=1", ";", 2, {{"a;b", "1"}, {"b", "1"}}},
      {"lang=de title=TV", " ", 2, {{"lang", "de"}, {"title", "TV"}}},
      {"title=My TV", " ", 2, {{"title", "My"}}},
      {"k=1 k=2", " ", 2, {{"k", "2"}}},
      {"k=", " ", 1, {{"k", ""}}},
      {"", "&", 1, {}},
      {"a=1&&b=2&", "&", 4, {{"a", "1"}, {"&b", "2&"}, {"b", "2"}}},
      {"a=1", "", 1, {{"a", "1"}}},
      {"a=1::b=2", "::", 2, {{"a", "1"}, {"b", "2"}}},
  };
  for (const SplitCase& c : cases) {
    std::map<std::string, std::string> got;
    EXPECT_EQ(SplitKeyValues(c.text, got, c.separator), c.count) << c.text;
    EXPECT_EQ(got, c.entries) << c.text;
  }
}

}  // namespace
