// The self-update end to end: the real program in a folder of its own, an
// nginx update service, and a second build of the program with a higher
// file version as the download.
#include <dirent.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/instance_lock.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A program that restarts itself leaves its new process to us, not to init.
const int kSubreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1);


// Our children that run the executable at path.
std::vector<pid_t> ProcessesRunning(const fs::path& path) {
  // Walks the numeric entries of /proc and compares where their exe links point. On Linux the link
  // of a process whose file was replaced ends in " (deleted)", so a process still running the old
  // program at this path does not match.
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    // atoi gives 0 for names such as "self" or "meminfo", which drops everything that is not a
    // process.
    if (pid <= 0) continue;
    std::error_code ec;
    // A process that has ended or may not be read sets ec and yields an empty path, which matches
    // nothing, so the scan goes on instead of throwing.
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == path) found.push_back(pid);
  }
  if (proc) ::closedir(proc);
  return found;
}

// Gives a test its own update service, program folder, runtime folder and temporary folder. A test
// first puts an answer and a download on the service with Offer, then calls Start, because the
// program asks for updates as it starts. After WaitForWindow it judges the result by the files,
// the trace and the requests nginx counted.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the subreaper role a restarted program would go to another parent, and the waitpid
    // on it at the end of the install test would fail.
    ASSERT_EQ(kSubreaper, 0);
    program_ = prog_.path() / "stremora";
    // The update replaces the program's own file, so the tests run a copy and keep the built one
    // to compare against.
    fs::copy_file(STREMORA_EXECUTABLE, program_);
    fs::permissions(program_, fs::perms(0755));
    // The values come back in the update request: runs=4 becomes c=5 on the first start, guid=g1
    // is sent as it stands, and Language=fr follows the version number.
    WriteFile(prog_.path() / "data/stremoconfig.ini",
              "[CONFIG]\r\nUpdate=http://127.0.0.1:" + std::to_string(nginx_.port()) +
                  "/download/\r\nLanguage=fr\r\nPort=" + std::to_string(FreePort()) +
                  "\r\n[INFO]\r\nguid=g1\r\nruns=4\r\n");
  }

  // The first line of the answer is the offered version; a second line, where there is one, is the
  // new guid.
  void Offer(const std::string& answer, const std::string& download) {
    WriteFile(nginx_.docroot() / "download/stremoupdate.php", answer);
    WriteFile(nginx_.docroot() / "download/stremora", download);
  }

  std::unique_ptr<Process> Start(std::map<std::string, std::string> env) {
    // insert leaves a key that is already there alone, so a value passed by the test wins: the
    // offline test's STREMORA_NET_STATE=none is not overwritten by "lan" below.
    env.insert({"STREMORA_UI", "headless"});
    env.insert({"STREMORA_NET_STATE", "lan"});
    env.insert({"STREMORA_TRACE", (prog_.path() / "trace.txt").string()});
    env.insert({"XDG_RUNTIME_DIR", runtime_.str()});
    env.insert({"TMPDIR", temp_.str()});
    return std::make_unique<Process>(program_.string(), std::vector<std::string>{}, prog_.str(), env);
  }

  bool WaitForWindow(int runs = 1) {
    // 1000 rounds of 20 ms give the window at least 20 seconds to appear.
    for (int i = 0; i < 1000; ++i) {
      if (Count(Trace(), "RunModal begin") >= static_cast<size_t>(runs)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // What a download may have left: files beside the program named after it,
  // and anything in the temporary folder.
  std::vector<std::string> Leftovers() const {
    // The dot in the prefix "stremora." keeps the program itself out of the list, while a name
    // such as "stremora.new" would be in it.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(prog_.path()))
      if (e.path().filename().string().rfind("stremora.", 0) == 0) found.push_back(e.path().string());
    for (const auto& e : fs::directory_iterator(temp_.path())) found.push_back(e.path().string());
    return found;
  }

  std::string Trace() const {
    // The test with the read-only program folder has its trace written under data/, the others
    // beside the program. Joining both lets the same waits and searches serve either.
    return ReadFile(prog_.path() / "trace.txt") + ReadFile(prog_.path() / "data/trace.txt");
  }
  std::string Config(const char* key, const char* section) const {
    std::string config = ReadFile(prog_.path() / "data/stremoconfig.ini");
    size_t at = config.find(std::string("[") + section + "]");
    // The space before the key is part of the match, so the lines SetUp wrote, which have none,
    // are not found. A missing section leaves at as npos, this search then fails too, and the
    // result is empty.
    at = config.find(std::string(" ") + key + "=", at);
    if (at == std::string::npos) return "";
    // Steps over the space, the key and the equals sign: for " runs=6" that is 4 + 2 = 6
    // characters, landing on the 6.
    at += std::strlen(key) + 2;
    return config.substr(at, config.find("\r\n", at) - at);
  }

  Nginx nginx_;
  TempDir prog_, runtime_, temp_;
  fs::path program_;
};

TEST_F(UpdateTest, NewerVersionIsInstalledAndTheProgramRestartsIntoIt) {
  const std::string next = ReadFile(STREMORA_NEXT_EXECUTABLE);
  Offer("9.9.0.1\nGUID42\n", next);
  // Another user's link at the name a download in the temporary folder
  // would have: nothing is ever written through it.
  WriteFile(prog_.path() / "victim", "not yours");
  fs::create_symlink(prog_.path() / "victim", temp_.path() / "stremora");
  auto first = Start({{"STREMORA_ANSWER", "yes"}});
  // The first process must end by itself with status 0 once it has handed over, so what is
  // examined from here on is its successor.
  ASSERT_EQ(first->Wait(60s), 0) << first->Stderr();

  // The restarted process is the new build; it holds the lock and runs its window.
  ASSERT_TRUE(WaitForWindow()) << Trace();
  std::vector<pid_t> running = ProcessesRunning(program_);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_TRUE(ReadFile(program_) == next);
  EXPECT_EQ(Config("FileVersion", "INFO"), "9.9.0.1");
  EXPECT_EQ(Config("guid", "INFO"), "GUID42");
  // Started at 4, counted once by the old program and once by the restarted one.
  EXPECT_EQ(Config("runs", "INFO"), "6");
  std::unique_ptr<platform::InstanceLock> lock;
  ::setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
  // This process now looks in the program's runtime folder under the same lock name, so failing to
  // get the lock shows that the restarted program holds it.
  EXPECT_EQ(platform::InstanceLock::TryAcquire("tavlox Stremora TV", &lock),
            platform::InstanceLock::Outcome::HeldElsewhere);

  // Its own check found itself current: the backup is gone again.
  EXPECT_EQ(ReadFile(prog_.path() / "data/update.log"), "+Fileversion:[9.9.0.1]\r\n+UpdateVersion:[9.9.0.1]\r\n+[stremora]\r\n");
  EXPECT_FALSE(fs::exists(prog_.path() / "data/OldExecutable.bak"));
  EXPECT_EQ(nginx_.RequestsFor("download/stremoupdate.php?v=1.0.11897.0fr&guid=g1&c=5"), 1);
  // The second request carries the version and guid that the update brought, which shows that the
  // restarted program read the saved configuration.
  EXPECT_EQ(nginx_.RequestsFor("download/stremoupdate.php?v=9.9.0.1fr&guid=GUID42&c=6"), 1);
  EXPECT_EQ(nginx_.RequestsFor("download/stremora"), 1);
  EXPECT_EQ(ReadFile(prog_.path() / "victim"), "not yours");
  // The planted link has to go first, or Leftovers would report it as a remnant of the download.
  fs::remove(temp_.path() / "stremora");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  ::kill(running[0], SIGTERM);
  int status = 0;
  // The wait works because the orphaned process was handed to this one, and it keeps the test from
  // ending while the program still runs.
  EXPECT_EQ(::waitpid(running[0], &status, 0), running[0]);
}

TEST_F(UpdateTest, SameVersionDeletesTheBackupAndInstallsNothing) {
  // The other build is offered under the current version number, so a mistaken install would show
  // as changed bytes in the program file.
  Offer("1.0.11897.0\n", ReadFile(STREMORA_NEXT_EXECUTABLE));
  WriteFile(prog_.path() / "data/OldExecutable.bak", "previous");
  auto p = Start({{"STREMORA_ANSWER", "yes"}});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_FALSE(fs::exists(prog_.path() / "data/OldExecutable.bak"));
  EXPECT_EQ(nginx_.RequestsFor("download/stremora"), 0);
  EXPECT_TRUE(ReadFile(program_) == ReadFile(STREMORA_EXECUTABLE));
  EXPECT_EQ(ReadFile(prog_.path() / "data/update.log"),
            "+Fileversion:[1.0.11897.0]\r\n+UpdateVersion:[1.0.11897.0]\r\n+[stremora]\r\n");
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(30s), 0);
}

struct Refusal {
  const char* name;
  bool answerYes;
  // The number of bytes served: a prefix of the real next build, or that many filler characters
  // when downloadIsExecutable is false.
  size_t downloadSize;
  bool downloadIsExecutable;
  bool backupBlocked;  // a folder at data/OldExecutable.bak
};

TEST_F(UpdateTest, DeclinedShortOrForeignDownloadsChangeNothing) {
  const std::string next = ReadFile(STREMORA_NEXT_EXECUTABLE);
  const Refusal cases[] = {
      {"answered No", false, next.size(), true, false},
      {"99 999 bytes", true, 99999, true, false},
      {"not an executable", true, 200000, false, false},
      {"backup path blocked", true, next.size(), true, true},
  };
  // The cases share one program folder, so each round ends its process and clears what the next
  // one could mistake for its own result.
  for (const Refusal& c : cases) {
    // The short case is a true executable cut to 99,999 bytes, so only its length is wrong. The
    // filler case has 200,000 bytes, so its content is what must be refused.
    std::string download = c.downloadIsExecutable ? next.substr(0, c.downloadSize) : std::string(c.downloadSize, 'x');
    Offer("9.9.0.1\n", download);
    // An old trace already contains "RunModal begin" and the question, so the wait and the search
    // below would succeed before this case had done anything.
    fs::remove(prog_.path() / "trace.txt");
    // A folder with something in it can be neither replaced by renaming a file onto it nor removed
    // by a plain rmdir.
    if (c.backupBlocked) fs::create_directories(prog_.path() / "data/OldExecutable.bak/inside");
    auto p = Start(c.answerYes ? std::map<std::string, std::string>{{"STREMORA_ANSWER", "yes"}}
                               : std::map<std::string, std::string>{});
    ASSERT_TRUE(WaitForWindow()) << c.name;
    EXPECT_TRUE(ReadFile(program_) == ReadFile(STREMORA_EXECUTABLE)) << c.name;
    // Asks for a regular file and not mere existence, because the blocked case has its own folder
    // at that path.
    EXPECT_FALSE(fs::is_regular_file(prog_.path() / "data/OldExecutable.bak")) << c.name;
    EXPECT_NE(Trace().find("text=\"An update is available. Do you want to install it now?\" icon=question buttons=yesno"),
              std::string::npos)
        << c.name;
    // A download that is not installed is removed again.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.name;
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(30s), 0);
    fs::remove_all(prog_.path() / "data/OldExecutable.bak");
  }
}

// The new executable is in place but will not start (its program
// interpreter is missing): this process says the update comes with the next
// start and runs on.
TEST_F(UpdateTest, RestartThatCannotStartIsReportedAndTheProgramRunsOn) {
  std::string broken = ReadFile(STREMORA_NEXT_EXECUTABLE);
  Elf64_Ehdr header;
  std::memcpy(&header, broken.data(), sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    // Program headers lie e_phentsize bytes apart from e_phoff: with 64 and 56, the third starts
    // at 64 + 2 * 56 = 176. Copying them out avoids reading a struct at an unaligned address.
    std::memcpy(&segment, broken.data() + header.e_phoff + i * header.e_phentsize, sizeof segment);
    // Changing one letter after the leading slash keeps the path's length and all file offsets.
    // The file is still a well-formed ELF executable, but exec fails because the named interpreter
    // does not exist.
    if (segment.p_type == PT_INTERP) broken[segment.p_offset + 1] = 'X';  // "/Xib64/ld-linux..."
  }
  Offer("9.9.0.1\n", broken);
  auto p = Start({{"STREMORA_ANSWER", "yes"}});
  ASSERT_TRUE(WaitForWindow()) << p->Stderr();
  EXPECT_NE(Trace().find("caption=\"Updater\" text=\"The application was updated and will be available next time you "
                         "run it.\" icon=information"),
            std::string::npos)
      << Trace();
  EXPECT_TRUE(ReadFile(program_) == broken);
  // The failed restart does not undo the install: the new file stays in place and the old program
  // stays available as the backup.
  EXPECT_TRUE(ReadFile(prog_.path() / "data/OldExecutable.bak") == ReadFile(STREMORA_EXECUTABLE));
  // It holds the instance lock again.
  std::unique_ptr<platform::InstanceLock> lock;
  ::setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
  EXPECT_EQ(platform::InstanceLock::TryAcquire("tavlox Stremora TV", &lock),
            platform::InstanceLock::Outcome::HeldElsewhere);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(30s), 0);
}

TEST_F(UpdateTest, UnwritableProgramFolderKeepsTheExecutable) {
  Offer("9.9.0.1\n", ReadFile(STREMORA_NEXT_EXECUTABLE));
  std::unique_ptr<Process> p;
  // Open the test folders to the unprivileged user the program runs as.
  for (const TempDir* d : {&prog_, &runtime_, &temp_}) fs::permissions(d->path(), fs::perms(0777));
  // Must follow the loop above, which opens this same folder to everyone. Files in it can then be
  // neither created nor replaced, while data/ stays writable for the configuration and the trace.
  fs::permissions(prog_.path(), fs::perms(0555));
  fs::permissions(prog_.path() / "data", fs::perms(0777));
  fs::permissions(prog_.path() / "data/stremoconfig.ini", fs::perms(0666));
  // Set up by hand instead of through Start, because the trace must go to data/ and the command
  // may have to be setpriv.
  std::map<std::string, std::string> env = {{"STREMORA_UI", "headless"}, {"STREMORA_NET_STATE", "lan"},
                                            {"STREMORA_ANSWER", "yes"}, {"XDG_RUNTIME_DIR", runtime_.str()},
                                            {"TMPDIR", temp_.str()},
                                            {"STREMORA_TRACE", (prog_.path() / "data/trace.txt").string()}};
  // setpriv replaces itself with the program, so the process held in p is the program and the
  // signal below reaches it directly.
  if (::geteuid() == 0)  // root may write anywhere: run as nobody
    p = std::make_unique<Process>(FindOnPath("setpriv"),
                                  std::vector<std::string>{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                           program_.string()},
                                  prog_.str(), env);
  else
    p = std::make_unique<Process>(program_.string(), std::vector<std::string>{}, prog_.str(), env);
  ASSERT_TRUE(WaitForWindow()) << p->Stderr();
  // The download is still fetched once; it is the installation that the folder's mode prevents.
  EXPECT_EQ(nginx_.RequestsFor("download/stremora"), 1);
  EXPECT_TRUE(ReadFile(program_) == ReadFile(STREMORA_EXECUTABLE));
  EXPECT_FALSE(fs::exists(prog_.path() / "data/OldExecutable.bak"));
  p->Signal(SIGTERM);
  p->Wait(30s);
  // Gives the owner write access again, without which a user other than root could not delete the
  // folder's contents.
  fs::permissions(prog_.path(), fs::perms(0755));
}

TEST_F(UpdateTest, OfflineWarnsOnceAndTheProxyStillServes) {
  // A newer version is on offer, so the missing request below comes from being offline and not
  // from having nothing to install.
  Offer("9.9.0.1\n", "");
  auto p = Start({{"STREMORA_NET_STATE", "none"}});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_EQ(Count(Trace(), "Requires direct internet connection"), 1u);
  EXPECT_EQ(nginx_.RequestsFor("download/stremoupdate.php"), 0);
  std::string config = ReadFile(prog_.path() / "data/stremoconfig.ini");
  // SetUp did not keep the port it chose, so it is read back from the file; 5 is the length of
  // "Port=".
  int port = std::atoi(config.c_str() + config.find("Port=") + 5);
  // The window runs before the proxy has surely bound its port.
  ASSERT_TRUE(WaitForPort(port, 20s));
  EXPECT_EQ(Exchange(port, GetRequest("h/crossdomain.xml")).substr(0, 15), "HTTP/1.1 200 OK");
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(30s), 0);
}

}  // namespace
