#ifdef STREMORA_HAVE_X11
#include "platform/window/x11_display_modes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
// After gtest: Xlib's Bool macro would break its headers.
#include <X11/Xlib.h>

#include <ostream>
#include <utility>
#include <vector>

#include "support/missing.h"
#include "support/virtual_display.h"

namespace platform {
void PrintTo(const DisplayMode& m, std::ostream* os) {
  *os << m.width << "x" << m.height << "x" << m.bitsPerPixel << "@" << m.frequency;
}
}  // namespace platform

using platform::DisplayMode;
using platform::X11DisplayModes;
using testsupport::VirtualDisplay;

namespace {

// The root window's size as a freshly connected client (GDK) learns it.
std::pair<int, int> RootSize() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {0, 0};
  const int screen = DefaultScreen(display);
  std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  XCloseDisplay(display);
  return size;
}

TEST(X11DisplayModesTest, SwitchesToTheModesOfTheScreenAndBack) {
  if (testsupport::FindOnPath("Xvfb").empty()) STREMORA_SKIP_MISSING() << "Xvfb is not on PATH";
  VirtualDisplay server(1280, 1024, 24);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.AddMode(1024, 768));
  ASSERT_TRUE(server.AddMode(1024, 600));
  ::setenv("DISPLAY", server.name().c_str(), 1);

  X11DisplayModes modes;
  ASSERT_TRUE(modes.ok());
  const DisplayMode original = modes.Current();
  EXPECT_EQ(original.width, 1280);
  EXPECT_EQ(original.height, 1024);
  EXPECT_EQ(original.bitsPerPixel, 24);

  std::vector<DisplayMode> listed;
  DisplayMode mode;
  for (int i = 0; i < 100 && modes.Enumerate(i, &mode); ++i) listed.push_back(mode);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], original);
  EXPECT_EQ(listed[1], (DisplayMode{1024, 768, 24, 60}));
  EXPECT_EQ(listed[2], (DisplayMode{1024, 600, 24, 60}));
  EXPECT_FALSE(modes.Enumerate(3, &mode));
  EXPECT_FALSE(modes.Enumerate(-1, &mode));

  struct Step {
    DisplayMode request;
    bool accepted;
    DisplayMode after;
  };
  const Step steps[] = {
      {{1024, 768, 24, 60}, true, {1024, 768, 24, 60}},
      // No 75 Hz mode of that size: the one there is. The depth stays.
      {{1024, 600, 32, 75}, true, {1024, 600, 24, 60}},
      // No such mode, and one beyond the screen's maximum: refused, unchanged.
      {{1024, 819, 24, 60}, false, {1024, 600, 24, 60}},
      {{1600, 1200, 24, 60}, false, {1024, 600, 24, 60}},
      {{1024, 768, 24, 60}, true, {1024, 768, 24, 60}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.request.width) + "x" + std::to_string(step.request.height));
    EXPECT_EQ(modes.Change(step.request), step.accepted);
    EXPECT_EQ(modes.Current(), step.after);
    EXPECT_EQ(RootSize(), std::make_pair(step.after.width, step.after.height));
  }

  // Back to the mode before the first change, however many came after it.
  modes.RestoreOriginal();
  EXPECT_EQ(modes.Current(), original);
  EXPECT_EQ(RootSize(), std::make_pair(1280, 1024));
  modes.RestoreOriginal();
  EXPECT_EQ(modes.Current(), original);

  // A change is temporary: it ends with the object that made it.
  {
    X11DisplayModes other;
    ASSERT_TRUE(other.Change({1024, 600, 24, 60}));
    EXPECT_EQ(RootSize(), std::make_pair(1024, 600));
  }
  EXPECT_EQ(RootSize(), std::make_pair(1280, 1024));
}

TEST(X11DisplayModesTest, WithoutADisplayNothingHappens) {
  ::unsetenv("DISPLAY");
  X11DisplayModes modes;
  EXPECT_FALSE(modes.ok());
  DisplayMode mode;
  EXPECT_FALSE(modes.Enumerate(0, &mode));
  EXPECT_FALSE(modes.Change({1024, 768, 32, 60}));
  EXPECT_EQ(modes.Current(), DisplayMode{});
  modes.RestoreOriginal();
}

}  // namespace
#endif
