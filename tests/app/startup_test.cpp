#include <gtest/gtest.h>

#include <stdexcept>

#include "app/quintar_app.h"
#include "platform/window/ui_host.h"
#include "support/temp_dir.h"

using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

TEST(EmptyFolder, DeletesFilesAtEveryDepthAndKeepsFoldersAndWhatLinksPointTo) {
  TempDir dir;
  TempDir outside;
  WriteFile(outside.path() / "keep.txt", "outside");
  const fs::path cache = dir.path() / "cache";
  WriteFile(cache / "a.dat", "1");
  WriteFile(cache / "sub" / "b.head", "2");
  WriteFile(cache / "sub" / "deeper" / "c.txt", "3");
  fs::create_symlink(outside.path(), cache / "link");

  EmptyFolder(cache.string() + "/");

  EXPECT_FALSE(fs::exists(cache / "a.dat"));
  EXPECT_FALSE(fs::exists(cache / "sub" / "b.head"));
  EXPECT_FALSE(fs::exists(cache / "sub" / "deeper" / "c.txt"));
  EXPECT_TRUE(fs::is_directory(cache / "sub" / "deeper"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "link")));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));

  EmptyFolder((dir.path() / "missing/").string());  // no folder: nothing happens
}

// A window that counts its runs and ends each run as the script says.
class ScriptedWindow : public platform::UiWindow {
 public:
  enum class Ending { Cancel, Ok, Throw, CloseAndQuit };
  ScriptedWindow(Ending ending, int* runs) : ending_(ending), runs_(runs) {}
  bool OnInitDialog() override {
    ++*runs_;
    switch (ending_) {
      case Ending::Throw:
        throw std::runtime_error("broken window");
      case Ending::Cancel:
        platform::Ui().EndModal(platform::kResultCancel);
        break;
      case Ending::Ok:
        platform::Ui().EndModal(platform::kResultOk);
        break;
      case Ending::CloseAndQuit:
        platform::Ui().PostCommand(7);
        break;
    }
    return true;
  }
  void OnCommand(int) override {
    platform::Ui().EndModal(platform::kResultCancel);
    platform::Ui().PostQuit(1);
  }

 private:
  Ending ending_;
  int* runs_;
};

TEST(PlayerWindowLoop, CancelAndExceptionsRunTheWindowAgainOtherResultsEnd) {
  using Ending = ScriptedWindow::Ending;
  int runs = 0;
  std::vector<Ending> script = {Ending::Cancel, Ending::Throw, Ending::Ok, Ending::Cancel};
  size_t next = 0;
  RunPlayerWindowLoop([&] { return std::make_unique<ScriptedWindow>(script[next++], &runs); });
  EXPECT_EQ(runs, 3);
}

TEST(PlayerWindowLoop, ClosePathRunsTheWindowOnceMoreThenThePendingQuitEndsIt) {
  int runs = 0;
  RunPlayerWindowLoop(
      [&] { return std::make_unique<ScriptedWindow>(ScriptedWindow::Ending::CloseAndQuit, &runs); });
  EXPECT_EQ(runs, 2);
  // The quit request stays pending: any later run ends right after its initialisation.
  ScriptedWindow later(ScriptedWindow::Ending::CloseAndQuit, &runs);
  EXPECT_EQ(platform::Ui().RunModal(later), platform::kResultQuit);
}

}  // namespace
