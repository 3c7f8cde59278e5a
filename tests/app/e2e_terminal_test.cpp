// Kestrel as a new user meets it: the real binary in an 80x24 terminal (tmux),
// its COM1 a pty of the line simulator whose other end this test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "line_simulator.h"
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

class TerminalEndToEnd : public ::testing::Test {
 protected:
  TerminalEndToEnd() : line_(Config()) {}

  static linesim::Config Config() {
    linesim::Config config;
    config.baud = 115200;
    config.endpoint[0] = linesim::Endpoint::pty();
    config.endpoint[1] = linesim::Endpoint::socket();
    config.timeoutMs = 120000;
    return config;
  }

  void SetUp() override {
    line_.start();
    kestrel_ = std::make_unique<TmuxSession>(
        std::vector<std::string>{KESTREL_BINARY}, dir_.path(),
        std::map<std::string, std::string>{{"KESTREL_COM1", line_.slavePath(linesim::Side::A)},
                                           {"KESTREL_RUNTIME_DIR", dir_.path()}});
  }

  void TearDown() override {
    kestrel_.reset();
    line_.stop();
    line_.wait();
  }

  int remote() const { return line_.socketFd(linesim::Side::B); }

  ScopedTempDir dir_;
  linesim::LineSimulator line_;
  std::unique_ptr<TmuxSession> kestrel_;
};

TEST_F(TerminalEndToEnd, TypesTheInitStringShowsTheLineAndExitsCleanly) {
  std::string fromKestrel;
  ASSERT_TRUE(ReadUntil(remote(), "ATE0 S7=60 S11=55 V1 X4 &D2\r", 10s, fromKestrel))
      << "the line received: " << fromKestrel;
  EXPECT_EQ(fromKestrel, "ATE0 S7=60 S11=55 V1 X4 &D2\r");

  std::string screen;
  // Local echo is on by default: the string shows below the menu bar.
  ASSERT_TRUE(kestrel_->WaitForText("ATE0 S7=60 S11=55 V1 X4 &D2", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("File"), std::string::npos) << screen;

  // Keys typed go to the line.
  kestrel_->SendText("hello");
  fromKestrel.clear();
  ASSERT_TRUE(ReadUntil(remote(), "hello", 5s, fromKestrel)) << fromKestrel;
  kestrel_->SendKeys({"Enter"});
  fromKestrel.clear();
  ASSERT_TRUE(ReadUntil(remote(), "\r", 5s, fromKestrel));
  EXPECT_EQ(fromKestrel, "\r");

  // Bytes from the other end appear on the screen.
  ASSERT_TRUE(WriteAll(remote(), "CONNECT 9600\r\nWelcome to the board\r\n"));
  ASSERT_TRUE(kestrel_->WaitForText("Welcome to the board", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("CONNECT 9600"), std::string::npos) << screen;

  // File > Exit.
  kestrel_->SendKeys({"M-f"});
  ASSERT_TRUE(kestrel_->WaitForText("Exit", 5s, &screen)) << screen;
  kestrel_->SendKeys({"x"});
  ASSERT_TRUE(kestrel_->WaitForExit(10s)) << kestrel_->Capture();
  EXPECT_EQ(kestrel_->ExitStatus(), 0);
}

// The device behind COM1 goes away while the program runs (here the far end
// of its pty closes, as a USB adapter is pulled out): the menu bar says so,
// typing goes on without harm, and the program still ends cleanly.
TEST(DeviceGoneEndToEnd, TheMenuBarSaysSoAndTheProgramRunsOn) {
  // Not inherited by tmux and the program: closing it here must close it.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  ScopedTempDir dir;
  TmuxSession kestrel({KESTREL_BINARY}, dir.path(), {{"KESTREL_COM1", slave}, {"KESTREL_RUNTIME_DIR", dir.path()}});
  std::string fromKestrel;
  ASSERT_TRUE(ReadUntil(master, "&D2\r", 10s, fromKestrel)) << fromKestrel;
  std::string screen;
  ASSERT_TRUE(kestrel.WaitForText("ATE0 S7=60", 5s, &screen)) << screen;

  close(master);
  ASSERT_TRUE(kestrel.WaitForText("COM1 (" + slave + ") is gone", 5s, &screen)) << screen;
  // Too long for the menu bar line at 80 columns, the note is shown whole in
  // a box, and the line status says the carrier is gone.
  EXPECT_NE(screen.find("Note"), std::string::npos) << screen;
  EXPECT_NE(screen.substr(0, screen.find('\n')).find("COM1 " + slave + "  1200 8N1  offline"), std::string::npos)
      << screen;
  kestrel.SendKeys({"Enter"});
  ASSERT_TRUE(kestrel.WaitFor([](const std::string& s) { return s.find("is gone") == std::string::npos; }, 5s, &screen))
      << screen;
  kestrel.SendText("typed after");
  // Local echo still shows what was typed; nothing else changes.
  ASSERT_TRUE(kestrel.WaitForText("typed after", 5s, &screen)) << screen;
  EXPECT_FALSE(kestrel.Exited());

  kestrel.SendKeys({"M-f"});
  ASSERT_TRUE(kestrel.WaitForText("Exit", 5s, &screen)) << screen;
  kestrel.SendKeys({"x"});
  ASSERT_TRUE(kestrel.WaitForExit(10s)) << kestrel.Capture();
  EXPECT_EQ(kestrel.ExitStatus(), 0);
}

// A second copy for the same user, started by mistake in another terminal,
// leaves that terminal as it was, says why it ends and where the lock is, and
// ends with status 1; the first copy runs on.
TEST_F(TerminalEndToEnd, ASecondCopySaysThatKestrelIsAlreadyRunningAndEndsWithStatusOne) {
  std::string screen;
  ASSERT_TRUE(kestrel_->WaitForText("ATE0 S7=60", 10s, &screen)) << screen;
  // The shell around it says the exit status and keeps the terminal open for
  // reading (tmux loses a row of a pane that has died).
  TmuxSession second(std::vector<std::string>{"sh", "-c", std::string(KESTREL_BINARY) + "; echo \"exit=$?\"; sleep 60"},
                     dir_.path(),
                     std::map<std::string, std::string>{{"KESTREL_COM1", line_.slavePath(linesim::Side::A)},
                                                        {"KESTREL_RUNTIME_DIR", dir_.path()}});
  ASSERT_TRUE(second.WaitForText("exit=", 10s, &screen)) << screen;
  EXPECT_NE(
      screen.find("Kestrel is already running for this user\n(its lock is " + dir_.path() + "/kestrel.lock)\nexit=1\n"),
      std::string::npos)
      << screen;
  // Never taken over: no menu bar was drawn there.
  EXPECT_EQ(screen.find("Download"), std::string::npos) << screen;
  EXPECT_FALSE(kestrel_->Exited());
  EXPECT_NE(kestrel_->Capture().find("Download"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
