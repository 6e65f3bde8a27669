#include <gtest/gtest.h>

#include "shell/about.h"
#include "shell/flash_bridge.h"
#include "shell/navigation.h"
#include "shell/player_url.h"
#include "shell/window_modes.h"

namespace shell {

namespace {

TEST(PlayerUrl, AddressesAndFlashVars) {
  PlayerSettings s{"Localhost", "8090", "tv.example", "", "g1", "3", false, false};
  EXPECT_EQ(IntroMovieAddress(s), "http://Localhost:8090/tv.example/f2/displays/intro.swf?guid=g1");
  EXPECT_EQ(MainMovieAddress(s), "http://Localhost:8090/tv.example/f2/player.swf");
  EXPECT_EQ(MainMovieFlashVars(s),
            "&g_bLocalProxy=true&g_nLocalProxyPort=8090&cfg=http%3A%2F%2FLocalhost:8090%2Ftv.example"
            "%2Fplayerconfig%2Fstremo%3Fid%3Dproxy%26port%3D8090&m_bAutoplay=true&guid=g1&runs=3");

  PlayerSettings all{"127.0.0.1", "4321", "tv.example", "fr", "", "", true, true};
  EXPECT_EQ(IntroMovieAddress(all), "http://127.0.0.1:4321/tv.example/f2/displays/fr.swf?guid=");
  EXPECT_EQ(MainMovieFlashVars(all),
            "&g_bLocalProxy=true&g_nLocalProxyPort=4321&cfg=http%3A%2F%2F127.0.0.1:4321%2Ftv.example"
            "%2Fplayerconfig%2Fstremo%3Fid%3Dproxy2%26port%3D4321%26lang%3Dfr%26debug%3Dtrue"
            "&m_bAutoplay=true&guid=&runs=");
}

TEST(FlashBridge, ReadsRequestsAsTheMovieSendsThem) {
  auto call = [](const std::string& name, const std::string& args) {
    return "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" + args + "</arguments></invoke>";
  };
  auto menu = ParseFlashRequest(call("tavlox_MenuComplete", "<string>x</string><string>y</string>"));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->name, "tavlox_MenuComplete");

  auto open = ParseFlashRequest(call("tavlox_OpenBrowser", "<string>http://h/p</string><string>Welcome</string>"));
  ASSERT_TRUE(open && open->first && open->second);
  EXPECT_EQ(*open->first, "http://h/p");
  EXPECT_EQ(*open->second, "Welcome");
  auto one = ParseFlashRequest(call("tavlox_OpenBrowser", "<string>http://h/p</string>"));
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->second);

  auto bare = ParseFlashRequest("<invoke name=\"tavlox_Fullscreen\"/>");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->hasArguments);
  for (const char* broken : {"", "<invoke>", "not xml", "<other name=\"x\"", "<invoke returntype=\"xml\"/>"})
    EXPECT_FALSE(ParseFlashRequest(broken)) << broken;

  EXPECT_EQ(MovieEventRequest("StageQuality", "LOW"),
            "<invoke name=\"tavlox_HandleEvent\" returntype=\"xml\"><arguments><string>StageQuality</string>"
            "<string>LOW</string></arguments></invoke>");
  const std::tuple<int, const char*, const char*> commands[] = {
      {1076, "StageQuality", "LOW"},   {1077, "StageQuality", "MEDIUM"}, {1078, "StageQuality", "HIGH"},
      {1079, "StageQuality", "BEST"},  {1080, "StreamQuality", "LOW"},   {1081, "StreamQuality", "MEDIUM"},
      {1082, "StreamQuality", "HIGH"}, {1083, "Offline", "true"},        {1084, "Online", "true"},
      {1085, "OpenParentalControl", "true"}, {1086, "Subtitles", "swap"}};
  for (auto [command, event, value] : commands) {
    std::string e, v;
    ASSERT_TRUE(CommandMovieEvent(command, &e, &v)) << command;
    EXPECT_EQ(e, event);
    EXPECT_EQ(v, value);
  }
  std::string e, v;
  EXPECT_FALSE(CommandMovieEvent(1075, &e, &v));
}

TEST(Navigation, PaneRules) {
  struct Case {
    const char* url;
    unsigned flags;
    const char* frame;
    PaneCommand command;
    bool cancel, outside;
  };
  const Case cases[] = {
      {"stremomsg://TermsAndConditions/Cancel/", 0, "", PaneCommand::TermsCancel, true, false},
      {"stremomsg://TermsAndConditions/Accept/", 0, "", PaneCommand::TermsAccept, true, false},
      {"stremomsg://CloseBrowser/", 0, "", PaneCommand::CloseBrowser, false, false},
      {"stremomsg://CloseBrowser", 0x40, "", PaneCommand::None, true, true},
      {"stremomsg://AdultCheck/Accept/", 0, "", PaneCommand::AdultAccept, true, false},
      {"stremomsg://AdultCheck/Cancel/", 0, "", PaneCommand::AdultCancel, true, false},
      {"http://other.example/page", 0x40, "", PaneCommand::None, true, true},
      {"http://other.example/page", 0x10040, "", PaneCommand::None, true, true},
      {"http://other.example/page", 0x44, "", PaneCommand::None, false, false},
      {"http://h/stremointernal/terms.html", 0x40, "", PaneCommand::None, false, false},
      {"about:blank", 0x40, "", PaneCommand::None, false, false},
      {"http://h/stremointernal/x", 0, "_blank", PaneCommand::None, true, false},
      {"stremomsg://CloseBrowser/", 0, "frame", PaneCommand::CloseBrowser, true, false},
  };
  for (const Case& c : cases) {
    NavigationDecision d = DecideNavigation(c.url, c.flags, c.frame);
    EXPECT_EQ(d.command, c.command) << c.url;
    EXPECT_EQ(d.cancel, c.cancel) << c.url << " " << c.flags;
    EXPECT_EQ(d.openOutside, c.outside) << c.url << " " << c.flags;
  }
}

TEST(WindowModes, FullscreenHeightRule) {
  auto offer = [](std::vector<platform::DisplayMode> modes) {
    return [modes](int i, platform::DisplayMode* m) {
      if (i < 0 || static_cast<size_t>(i) >= modes.size()) return false;
      *m = modes[static_cast<size_t>(i)];
      return true;
    };
  };
  EXPECT_EQ(FullscreenHeight(1280, 1024, offer({{1280, 1024}, {800, 600}})), 819);
  EXPECT_EQ(FullscreenHeight(1920, 1080, offer({})), 576);
  EXPECT_EQ(FullscreenHeight(1280, 1024, offer({{1024, 768}, {1280, 1024}, {1024, 600}})), 600);
}

TEST(About, LineKeepsItsTrailingSpace) { EXPECT_EQ(AboutLine(), "tavlox Stremora TV 1.0.11897 "); }

}  // namespace

}  // namespace shell
