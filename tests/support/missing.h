#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

// scripts/test (and so CI) sets STREMORA_REQUIRE_ALL=1: there every tool and
// input a test needs is installed or built, and one that is missing is a
// fault of the machine, not a reason to pass without testing. By hand, a
// test without its tools is skipped.
inline bool EverythingRequired() {
  const char* value = std::getenv("STREMORA_REQUIRE_ALL");
  return value && *value && std::strcmp(value, "0") != 0;
}

inline ::testing::TestPartResult::Type MissingOutcome() {
  return EverythingRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* MissingPrefix() {
  return EverythingRequired() ? "missing, and STREMORA_REQUIRE_ALL is set" : "";
}

}  // namespace testsupport

// As GTEST_SKIP() for a tool or input the test cannot run without, e.g.
//   if (FindOnPath("Xvfb").empty()) STREMORA_SKIP_MISSING() << "Xvfb is not installed";
// a fatal failure instead where everything is required (see above).
#define STREMORA_SKIP_MISSING() \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::testsupport::MissingPrefix(), ::testsupport::MissingOutcome())
