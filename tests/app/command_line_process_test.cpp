// The command line tested as a user meets it: the real binary run as a
// process, with its output and exit status; and under tmux on a pty whose
// settings the test reads back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fd_io.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

extern char** environ;

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileBytes;
using testing::ReadUntil;
using testing::ScopedTempDir;
using testing::TmuxSession;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs the binary with args in dir, standard input from /dev/null (no
// terminal), and collects what it writes. The output is small: it fits the
// pipes, which are read once the process has ended.
Outcome RunKestrel(const std::vector<std::string>& args, const std::string& dir) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("KESTREL_RUNTIME_DIR=" + dir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv{KESTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  const int spawned = posix_spawn(&pid, KESTREL_BINARY, &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  outcome.out = Drain(out[0]);
  outcome.err = Drain(err[0]);
  close(out[0]);
  close(err[0]);
  return outcome;
}

bool DirectoryIsEmptyBut(const std::string& dir, const std::string& allowed) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != allowed) return false;
  return true;
}

// --help and --version answer on standard output and end with 0, with no
// terminal, no port and no settings file touched, even while another copy
// runs; a mistake prints the usage on standard error and ends with 2.
TEST(CommandLineProcess, HelpVersionAndMistakesAnswerWithoutTouchingAPortOrTheTerminal) {
  ScopedTempDir dir;
  // Another copy holds the one-copy lock.
  const int lock = open((dir.path() + "/kestrel.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // the start of standard output, or "" for none
    const char* err;  // text standard error holds, or "" for none
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kestrel [OPTION]... [DEVICE]\n", ""},
      {{"-h"}, 0, "Usage: kestrel", ""},
      {{"/dev/nonexistent-tty", "--help"}, 0, "Usage: kestrel", ""},
      {{"--version"}, 0, "kestrel 1.", ""},
      {{"--frobnicate"}, 2, "", "kestrel: unknown option '--frobnicate'\n\nUsage: kestrel"},
      {{"-b", "12345"}, 2, "", "kestrel: '12345' is not a rate Kestrel offers"},
      {{"-b"}, 2, "", "kestrel: -b needs a rate"},
      {{"/dev/ttyS0", "/dev/ttyS1"}, 2, "", "one device only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome o = RunKestrel(c.args, dir.path());
    EXPECT_EQ(o.status, c.status) << o.err;
    if (*c.out == '\0') {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
    }
    if (*c.err == '\0') {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    EXPECT_TRUE(DirectoryIsEmptyBut(dir.path(), "kestrel.lock"));
  }
  close(lock);
}

// A pty pair whose slave the program is given on its command line; the test
// keeps a descriptor of the slave, opened before the program holds it, to read
// back the settings the program applies.
class PtyLine {
 public:
  PtyLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ptsname(master_);
    probe_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyLine() {
    if (probe_ >= 0) close(probe_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return master_ >= 0 && probe_ >= 0; }
  const std::string& Slave() const { return slave_; }
  int Master() const { return master_; }
  speed_t Speed() const {
    termios t{};
    tcgetattr(probe_, &t);
    return cfgetospeed(&t);
  }

 private:
  int master_ = -1;
  int probe_ = -1;
  std::string slave_;
};

std::string TopRow(const std::string& screen) { return screen.substr(0, screen.find('\n')); }

std::unique_ptr<TmuxSession> Start(const ScopedTempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), KESTREL_BINARY);
  return std::make_unique<TmuxSession>(
      args, dir.path(),
      std::map<std::string, std::string>{{"KESTREL_RUNTIME_DIR", dir.path()}, {"KESTREL_COM1", "/dev/null-not-used"}});
}

void Quit(TmuxSession& kestrel) {
  kestrel.SendKeys({"C-\\"});
  ASSERT_TRUE(kestrel.WaitForExit(10s)) << kestrel.Capture();
  EXPECT_EQ(kestrel.ExitStatus(), 0);
}

// kestrel DEVICE -b RATE: the device stands for COM1 over KESTREL_COM1, the
// rate is applied to it, and Save Configuration keeps the file's rate.
TEST(CommandLineProcess, ADeviceAndARateForTheRunAreAppliedAndTheRateIsNotSaved) {
  struct Case {
    const char* rate;
    speed_t speed;
  };
  for (const Case& c : {Case{"38400", B38400}, Case{"115200", B115200}}) {
    SCOPED_TRACE(c.rate);
    PtyLine line;
    ASSERT_TRUE(line.Ok());
    ScopedTempDir dir;
    auto kestrel = Start(dir, {line.Slave(), "-b", c.rate});
    std::string seen;
    ASSERT_TRUE(ReadUntil(line.Master(), "&D2\r", 10s, seen)) << seen;
    std::string screen;
    ASSERT_TRUE(kestrel->WaitFor(
        [&](const std::string& s) { return TopRow(s).find(std::string(c.rate) + " 8N1 online") != std::string::npos; },
        10s, &screen))
        << screen;
    EXPECT_EQ(line.Speed(), c.speed);
    kestrel->SendKeys({"M-f"});
    ASSERT_TRUE(kestrel->WaitForText("Save Configuration", 5s, &screen)) << screen;
    kestrel->SendKeys({"s"});
    ASSERT_TRUE(kestrel->WaitFor(
        [&](const std::string&) { return ReadFileBytes(dir.path() + "/KESTREL.CFG").size() == 1470; }, 5s, &screen));
    const std::string file = ReadFileBytes(dir.path() + "/KESTREL.CFG");
    EXPECT_EQ(static_cast<unsigned char>(file[0]) | static_cast<unsigned char>(file[1]) << 8, 1200)
        << "the default rate, not the run's";
    Quit(*kestrel);
  }
}

// --direct: nothing is typed to the line at start, and what the user types
// goes out without being shown.
TEST(CommandLineProcess, DirectTypesNoInitStringAndEchoesNothing) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  ScopedTempDir dir;
  auto kestrel = Start(dir, {"--direct", "--baud", "9600", line.Slave()});
  std::string screen;
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) { return TopRow(s).find("9600 8N1 online") != std::string::npos; }, 10s, &screen))
      << screen;
  std::string seen;
  EXPECT_FALSE(ReadUntil(line.Master(), "AT", 1500ms, seen)) << seen;
  EXPECT_EQ(seen, "");
  kestrel->SendText("whoami");
  kestrel->SendKeys({"Enter"});
  ASSERT_TRUE(ReadUntil(line.Master(), "whoami\r", 5s, seen)) << seen;
  EXPECT_EQ(kestrel->Capture().find("whoami"), std::string::npos) << kestrel->Capture();
  ASSERT_TRUE(testing::WriteAll(line.Master(), "root\r\n"));
  ASSERT_TRUE(kestrel->WaitForText("root", 5s, &screen)) << screen;
  Quit(*kestrel);
}

// --ansi: the ANSI terminal for this run, as the host finds it (the cursor
// position report) and as the user sees it (the host's colours, no escape
// shown); the settings file is not written.
TEST(CommandLineProcess, AnsiForTheRunAnswersTheHostAndShowsItsColours) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  ScopedTempDir dir;
  auto kestrel = Start(dir, {"--ansi", "--direct", line.Slave()});
  std::string screen;
  ASSERT_TRUE(kestrel->WaitFor([](const std::string& s) { return TopRow(s).find("online") != std::string::npos; }, 10s,
                               &screen))
      << screen;
  ASSERT_TRUE(testing::WriteAll(line.Master(), "\x1b[2J\x1b[5;10H\x1b[1;31mwarm\x1b[0m\x1b[6n"));
  std::string seen;
  ASSERT_TRUE(ReadUntil(line.Master(), "\x1b[5;14R", 5s, seen)) << seen;
  ASSERT_TRUE(kestrel->WaitForText("warm", 5s, &screen)) << screen;
  EXPECT_EQ(screen.find("\u2190["), std::string::npos) << screen;
  Quit(*kestrel);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/KESTREL.CFG"));
}

// --ansi and --dumb hold for one run: a save in that run keeps the file's
// mode, and the next run without them is in the file's mode again. A mode
// chosen in Settings > Terminal... is the user's: saved, and in force after a
// restart, until a run says otherwise for itself.
TEST(CommandLineProcess, ATerminalModeForTheRunIsNotKeptButOneChosenInTheDialogIs) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  ScopedTempDir dir;
  const std::string settingsFile = dir.path() + "/KESTREL.CFG";
  std::string screen;
  // Which mode the program is in, as the host finds it: an ANSI terminal
  // answers the cursor position report and shows no escape; the dumb terminal
  // answers nothing and shows the escapes as ←[.
  const auto expectMode = [&](TmuxSession& kestrel, bool ansi, const std::string& word) {
    ASSERT_TRUE(testing::WriteAll(line.Master(), "\x1b[1;31m" + word + "\x1b[0m\x1b[6n"));
    ASSERT_TRUE(kestrel.WaitForText(word, 5s, &screen)) << screen;
    std::string seen;
    EXPECT_EQ(ReadUntil(line.Master(), "R", 1500ms, seen), ansi) << seen;
    EXPECT_EQ(screen.find("\u2190[1;31m" + word) != std::string::npos, !ansi) << screen;
  };
  const auto waitOnline = [&](TmuxSession& kestrel) {
    ASSERT_TRUE(kestrel.WaitFor([](const std::string& s) { return TopRow(s).find("online") != std::string::npos; }, 10s,
                                &screen))
        << screen;
  };
  const auto save = [&](TmuxSession& kestrel, std::size_t size) {
    std::filesystem::remove(settingsFile);
    kestrel.SendKeys({"M-f"});
    ASSERT_TRUE(kestrel.WaitForText("Save Configuration", 5s, &screen)) << screen;
    kestrel.SendKeys({"s"});
    ASSERT_TRUE(kestrel.WaitFor([&](const std::string&) { return std::filesystem::exists(settingsFile); }, 5s));
    EXPECT_EQ(ReadFileBytes(settingsFile).size(), size);
  };

  {
    SCOPED_TRACE("--ansi, saved");
    auto kestrel = Start(dir, {"--ansi", "--direct", line.Slave()});
    waitOnline(*kestrel);
    expectMode(*kestrel, true, "first");
    save(*kestrel, 1470);  // the record alone: the file's mode is the default, Dumb
    Quit(*kestrel);
  }
  {
    SCOPED_TRACE("no option after a run with --ansi; ANSI chosen in the dialog and saved");
    auto kestrel = Start(dir, {"--direct", line.Slave()});
    waitOnline(*kestrel);
    expectMode(*kestrel, false, "second");
    kestrel->SendKeys({"M-s"});
    ASSERT_TRUE(kestrel->WaitForText("Terminal...", 5s, &screen)) << screen;
    kestrel->SendKeys({"t"});
    ASSERT_TRUE(kestrel->WaitForText("Character Set", 5s, &screen)) << screen;
    // Alt+M goes to the chosen mode (Dumb); Down chooses ANSI.
    kestrel->SendKeys({"M-m", "Down"});
    ASSERT_TRUE(kestrel->WaitForText("● ANSI", 5s, &screen)) << screen;
    kestrel->SendKeys({"Enter"});
    ASSERT_TRUE(kestrel->WaitFor([](const std::string& s) { return s.find("Character Set") == std::string::npos; }, 5s,
                                 &screen))
        << screen;
    expectMode(*kestrel, true, "third");
    save(*kestrel, 1470 + 10);
    Quit(*kestrel);
  }
  {
    SCOPED_TRACE("no option after ANSI was saved");
    auto kestrel = Start(dir, {"--direct", line.Slave()});
    waitOnline(*kestrel);
    expectMode(*kestrel, true, "fourth");
    Quit(*kestrel);
  }
  const std::string savedAnsi = ReadFileBytes(settingsFile);
  {
    SCOPED_TRACE("--dumb over a saved ANSI, saved");
    auto kestrel = Start(dir, {"--dumb", "--direct", line.Slave()});
    waitOnline(*kestrel);
    expectMode(*kestrel, false, "fifth");
    save(*kestrel, 1470 + 10);
    EXPECT_EQ(ReadFileBytes(settingsFile), savedAnsi) << "the file keeps its ANSI";
    Quit(*kestrel);
  }
  {
    SCOPED_TRACE("no option after a run with --dumb");
    auto kestrel = Start(dir, {"--direct", line.Slave()});
    waitOnline(*kestrel);
    expectMode(*kestrel, true, "sixth");
    Quit(*kestrel);
  }
}

// 115200 chosen in Settings > Communication, saved, and in force after a
// restart: applied to the tty, on the status line, and in the directory's
// lines (its blank entries take the live settings when there is no file).
TEST(CommandLineProcess, RateChosenInTheDialogIsSavedAndAppliedAfterARestart) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  ScopedTempDir dir;
  auto kestrel = Start(dir, {line.Slave()});
  std::string screen;
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) { return TopRow(s).find("1200 8N1 online") != std::string::npos; }, 10s, &screen))
      << screen;
  kestrel->SendKeys({"M-s"});
  ASSERT_TRUE(kestrel->WaitForText("Communication", 5s, &screen)) << screen;
  kestrel->SendKeys({"c"});
  ASSERT_TRUE(kestrel->WaitForText("Communications Parameters", 5s, &screen)) << screen;
  // Alt+B goes to the chosen rate (1200); Up seven times climbs to 115200.
  kestrel->SendKeys({"M-b"});
  for (int i = 0; i < 7; ++i) kestrel->SendKeys({"Up"});
  ASSERT_TRUE(kestrel->WaitForText("● 115200", 5s, &screen)) << screen;
  kestrel->SendKeys({"Enter"});
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) { return s.find("Communications Parameters") == std::string::npos; }, 5s, &screen))
      << screen;
  kestrel->SendKeys({"M-f"});
  ASSERT_TRUE(kestrel->WaitForText("Save Configuration", 5s, &screen)) << screen;
  kestrel->SendKeys({"s"});
  ASSERT_TRUE(kestrel->WaitFor(
      [&](const std::string&) { return ReadFileBytes(dir.path() + "/KESTREL.CFG").size() == 1470; }, 5s, &screen));
  Quit(*kestrel);
  const std::string file = ReadFileBytes(dir.path() + "/KESTREL.CFG");
  EXPECT_EQ(static_cast<unsigned char>(file[0]) | static_cast<unsigned char>(file[1]) << 8, 11520);

  kestrel = Start(dir, {line.Slave()});
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) { return TopRow(s).find("115200 8N1 online") != std::string::npos; }, 10s, &screen))
      << screen;
  EXPECT_EQ(line.Speed(), B115200);
  kestrel->SendKeys({"M-p"});
  ASSERT_TRUE(kestrel->WaitForText("Dial A Number", 5s, &screen)) << screen;
  kestrel->SendKeys({"d"});
  ASSERT_TRUE(kestrel->WaitForText("Phone Number Directory", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("2 ) " + std::string(24, ' ') + " " + std::string(18, ' ') + " 115200 8N1"), std::string::npos)
      << screen;
  kestrel->SendKeys({"M-c"});  // Cancel: Escape leaves the directory open
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) { return s.find("Phone Number Directory") == std::string::npos; }, 5s, &screen))
      << screen;
  Quit(*kestrel);
}

// kestrel modem: the built-in modem for COM1, whatever KESTREL_COM1 says.
TEST(CommandLineProcess, ModemOnTheCommandLineIsTheBuiltInModem) {
  ScopedTempDir dir;
  auto kestrel = Start(dir, {"modem"});
  std::string screen;
  ASSERT_TRUE(kestrel->WaitForText("\nOK", 10s, &screen)) << screen;
  EXPECT_NE(TopRow(screen).find("COM1 modem  1200 8N1  offline"), std::string::npos) << TopRow(screen);
  Quit(*kestrel);
}

}  // namespace
}  // namespace kestrel
