// The terminal's screen as the real binary keeps it, in a terminal (tmux):
// the stop signal (SIGTSTP: kill -TSTP, or a job-control shell) gives the
// terminal back while the program is stopped and takes it again when it goes
// on; the screen updates of a program receiving text leave the signal's
// handler alone; and only text streaming in has its updates batched.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fd_io.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::ReadUntil;
using testing::ScopedTempDir;
using testing::TmuxSession;
using testing::WriteAll;

// The far end of COM1: a pty whose slave the program opens.
class Line {
 public:
  Line() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  ~Line() {
    if (master_ >= 0) close(master_);
  }
  int Master() const { return master_; }
  const std::string& Slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

// The state letter of /proc/PID/stat ('T' stopped, 'S' sleeping), or 0.
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

bool WaitForState(int pid, char state, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProcessState(pid) == state) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HasProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Ends the program as a user does (Ctrl+\) and waits for it.
void Quit(TmuxSession& kestrel) {
  kestrel.SendKeys({"C-\\"});
  EXPECT_TRUE(kestrel.WaitForExit(10s)) << kestrel.Capture();
  EXPECT_EQ(kestrel.ExitStatus(), 0);
}

struct Size {
  int columns;
  int rows;
};

// The first child of parent found in /proc, or -1.
int ChildOf(int parent) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    int found = -1;
    while (const dirent* e = readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      int ppid = 0;
      if (rest >> state >> ppid && ppid == parent) found = std::atoi(e->d_name);
    }
    closedir(proc);
    if (found > 0) return found;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

class StopEndToEnd : public ::testing::TestWithParam<Size> {};

// Run from a shell with job control, as a user runs it. Stopped, the program
// leaves the terminal as the shell had it (the program's screen gone, the
// shell's prompt and echo back); brought back with fg, in a terminal resized
// meanwhile, it shows its whole screen again at the new size, with what the
// line brought while it was stopped, and typed keys go to the line at once.
TEST_P(StopEndToEnd, TheTerminalIsGivenBackWhileStoppedAndTakenAgainAfter) {
  Line line;
  ASSERT_FALSE(line.Slave().empty());
  ScopedTempDir dir;
  TmuxSession shell({"bash", "--norc", "--noprofile", "-i"}, dir.path(),
                    {{"KESTREL_COM1", line.Slave()}, {"KESTREL_RUNTIME_DIR", dir.path()}, {"PS1", "$ "}},
                    GetParam().columns, GetParam().rows);
  std::string screen;
  ASSERT_TRUE(shell.WaitForText("$", 10s, &screen)) << screen;
  shell.SendText(KESTREL_BINARY);
  shell.SendKeys({"Enter"});
  ASSERT_TRUE(shell.WaitForText("online", 10s, &screen)) << screen;
  ASSERT_TRUE(WriteAll(line.Master(), "before the stop\r\n"));
  ASSERT_TRUE(shell.WaitForText("before the stop", 5s, &screen)) << screen;
  const int pid = ChildOf(shell.ProgramPid());
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(WaitForState(pid, 'T', 5s)) << "state " << ProcessState(pid);
  ASSERT_TRUE(shell.WaitForText("Stopped", 5s, &screen)) << screen;
  EXPECT_EQ(screen.find("before the stop"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("File"), std::string::npos) << screen;
  // The shell reads a line with echo: the terminal's modes are the shell's.
  shell.SendText("echo echoed-by-the-shell");
  ASSERT_TRUE(shell.WaitForText("$ echo echoed-by-the-shell", 5s, &screen)) << screen;
  shell.SendKeys({"Enter"});
  ASSERT_TRUE(WriteAll(line.Master(), "while stopped\r\n"));
  shell.Resize(GetParam().columns + 10, GetParam().rows + 4);
  std::this_thread::sleep_for(100ms);

  shell.SendText("fg");
  shell.SendKeys({"Enter"});
  ASSERT_TRUE(shell.WaitForText("while stopped", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("File"), std::string::npos) << screen;
  EXPECT_NE(screen.find("before the stop"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("echoed-by-the-shell"), std::string::npos) << screen;
  // The menu bar's line status sits at the right edge of the new width.
  std::istringstream rows(screen);
  std::string bar;
  std::getline(rows, bar);
  EXPECT_GE(bar.find_last_not_of(' ') + 1, static_cast<std::size_t>(GetParam().columns + 10) - 2) << bar;
  // Raw again: a key goes to the line without waiting for Enter.
  std::string fromKestrel;
  ReadUntil(line.Master(), "\x01", 200ms, fromKestrel);  // what it wrote before
  fromKestrel.clear();
  shell.SendText("k");
  ASSERT_TRUE(ReadUntil(line.Master(), "k", 5s, fromKestrel)) << fromKestrel;

  // A second time.
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(WaitForState(pid, 'T', 5s)) << "state " << ProcessState(pid);
  ASSERT_TRUE(shell.WaitFor([](const std::string& s) { return s.find("File") == std::string::npos; }, 5s, &screen))
      << screen;
  shell.SendText("fg");
  shell.SendKeys({"Enter"});
  ASSERT_TRUE(WriteAll(line.Master(), "after the second stop\r\n"));
  ASSERT_TRUE(shell.WaitForText("after the second stop", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("File"), std::string::npos) << screen;

  // Ended as a user ends it, the shell has its terminal back.
  shell.SendKeys({"C-\\"});
  ASSERT_TRUE(shell.WaitFor([](const std::string& s) { return s.find("File") == std::string::npos; }, 10s, &screen))
      << screen;
  shell.SendText("echo \"ended with $?\"");
  shell.SendKeys({"Enter"});
  ASSERT_TRUE(shell.WaitForText("ended with 0", 5s, &screen)) << screen;
}

INSTANTIATE_TEST_SUITE_P(Sizes, StopEndToEnd, ::testing::Values(Size{80, 24}, Size{132, 43}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                           return std::to_string(param.param.columns) + "x" + std::to_string(param.param.rows);
                         });

// Every screen update of a stream of received lines leaves SIGTSTP's handler
// as it is: no update swaps it out and back (which costs two system calls an
// update and leaves a moment in which a stop is lost).
TEST(StopSignalEndToEnd, ScreenUpdatesLeaveTheStopSignalsHandlerAlone) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace(1) is not installed";
  Line line;
  ASSERT_FALSE(line.Slave().empty());
  ScopedTempDir dir;
  const std::string log = dir.path() + "/calls";
  constexpr int kLines = 40;
  {
    // LeakSanitizer cannot run under a tracer; the leak check is the other tests'.
    TmuxSession kestrel({"strace", "-f", "-e", "trace=rt_sigaction", "-e", "signal=none", "-o", log, KESTREL_BINARY},
                        dir.path(),
                        {{"KESTREL_COM1", line.Slave()},
                         {"KESTREL_RUNTIME_DIR", dir.path()},
                         {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}});
    std::string screen;
    if (!kestrel.WaitForText("online", 10s, &screen)) {
      if (ReadFile(log).empty()) GTEST_SKIP() << "strace cannot trace here: " << screen;
      FAIL() << screen;
    }
    // One line at a time, each on the screen before the next: an update each.
    for (int i = 0; i < kLines; ++i) {
      const std::string text = "received line " + std::to_string(i);
      ASSERT_TRUE(WriteAll(line.Master(), text + "\r\n"));
      ASSERT_TRUE(kestrel.WaitForText(text, 5s, &screen)) << screen;
    }
    Quit(kestrel);
  }
  int calls = 0, ignored = 0;
  std::istringstream lines(ReadFile(log));
  for (std::string text; std::getline(lines, text);) {
    if (text.find("rt_sigaction(SIGTSTP") == std::string::npos) continue;
    ++calls;
    if (text.find("rt_sigaction(SIGTSTP, {sa_handler=SIG_IGN") != std::string::npos) ++ignored;
  }
  EXPECT_EQ(ignored, 0) << ReadFile(log);
  // Those of the start: the program's handler, and ncurses asking what it is.
  EXPECT_LT(calls, 8) << ReadFile(log);
}

// The waits of the program, as strace(1) shows them, while the line brings
// first bytes now and then (a host echoing keys), then a stream. A wait that
// holds the line's news for a batch time looks at the line for nothing
// ("events=0" for it). After an update that showed a byte long after the one
// before, no wait holds: the next byte is seen the moment it comes, and a
// hold would be a wake-up of its own with nothing to take. While text streams
// in at a line's pace, updates are batched by such holds; a flood is not held.
TEST(UpdateBatchingEndToEnd, OnlyTextStreamingInAtALinesPaceIsBatched) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace(1) is not installed";
  Line line;
  ASSERT_FALSE(line.Slave().empty());
  ScopedTempDir dir;
  const std::string log = dir.path() + "/calls";
  const std::string lineFd = "<" + line.Slave() + ">";
  auto heldWaits = [&] {
    int held = 0;
    std::istringstream lines(ReadFile(log));
    for (std::string text; std::getline(lines, text);)
      if (text.find("ppoll([{fd=") != std::string::npos && text.find(lineFd + ", events=0}") != std::string::npos)
        ++held;
    return held;
  };
  TmuxSession kestrel(
      {"strace", "-f", "-y", "-e", "trace=ppoll", "-e", "signal=none", "-o", log, KESTREL_BINARY}, dir.path(),
      {{"KESTREL_COM1", line.Slave()}, {"KESTREL_RUNTIME_DIR", dir.path()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  std::string screen;
  if (!kestrel.WaitForText("online", 10s, &screen)) {
    if (ReadFile(log).empty()) GTEST_SKIP() << "strace cannot trace here: " << screen;
    FAIL() << screen;
  }
  std::this_thread::sleep_for(300ms);
  const int atStart = heldWaits();
  std::string shown;
  for (int i = 0; i < 30; ++i) {
    shown += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteAll(line.Master(), shown.substr(shown.size() - 1)));
    ASSERT_TRUE(kestrel.WaitForText(shown, 5s, &screen)) << screen;
    std::this_thread::sleep_for(20ms);
  }
  const int afterBytes = heldWaits();
  EXPECT_LE(afterBytes - atStart, 2) << "waits that held the line after single bytes";
  // Half a second of text at 57600 baud, written each millisecond as it falls due.
  const std::string stream = [] {
    std::string text;
    for (int row = 0; text.size() < 2880; ++row) text += std::string(78, static_cast<char>('A' + row % 26)) + "\r\n";
    return text;
  }();
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  while (sent < stream.size()) {
    std::this_thread::sleep_for(1ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto due = std::min(stream.size(), static_cast<std::size_t>(seconds * 5760));
    if (due > sent) {
      ASSERT_TRUE(WriteAll(line.Master(), stream.substr(sent, due - sent)));
    }
    sent = std::max(sent, due);
  }
  ASSERT_TRUE(kestrel.WaitForText(std::string(78, static_cast<char>('A' + (stream.size() / 80 - 1) % 26)), 5s,
                                  &screen))
      << screen;
  const int afterStream = heldWaits();
  EXPECT_GE(afterStream - afterBytes, 20) << "waits that held the line while text streamed in";
  // Then screenfuls at a time, each millisecond, as a pty or a network link
  // floods the screen: an update draws most of it, and none holds the line
  // (the kernel's buffer would fill and stall the sender).
  for (int burst = 0; burst < 300; ++burst) {
    std::string screenful;
    for (int row = 0; row < 12; ++row)
      screenful += "burst " + std::to_string(burst) + std::string(66, static_cast<char>('a' + row)) + "\r\n";
    ASSERT_TRUE(WriteAll(line.Master(), screenful));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(WriteAll(line.Master(), "end of the flood\r\n"));
  ASSERT_TRUE(kestrel.WaitForText("end of the flood", 10s, &screen)) << screen;
  EXPECT_LE(heldWaits() - afterStream, 5) << "waits that held the line in a flood";
  Quit(kestrel);
}

}  // namespace
}  // namespace kestrel
