// The frame around a transfer: the line forced to 8-N-1 without Xon/Xoff and
// given back, the status window over the terminal, the menu locked except
// Keyboard Macros, and the transfer-time estimate. The whole program runs on
// the memory screen in simulated time, the line behind COM1 being the scripted
// peer or, where the tty itself is checked, a pty.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "comm/port.h"
#include "core/comm_settings.h"
#include "platform/comm/port_record.h"
#include "platform/comm/testing.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "support/app_fixture.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"

namespace kestrel {
namespace {

using namespace platform::testing;
using platform::Parity;
using platform::StopBits;

// The user's settings the frame must put back, and the form in which the
// driver reports them.
struct UserLine {
  LineSettings line;
  Parity parity;
  StopBits stopBits;
};

const UserLine kUserLines[] = {
    {{2400, 7, 2, 1, 0, 1}, Parity::Even, StopBits::One},  // 7-E-1, Xon/Xoff, echo on
    {{1200, 7, 1, 0, 1, 1}, Parity::Odd, StopBits::Two},   // 7-O-2, Xon/Xoff, echo off
    {{9600, 8, 0, 1, 1, 0}, Parity::None, StopBits::Two},  // 8-N-2
    {{300, 6, 3, 0, 0, 0}, Parity::Mark, StopBits::One},   // 6-M-1
};

std::string Describe(const LineSettings& line) {
  return std::to_string(line.baud) + " " + std::to_string(line.dataBits) + "/" + std::to_string(line.parity) + "/" +
         std::to_string(line.stopBits) + (line.xonXoff != 0 ? " xon" : "") + (line.echo != 0 ? " echo" : "");
}

using TransferFrameTest = testing::AppFixture;

TEST_F(TransferFrameTest, TheLineRunsAt8N1WithoutXonXoffDuringATransferAndIsGivenBackAfter) {
  for (const UserLine& user : kUserLines) {
    SCOPED_TRACE(Describe(user.line));
    CommSettings.line = user.line;
    ConfigurePort(2);

    BeginTransfer(Instance, MainWindow);
    ASSERT_FALSE(peer().AppliedSettings().empty());
    const platform::DeviceLineSettings during = peer().AppliedSettings().back().settings;
    EXPECT_EQ(during.baud, user.line.baud);
    EXPECT_EQ(during.dataBits, 8);
    EXPECT_EQ(during.parity, Parity::None);
    EXPECT_EQ(during.stopBits, StopBits::One);
    EXPECT_FALSE(during.outX);
    EXPECT_FALSE(during.inX);
    EXPECT_EQ(CommSettings.line.echo, user.line.echo);
    EXPECT_EQ(SavedLineSettings, user.line);

    EndTransfer();
    const platform::DeviceLineSettings after = peer().AppliedSettings().back().settings;
    EXPECT_EQ(after.baud, user.line.baud);
    EXPECT_EQ(after.dataBits, user.line.dataBits);
    EXPECT_EQ(after.parity, user.parity);
    EXPECT_EQ(after.stopBits, user.stopBits);
    EXPECT_EQ(after.outX, user.line.xonXoff != 0);
    EXPECT_EQ(after.inX, user.line.xonXoff != 0);
    EXPECT_EQ(CommSettings.line, user.line);
  }
}

// The same on a real tty: the pty's termios for baud, stop bits and Xon/Xoff,
// and the driver's record for data bits and parity (a pty keeps 8-N whatever
// it is told).
class TransferFramePtyTest : public testing::AppFixture {
 protected:
  void BeforeStartUp() override {
    peer_.reset();  // COM1 is the device KESTREL_COM1 names
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    master_ = master;
    probe_ = slave;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    setenv("KESTREL_COM1", name, 1);
    WriteSettingsFile([](CommSettingsRecord& s) { s.line = kUserLines[0].line; });
  }
  void TearDown() override {
    AppFixture::TearDown();
    unsetenv("KESTREL_COM1");
    if (probe_ >= 0) close(probe_);
    if (master_ >= 0) close(master_);
  }

  termios Probe() const {
    termios t{};
    EXPECT_EQ(tcgetattr(probe_, &t), 0);
    return t;
  }
  platform::DeviceLineSettings Record() const {
    platform::PortRecord record;
    EXPECT_TRUE(platform::GetPortRecord(PortId, &record));
    return record.applied;
  }

  int master_ = -1;
  int probe_ = -1;
};

speed_t Speed(unsigned baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 9600: return B9600;
    default: return B0;
  }
}

TEST_F(TransferFramePtyTest, ThePtyRunsAt8N1WithoutXonXoffDuringATransferAndAtTheUsersAfter) {
  ASSERT_GE(PortId, 0);
  for (const UserLine& user : kUserLines) {
    SCOPED_TRACE(Describe(user.line));
    CommSettings.line = user.line;
    ConfigurePort(2);
    const bool xon = user.line.xonXoff != 0;
    ASSERT_EQ((Probe().c_iflag & IXON) != 0, xon);

    BeginTransfer(Instance, MainWindow);
    termios t = Probe();
    EXPECT_EQ(cfgetospeed(&t), Speed(user.line.baud));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(Record().dataBits, 8);
    EXPECT_EQ(Record().parity, Parity::None);

    EndTransfer();
    t = Probe();
    EXPECT_EQ(cfgetospeed(&t), Speed(user.line.baud));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, user.stopBits == StopBits::Two);
    EXPECT_EQ((t.c_iflag & IXON) != 0, xon);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, xon);
    EXPECT_EQ(Record().dataBits, user.line.dataBits);
    EXPECT_EQ(Record().parity, user.parity);
  }
}

// ---- The status window and the menu ----------------------------------------------

// Each popup of the menu bar with its items as shown, and whether the item
// stays usable during a transfer.
struct MenuItemShown {
  char32_t popup;  // Alt+letter that opens it
  const char* text;
  bool usableInTransfer;
};
const MenuItemShown kMenuItems[] = {
    {U'f', "Save Configuration", false},
    {U'f', "About...", false},
    {U'f', "Exit", false},
    {U's', "Communication", false},
    {U's', "Modem", false},
    {U's', "Keyboard Macros", true},
    {U'p', "Dial A Number...", false},
    {U'p', "Hangup Phone", false},
    {U'd', "Sealink", false},
    {U'd', "Xmodem", false},
    {U'u', "Sealink", false},
    {U'u', "Xmodem", false},
    {U'f', "Capture...", false},
    {U's', "Terminal...", false},
    {U'p', "Send Break", false},
    {U's', "Zmodem...", false},
    {U'd', "Zmodem", false},
    {U'd', "Ymodem", false},
    {U'u', "Zmodem", false},
    {U'u', "Ymodem", false},
};

// Opens each popup in turn and reads which of its items are dim.
void ExpectMenuItems(bool inTransfer) {
  for (const MenuItemShown& item : kMenuItems) {
    PressAlt(item.popup);
    Then([&item, inTransfer] {
      SCOPED_TRACE(item.text);
      int x = 0;
      int y = 0;
      ASSERT_TRUE(Find(item.text, &x, &y));
      EXPECT_EQ(IsDim(x, y), inTransfer && !item.usableInTransfer);
    });
    PressKey(platform::VK_ESCAPE);
  }
  RunUntilIdle();
}

// Fills the terminal with text, so that what covers it and what is given back
// can be seen.
void FillTerminal() {
  for (int line = 0; line < 22; ++line) {
    std::string text(79, static_cast<char>('a' + line % 26));
    text += "\r\n";
    DisplayReceived(text.c_str(), static_cast<std::int16_t>(text.size()));
  }
  RunUntilIdle();
}

TEST_F(TransferFrameTest, TheStatusWindowShowsOverTheTerminalAndEverythingIsRestoredAfter) {
  FillTerminal();
  std::vector<std::string> before = Screen();
  ExpectMenuItems(false);

  BeginTransfer(Instance, MainWindow);
  RunUntilIdle();
  ASSERT_NE(StatusDialog, 0);
  EXPECT_TRUE(platform::IsWindowVisible(StatusDialog));
  const std::int16_t controls[] = {213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
                                   224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234};
  for (const std::int16_t id : controls) {
    EXPECT_NE(platform::GetDlgItem(StatusDialog, id), 0) << id;
  }
  int x = 0;
  int y = 0;
  ASSERT_TRUE(Find("Protocol:", &x, &y));
  EXPECT_NE(Row(y), before[static_cast<std::size_t>(y)]);  // it covers the terminal
  ASSERT_TRUE(Find("Last Message:", &x, &y));
  ExpectMenuItems(true);

  // A locked command does nothing: Exit leaves the program running.
  PressAlt(U'f');
  TypeChar(U'x');
  PressKey(platform::VK_ESCAPE);
  RunUntilIdle();
  EXPECT_TRUE(platform::IsWindow(MainWindow));
  EXPECT_TRUE(peer().IsOpen());

  const platform::HWND status = StatusDialog;
  EndTransfer();
  RunUntilIdle();
  EXPECT_EQ(StatusDialog, 0);
  EXPECT_FALSE(platform::IsWindow(status));
  // All of it as it was, but for the time online on the menu bar line.
  std::vector<std::string> after = Screen();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].substr(0, 48), before[0].substr(0, 48));
  after.erase(after.begin());
  before.erase(before.begin());
  EXPECT_EQ(after, before);
  ExpectMenuItems(false);
}

std::string FieldText(std::int16_t id) {
  char text[64] = {};
  platform::GetDlgItemText(StatusDialog, id, text, sizeof text);
  return text;
}

TEST_F(TransferFrameTest, EveryFieldStartsEmptyAtEachTransfer) {
  for (int transfer = 0; transfer < 2; ++transfer) {
    SCOPED_TRACE(transfer);
    BeginTransfer(Instance, MainWindow);
    for (std::int16_t id = kFirstStatusField; id <= kLastStatusField; ++id) {
      EXPECT_EQ(FieldText(id), "") << id;
      SetStatusNumber(id, 1000u + static_cast<unsigned>(id));
    }
    RunUntilIdle();
    EXPECT_EQ(FieldText(kFieldLastMessage), "1232");
    int x = 0;
    int y = 0;
    EXPECT_TRUE(Find("1232", &x, &y));
    EndTransfer();
  }
  // With no status window the writes go nowhere.
  SetStatusText(kFieldLastMessage, "after");
  EXPECT_EQ(StatusDialog, 0);
}

// ---- The estimate -------------------------------------------------------------------

TEST_F(TransferFrameTest, EstimateMinutesAtTheLiveBaudRate) {
  const struct {
    std::uint32_t blocks;
    std::uint16_t baud;
    std::uint32_t minutes;
    const char* shown;
  } cases[] = {
      {100, 1200, 2, "2 Minutes"}, {10, 2400, 1, "1 Minutes"},         {4000, 2400, 41, "41 Minutes"},
      {0, 9600, 1, "1 Minutes"},   {65535, 300, 5461, "5461 Minutes"}, {2304, 9600, 6, "6 Minutes"},
  };
  BeginTransfer(Instance, MainWindow);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks at " + std::to_string(c.baud));
    CommSettings.line.baud = c.baud;
    EXPECT_EQ(EstimateMinutes(c.blocks), c.minutes);
    SetStatusMinutes(EstimateMinutes(c.blocks));
    EXPECT_EQ(FieldText(kFieldTransferTime), c.shown);
  }
  EndTransfer();
}

// A damaged settings file can hold a baud rate of 0, which the port refuses:
// it runs at its fallback rate, and the estimate is made at the rate the port
// really runs at; with no port to ask it is 1 minute.
class DamagedBaudTest : public testing::AppFixture {
 protected:
  void BeforeStartUp() override {
    WriteSettingsFile([](CommSettingsRecord& s) { s.line.baud = 0; });
  }
};

TEST_F(DamagedBaudTest, EstimateMinutesWithBaudZeroUsesThePortsRealRate) {
  ASSERT_EQ(CommSettings.line.baud, 0);
  ASSERT_FALSE(peer().AppliedSettings().empty());
  // The port keeps the last rate it was given, or its fallback rate.
  const unsigned running = peer().AppliedSettings().back().settings.baud;
  ASSERT_NE(running, 0u);
  EXPECT_EQ(EstimateMinutes(100), 25u * 100u / running);
  EXPECT_EQ(EstimateMinutes(4000), 25u * 4000u / running);
  ClosePort();
  EXPECT_EQ(EstimateMinutes(4000), 1u);
}

}  // namespace
}  // namespace kestrel
