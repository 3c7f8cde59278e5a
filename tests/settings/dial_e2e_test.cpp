// Dialling from the directory in the real binary: Kestrel in an 80x24 terminal
// (tmux), its COM1 a pty of the line simulator. The test holds the pty slave
// open itself, from before Kestrel opens it, so that it can read the line
// settings the port really has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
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
using testing::WriteFileBytes;

// One 51-byte directory record: name (25), phone (19), then baud
// little-endian, data bits, parity, echo, stop bits, Xon/Xoff.
std::string Record(const std::string& service, const std::string& phone, unsigned baud, char dataBits, char parity,
                   char echo, char stopBits, char xonXoff) {
  std::string r = service + std::string(25 - service.size(), '\0') + phone + std::string(19 - phone.size(), '\0');
  r += static_cast<char>(baud & 0xFF);
  r += static_cast<char>(baud >> 8);
  r += {dataBits, parity, echo, stopBits, xonXoff};
  return r;
}

struct PortTermios {
  speed_t speed;
  bool twoStopBits;
  bool xonXoff;
};

class DialEndToEnd : public ::testing::Test {
 protected:
  DialEndToEnd() : line_(Config()) {}

  static linesim::Config Config() {
    linesim::Config config;
    config.baud = 115200;
    config.endpoint[0] = linesim::Endpoint::pty();
    config.endpoint[1] = linesim::Endpoint::socket();
    config.timeoutMs = 120000;
    return config;
  }

  void SetUp() override {
    // Entry 1: 2400 baud, 7 data bits, even parity, echo off, two stop bits,
    // Xon/Xoff off; the number holds both escapes of a modem string.
    std::string directory = Record("Line test", "555!~12", 2400, 7, 2, 0, 2, 0);
    directory += std::string(2550 - directory.size(), '\0');
    WriteFileBytes(dir_.path() + "/KESTREL.DIR", directory);

    line_.start();
    const std::string slave = line_.slavePath(linesim::Side::A);
    slaveFd_ = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slaveFd_, 0) << slave;
    kestrel_ = std::make_unique<TmuxSession>(
        std::vector<std::string>{KESTREL_BINARY}, dir_.path(),
        std::map<std::string, std::string>{{"KESTREL_COM1", slave}, {"KESTREL_RUNTIME_DIR", dir_.path()}});
  }

  void TearDown() override {
    kestrel_.reset();
    if (slaveFd_ >= 0) close(slaveFd_);
    line_.stop();
    line_.wait();
  }

  PortTermios Termios() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slaveFd_, &t), 0);
    return {cfgetospeed(&t), (t.c_cflag & CSTOPB) != 0, (t.c_iflag & IXON) != 0};
  }

  int remote() const { return line_.socketFd(linesim::Side::B); }

  ScopedTempDir dir_;
  linesim::LineSimulator line_;
  int slaveFd_ = -1;
  std::unique_ptr<TmuxSession> kestrel_;
};

TEST_F(DialEndToEnd, DiallingAnEntryMakesItsLineSettingsLiveAndTypesTheDialString) {
  std::string line;
  ASSERT_TRUE(ReadUntil(remote(), "&D2\r", 10s, line)) << "the line received: " << line;
  const PortTermios before = Termios();
  EXPECT_EQ(before.speed, static_cast<speed_t>(B1200));
  EXPECT_FALSE(before.twoStopBits);
  EXPECT_TRUE(before.xonXoff);

  std::string screen;
  kestrel_->SendKeys({"M-p"});
  ASSERT_TRUE(kestrel_->WaitForText("Dial A Number", 5s, &screen)) << screen;
  kestrel_->SendKeys({"d"});
  ASSERT_TRUE(kestrel_->WaitForText("Phone Number Directory", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("1 ) Line test"), std::string::npos) << screen;
  EXPECT_NE(screen.find("555!~12  2400 7E2"), std::string::npos) << screen;
  // No line clicked in this run: Dial takes entry 1.
  kestrel_->SendKeys({"Enter"});

  line.clear();
  // '!' is a carriage return and '~' a pause of one second; the suffix is "!".
  ASSERT_TRUE(ReadUntil(remote(), "ATDT555\r12\r", 10s, line)) << "the line received: " << line;
  EXPECT_EQ(line, "ATDT555\r12\r");
  const PortTermios after = Termios();
  EXPECT_EQ(after.speed, static_cast<speed_t>(B2400));
  EXPECT_TRUE(after.twoStopBits);
  EXPECT_FALSE(after.xonXoff);

  // A pty keeps 8 data bits without parity whatever it is told; the settings
  // the port was given for those show in Settings > Communication.
  kestrel_->SendKeys({"M-s"});
  ASSERT_TRUE(kestrel_->WaitForText("Communication", 5s, &screen)) << screen;
  kestrel_->SendKeys({"c"});
  ASSERT_TRUE(kestrel_->WaitForText("Communications Parameters", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("● 2400"), std::string::npos) << screen;
  EXPECT_NE(screen.find("● 7 Bits"), std::string::npos) << screen;
  EXPECT_NE(screen.find("● Even"), std::string::npos) << screen;
  kestrel_->SendKeys({"Escape"});
  ASSERT_TRUE(kestrel_->WaitFor(
      [](const std::string& s) { return s.find("Communications Parameters") == std::string::npos; }, 5s, &screen))
      << screen;

  kestrel_->SendKeys({"M-f"});
  ASSERT_TRUE(kestrel_->WaitForText("Exit", 5s, &screen)) << screen;
  kestrel_->SendKeys({"x"});
  ASSERT_TRUE(kestrel_->WaitForExit(10s)) << kestrel_->Capture();
  EXPECT_EQ(kestrel_->ExitStatus(), 0);
}

}  // namespace
}  // namespace kestrel
