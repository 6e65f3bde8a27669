// The player window of the real program, driven through STREMORA_SCRIPT and
// read back from STREMORA_TRACE.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/fake_screensaver.h"
#include "support/missing.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// Starts the built program headless in a temporary folder, has it play a list of window, movie and
// browser-pane events, and checks the trace it leaves behind. Most tests go through one fixture
// helper that writes the configuration and the script, waits for the program to end and hands back
// the trace. Small builders produce the movie's calls for the script and the event texts expected
// in the trace, and an ordered search compares the two. The last test drives a live program
// itself, because it has to send requests through the proxy while the window is still open.
const std::string kOpen = "<invoke name=\"";
const std::string kArgs = "\" returntype=\"xml\"><arguments>";
const std::string kEnd = "</arguments></invoke>";

// Builds one script line in which the movie in control 1000 calls the window. The arguments go in
// as ready-made XML without escaping, so callers pass whole elements such as
// <string>Toggle</string>, or nothing for an empty argument list. The result must stay on one
// line, since the script is read as lines.
std::string Call(const std::string& name, const std::string& arguments = "") {
  return "flashcall 1000 " + kOpen + name + kArgs + arguments + kEnd;
}

// The reverse direction: the text traced when the window calls the movie. The trace puts the call
// in quotes and escapes the quotes inside it, so the markup carries backslashes here while Call
// writes plain quotes. The closing quote is part of the text, so a longer value cannot match by
// accident.
std::string Event(const std::string& event, const std::string& value) {
  return "CallFunction 1000 \"<invoke name=\\\"tavlox_HandleEvent\\\" returntype=\\\"xml\\\"><arguments><string>" +
         event + "</string><string>" + value + "</string></arguments></invoke>\"";
}

class ShellTest : public ::testing::Test {
 protected:
  // Runs the program with the configuration and script until it ends (the
  // script closes it) and returns its trace.
  std::string Run(const std::string& config, const std::vector<std::string>& script,
                  std::map<std::string, std::string> env = {}) {
    // A new port for every run, so expected addresses must be built with Port() after Run has
    // returned, and built again after a second Run.
    port_ = FreePort();
    // The caller's text continues the [CONFIG] section after the Port line. It can start with
    // plain keys and open further sections such as [INFO] itself.
    WriteFile(dir_.path() / "data/stremoconfig.ini", "[CONFIG]\r\nPort=" + std::to_string(port_) + "\r\n" + config);
    std::string text;
    for (const std::string& line : script) text += line + "\n";
    WriteFile(dir_.path() / "script.txt", text);
    // A test may call Run twice in the same folder; without this, a second run that wrote nothing
    // would be judged by the first one's trace.
    std::filesystem::remove(dir_.path() / "trace.txt");
    // insert leaves an existing key alone, so values given by the test take precedence over these
    // defaults.
    env.insert({"STREMORA_UI", "headless"});
    env.insert({"STREMORA_NET_STATE", "none"});
    env.insert({"STREMORA_SCRIPT", (dir_.path() / "script.txt").string()});
    env.insert({"STREMORA_TRACE", (dir_.path() / "trace.txt").string()});
    env.insert({"XDG_RUNTIME_DIR", runtime_.str()});
    Process p(STREMORA_EXECUTABLE, {}, dir_.str(), env);
    // -1 means the program was still running after 90 seconds. ADD_FAILURE marks the test failed
    // but does not return, so the trace is still read and the caller's checks show how far the
    // script got.
    if (p.Wait(90s) == -1) {
      p.Signal(SIGTERM);
      p.Wait(30s);
      ADD_FAILURE() << "the script did not end the program";
    }
    return ReadFile(dir_.path() / "trace.txt");
  }

  // Each line appears, in this order.
  static void ExpectInOrder(const std::string& trace, const std::vector<std::string>& lines) {
    // Each search starts behind the previous match, so a text listed twice needs two occurrences.
    // Entries may be fragments of a line, and other lines may lie between them; proving that
    // something is absent needs a separate check. A failed ASSERT leaves only this function, not
    // the calling test.
    size_t at = 0;
    for (const std::string& line : lines) {
      size_t found = trace.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n--- trace:\n" << trace;
      at = found + line.size();
    }
  }

  std::string Port() const { return std::to_string(port_); }

  // dir_ holds the configuration, script, trace and logo; runtime_ is the program's private
  // runtime folder. Both last for one test and are shared by its runs.
  TempDir dir_, runtime_;
  int port_ = 0;
};

TEST_F(ShellTest, MovieAddressesAndParameters) {
  std::string trace = Run("Server=tv.example\r\nWindowTitle=My_TV\r\n[INFO]\r\nguid=g1\r\nruns=3\r\n", {"close"});
  const std::string host = "http://Localhost:" + Port();
  // The underscore in WindowTitle becomes a space in the caption. The cfg address is one FlashVars
  // value, so its own separators are escaped: %3Fid%3Dproxy%26port%3D stands for ?id=proxy&port=,
  // which keeps port from being read as a separate variable. The colon before the port stays as it
  // is.
  ExpectInOrder(trace, {"SystemMenu \"&About...\" 16", "Icon 128", "Put 1003 BackgroundColor \"0\"",
                        "Put 1003 WMode \"Opaque\"",
                        "Put 1003 Movie \"" + host + "/tv.example/f2/displays/intro.swf?guid=g1\"", "Splash close",
                        "Move 1003 0 0 846 660", "Caption \"My TV\"", "Put 1000 WMode \"Window\"",
                        "Put 1000 FlashVars \"&g_bLocalProxy=true&g_nLocalProxyPort=" + Port() +
                            "&cfg=http%3A%2F%2FLocalhost:" + Port() +
                            "%2Ftv.example%2Fplayerconfig%2Fstremo%3Fid%3Dproxy%26port%3D" + Port() +
                            "&m_bAutoplay=true&guid=g1&runs=3\"",
                        "Put 1000 Movie \"" + host + "/tv.example/f2/player.swf\"", "Move 1000 0 0 1 1",
                        "Move 1004 0 0 0 0", "Close", "EndModal 2"});

  // Without an [INFO] section, guid and runs are still passed, but empty. Language selects fr.swf
  // in place of intro.swf and also appears in the escaped cfg address.
  trace = Run("Server=tv.example\r\nLanguage=fr\r\nDebug=1\r\nProxy=proxyhost:3128\r\n", {"close"});
  const std::string proxied = "http://127.0.0.1:" + Port();
  ExpectInOrder(trace, {"Put 1003 Movie \"" + proxied + "/tv.example/f2/displays/fr.swf?guid=\"",
                        "Put 1000 FlashVars \"&g_bLocalProxy=true&g_nLocalProxyPort=" + Port() +
                            "&cfg=http%3A%2F%2F127.0.0.1:" + Port() +
                            "%2Ftv.example%2Fplayerconfig%2Fstremo%3Fid%3Dproxy2%26port%3D" + Port() +
                            "%26lang%3Dfr%26debug%3Dtrue&m_bAutoplay=true&guid=&runs=\"",
                        "Put 1000 Movie \"" + proxied + "/tv.example/f2/player.swf\""});
}

TEST_F(ShellTest, BridgePaneCommandsAndInput) {
  // The navigate lines cover the pane's decisions. The same outside address is opened through
  // OpenUrl and cancelled with 40, but allowed with 0. A stremointernal address is allowed even
  // with 40, yet cancelled when its target is _blank. Of the stremomsg addresses, CloseBrowser
  // closes the pane and is allowed, while the AdultCheck and TermsAndConditions ones are
  // cancelled.
  std::vector<std::string> script = {
      "size 700 500",  // before the movie is ready: nothing moves
      Call("tavlox_Fullscreen", "<string>Toggle</string>"),  // only marks the movie ready
      "size 640 480",
      Call("tavlox_MenuComplete", "<string>extra</string>"),
      Call("tavlox_OpenBrowser", "<string>http://h/stremointernal/terms.html</string>"),
      Call("tavlox_OpenBrowser", "<string>http://h/welcome.html</string><string>Welcome</string>"),
      "navigate 1004 40 - http://other.example/",
      "navigate 1004 0 - http://other.example/",
      "navigate 1004 40 - http://h/stremointernal/next.html",
      "navigate 1004 0 _blank http://h/stremointernal/next.html",
      "navigate 1004 0 - stremomsg://AdultCheck/Accept/",
      "navigate 1004 0 - stremomsg://AdultCheck/Cancel/",
      "navigate 1004 0 - stremomsg://CloseBrowser/",
      Call("tavlox_OpenBrowser", "<string>http://h/terms.html</string><string>NoClose</string>"),
      "navigate 1004 0 - stremomsg://TermsAndConditions/Accept/",
  };
  // Eleven ids, matched one to one and in order by the events expected below: 1076 to 1079 set
  // StageQuality, 1080 to 1082 StreamQuality, then come Offline, Online, OpenParentalControl and
  // Subtitles.
  for (int c = 1076; c <= 1086; ++c) script.push_back("command " + std::to_string(c));
  // The first rbutton gets no choice and its menu returns 0; "menu 1086" sets the answer for the
  // second. Command 1074 asks before leaving and is answered with 7 here, so the program runs on
  // and needs the final close.
  script.insert(script.end(), {"key 13", "key 27", "rbutton", "menu 1086", "rbutton", "wait 300", "command 1074",
                               "close"});
  std::string trace = Run("Server=tv.example\r\n", script);

  EXPECT_EQ(trace.find("Move 1000 0 0 700 500"), std::string::npos);
  // In a 640x480 window the pane keeps 40 pixels free on each side: 640 - 80 = 560 wide and 480 -
  // 80 = 400 high. The 17x17 close button sits on its top right corner: 40 + 560 - 17 = 583 across
  // and 40 - 17 = 23 down.
  ExpectInOrder(trace, {"size 700 500", "FlashCall 1000", "size 640 480", "Move 1000 0 0 640 480",
                        "FlashCall 1000", "Caption", "Stop 1003", "Move 1003 0 0 1 1", "Move 1000 0 0 640 480",
                        "FlashCall 1000", "Navigate 1004 \"http://h/stremointernal/terms.html\"",
                        "Move 1004 40 40 560 400", "Move 1008 583 23 17 17", "Raise 1004", "Raise 1008",
                        "FlashCall 1000", "Navigate 1004 \"http://h/welcome.html\"", "Raise 1004", "BeforeNavigate",
                        "OpenUrl \"http://other.example/\"", "Navigation cancelled", "BeforeNavigate",
                        "Navigation allowed", "BeforeNavigate", "Navigation allowed", "BeforeNavigate",
                        "Navigation cancelled", "BeforeNavigate", Event("AdultCheck", "true"),
                        "Navigation cancelled", "BeforeNavigate", Event("AdultCheck", "false"),
                        "Navigation cancelled", "BeforeNavigate", "Move 1004 0 0 0 0",
                        "Navigate 1004 \"about:blank\"", "Move 1008 0 0 0 0", "Navigation allowed",
                        "Navigate 1004 \"http://h/terms.html\"", "BeforeNavigate", "Move 1004 0 0 0 0",
                        "Navigate 1004 \"about:blank\"", "Navigation cancelled"});
  // The Welcome pane keeps its close button under the movie.
  size_t welcome = trace.find("Navigate 1004 \"http://h/welcome.html\"");
  // Passes as well when the button is not raised again at all: find then returns npos, which is
  // larger than any offset.
  EXPECT_GT(trace.find("Raise 1008", welcome), trace.find("BeforeNavigate", welcome));
  ExpectInOrder(trace, {Event("StageQuality", "LOW"), Event("StageQuality", "MEDIUM"), Event("StageQuality", "HIGH"),
                        Event("StageQuality", "BEST"), Event("StreamQuality", "LOW"),
                        Event("StreamQuality", "MEDIUM"), Event("StreamQuality", "HIGH"), Event("Offline", "true"),
                        Event("Online", "true"), Event("OpenParentalControl", "true"), Event("Subtitles", "swap"),
                        "Key 13", "KeyDelivered 0", "Key 27", "KeyDelivered 32", "RightButton",
                        "Menu at 0 0: \"S&ubtitles\"=1086 | \"Display L&ow\"=1076 \"Display M&edium\"=1077 "
                        "\"Display H&igh\"=1078 \"Display B&est\"=1079 | \"F&ullscreen\"=1075 | "
                        "\"E&xit\"=1074[default] | -> 0",
                        "ButtonDelivered 0", "RightButton", "-> 1086", "Command 1086", Event("Subtitles", "swap"),
                        "Command 1074",
                        "MessageBox caption=\"tavlox Stremora TV\" text=\"Are you sure you want to exit tavlox "
                        "Stremora?\" icon=none buttons=yesno result=7",
                        "Close", "EndModal 2"});
}

TEST_F(ShellTest, FullscreenIsLeftByEveryPathAndRestoresTheWindow) {
  // The two styles differ only in the bits 0x00C00000, which are cleared on entering fullscreen
  // and set again on leaving.
  const std::string enter = "Style 0x100E0000";
  const std::string leave = "Style 0x10CE0000";
  // Each entry into fullscreen is paired with a different way out. MenuComplete goes ahead of the
  // movie's Fullscreen call, because one sent before it only marks the movie ready, as in the
  // bridge test.
  std::vector<std::string> script = {
      Call("tavlox_MenuComplete"),
      "command 1075", "key 27",                                         // menu, then Escape
      Call("tavlox_Fullscreen", "<string>toggle</string>"), "menu 1075", "rbutton", "wait 200",  // movie, then menu
      "command 1075", "activate 0",                                     // menu, then switching away
      "command 1075", "close"};                                         // menu, then closing
  std::string trace = Run("", script, {{"STREMORA_DISPLAY_MODES", "1280x1024,1024x768,800x600"}});
  const std::string normal = "Placement normal 100 100 954 787";
  // Each way out is checked within its own stretch of trace, from the nearest entry before it. The
  // maximized edges reach 4 pixels beyond the 1024x768 screen on every side: -4 to 1028 and -4 to
  // 772.
  for (const char* way : {"Key 27", "RightButton", "Activate 0", "Close"}) {
    size_t at = trace.find(way);
    ASSERT_NE(at, std::string::npos) << way;
    size_t entered = trace.rfind(enter, at);
    ASSERT_NE(entered, std::string::npos) << way;
    ExpectInOrder(trace.substr(entered), {enter, "DisplayMode 1024x768 ok", "Placement maximized -4 -4 1028 772", way,
                                          leave, "DisplayMode 1280x1024 ok", normal});
  }
  EXPECT_NE(trace.find("\"F&ullscreen\"=1075[checked]"), std::string::npos);
  EXPECT_NE(trace.find("KeyDelivered 0"), std::string::npos);  // Escape in fullscreen goes no further
  ExpectInOrder(trace, {"Close", leave, "EndModal 2"});
}

TEST_F(ShellTest, ExitAnsweredYesAndTermsCancelledEndTheProgram) {
  // Neither script here contains close, so the program has to end through the command or the
  // cancelled terms; otherwise Run reports a failure after its wait.
  std::string trace = Run("", {"command 1074"}, {{"STREMORA_ANSWER", "yes"}});
  ExpectInOrder(trace, {"MessageBox caption=\"tavlox Stremora TV\"", "result=6", "EndModal 2", "PostQuit 1"});

  trace = Run("[INFO]\r\nruns=5\r\n", {"navigate 1004 0 - stremomsg://TermsAndConditions/Cancel/"});
  ExpectInOrder(trace, {"BeforeNavigate", "EndModal 2", "Navigation cancelled"});
  // Run wrote "runs=5" without a leading space, so finding " runs=0" shows that the program itself
  // rewrote the value.
  EXPECT_NE(ReadFile(dir_.path() / "data/stremoconfig.ini").find(" runs=0\r\n"), std::string::npos);
}

TEST_F(ShellTest, PaneClosedByItsButtonAndByANavigationErrorSplashLogo) {
  // The logo is written before Run creates anything, so its folder has to be made here.
  std::filesystem::create_directories(dir_.path() / "data");
  Process convert(FindOnPath("convert"), {"-size", "3x2", "xc:red", "BMP3:" + (dir_.path() / "data/mylogo.bmp").string()},
                  dir_.str());
  ASSERT_EQ(convert.Wait(30s), 0);
  std::string trace = Run("Logo=mylogo\r\n", {Call("tavlox_OpenBrowser", "<string>http://h/a</string>"), "click 1008",
                                                Call("tavlox_OpenBrowser", "<string>http://h/b</string>"),
                                                "navigateerror 1004", "navigateerror 1007", "close"});
  ExpectInOrder(trace, {"Splash create", "Splash paint logo \"data/mylogo.bmp\" 3x2", "MinimumSize 120 100",
                        "Navigate 1004 \"http://h/a\"", "Click 1008", "Move 1004 0 0 0 0",
                        "Navigate 1004 \"about:blank\"", "Navigate 1004 \"http://h/b\"", "NavigateError",
                        "NavigateError", "Move 1004 0 0 0 0", "Navigate 1004 \"about:blank\""});
  // The pane's own navigation errors leave it open: only control 1007's close it.
  size_t first = trace.find("NavigateError");
  // Both searches must reach the same offset. Had the first error closed the pane, the search
  // starting there would stop at an earlier Move than the one starting at the second error.
  EXPECT_EQ(trace.find("Move 1004 0 0 0 0", first), trace.find("Move 1004 0 0 0 0", trace.find("NavigateError", first + 1)));
}

// The cursor hides after 7 s without a move. The wait gives the window's
// loop 2.5 s to have taken the last move before it starts counting: on a
// loaded machine half a second was not enough.
TEST_F(ShellTest, AboutBoxAndTheCursor) {
  // After the cursor has been hidden, the trace must show it again behind the second of the two
  // moves.
  std::string trace = Run("", {"syscommand 16", "syscommand 61536", "mousemove 1 1", "mousemove 5 5", "wait 9500",
                               "mousemove 6 6", "mousemove 9 9", "close"});
  ExpectInOrder(trace, {"About \"tavlox Stremora TV 1.0.11897 \"", "MouseMove", "MouseMove", "Timer 123",
                        "ShowCursor 0", "MouseMove", "MouseMove", "ShowCursor 1"});
  EXPECT_EQ(trace.find("About \"", trace.find("SysCommand 61536")), std::string::npos);
}

// While the proxy sends a video, and while the window is fullscreen, the
// session is asked on its bus not to blank or idle; afterwards it is let go.
TEST_F(ShellTest, TheSessionStaysAwakeWhileAVideoIsSentAndWhileFullscreen) {
  SessionBus bus;
  if (bus.address().empty()) STREMORA_SKIP_MISSING() << "dbus-daemon is not installed";
  FakeScreenSaver screensaver(bus.address());
  ASSERT_TRUE(screensaver.ok());
  // Polls the recorded calls for up to 30 seconds. A timeout is reported here together with the
  // calls so far, and the result lets the caller choose between stopping and going on.
  auto waitForCalls = [&](const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (screensaver.Calls().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "not called: " << text << "\n--- calls:\n" << screensaver.Calls();
    return false;
  };
  Nginx nginx;
  const size_t videoSize = 1536 * 1024;  // six seconds at the slow folder's 256 KiB/s
  WriteFile(nginx.docroot() / "slow/channel.flv", std::string(videoSize, 'v'));
  WriteFile(nginx.docroot() / "page.html", "<html></html>");
  // Run would block until the program ends, so the setup is repeated here; setting port_ keeps
  // Port() valid.
  port_ = FreePort();
  WriteFile(dir_.path() / "data/stremoconfig.ini", "[CONFIG]\r\nPort=" + Port() + "\r\nServer=127.0.0.1:" +
                                                       std::to_string(nginx.port()) + "/tv\r\n");
  // Fullscreen on and off; then the window runs until it is closed.
  WriteFile(dir_.path() / "script.txt", "command 1075\nwait 1000\ncommand 1075\nwait 600000\n");
  Process program(STREMORA_EXECUTABLE, {}, dir_.str(),
                  {{"STREMORA_UI", "headless"},
                   {"STREMORA_NET_STATE", "lan"},
                   {"STREMORA_SCRIPT", (dir_.path() / "script.txt").string()},
                   {"STREMORA_TRACE", (dir_.path() / "trace.txt").string()},
                   {"XDG_RUNTIME_DIR", runtime_.str()},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

  // The newline at the end keeps "UnInhibit 1" from matching a longer number. Comparing the whole
  // record next proves that fullscreen caused exactly one pair of calls.
  ASSERT_TRUE(waitForCalls("UnInhibit 1\n"));
  EXPECT_EQ(screensaver.Calls(), "Inhibit example.stremora.StremoraTV Watching TV -> 1\nUnInhibit 1\n");

  // A page is no video: nothing is asked.
  ASSERT_TRUE(WaitForPort(port_, 30s));
  EXPECT_EQ(BodyOf(Exchange(port_, GetRequest(nginx.Target("page.html")))), "<html></html>");

  // A video: held while its bytes go out, and let go a moment after the last.
  std::string reply;
  // Exchange returns only with the whole reply, so it runs beside the check for the held state.
  // reply is read only after join, and held is judged after it too: leaving the test with the
  // thread unjoined would terminate the process.
  std::thread viewer([&] { reply = Exchange(port_, GetRequest(nginx.Target("slow/channel.flv"))); });
  const bool held = screensaver.WaitForHeld(1, 30s);
  viewer.join();
  EXPECT_TRUE(held) << screensaver.Calls();
  EXPECT_EQ(BodyOf(reply).size(), videoSize);
  EXPECT_TRUE(waitForCalls("UnInhibit 2\n"));
  // This full comparison also covers the page request: had it asked for anything, an extra pair
  // would stand between these two.
  EXPECT_EQ(screensaver.Calls(),
            "Inhibit example.stremora.StremoraTV Watching TV -> 1\nUnInhibit 1\n"
            "Inhibit example.stremora.StremoraTV Watching TV -> 2\nUnInhibit 2\n");

  // A programme that goes out at once (as from the cache) plays on for its
  // length: the session stays awake that long, as its file tells.
  if (!FindOnPath("ffmpeg").empty()) {
    const std::filesystem::path programme = nginx.docroot() / "programme.flv";
    RunTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=6:size=64x48:rate=5", "-c:v", "flv1",
                       programme.string()});
    // Taken before the request, so the six seconds checked below count from the earliest moment
    // the programme could have begun.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BodyOf(Exchange(port_, GetRequest(nginx.Target("programme.flv")))).size(), std::filesystem::file_size(programme));
    EXPECT_TRUE(screensaver.WaitForHeld(1, 30s));
    EXPECT_TRUE(waitForCalls("UnInhibit 3\n"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6s) << "let go before the programme's end";
  }

  // The script is still in its long wait, so the signal is what ends the program. Exit code 0 and
  // no remaining hold show an orderly close, and the output is compared only once the program has
  // ended.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
  EXPECT_EQ(screensaver.Held(), 0);
  EXPECT_EQ(program.Stdout(), "");
  EXPECT_EQ(program.Stderr(), "[Warning] tavlox Stremora TV cannot detect your version of Adobe Flash installed, you "
                              "may experience some issues when you use it.\n");
}

}  // namespace
