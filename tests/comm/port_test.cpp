// The port and the clock over the scripted peer, in simulated time.
#include "comm/port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "comm/timing.h"
#include "core/comm_settings.h"
#include "platform/comm/api.h"
#include "platform/comm/testing.h"
#include "platform/core/notes.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScriptedPeer;

struct ModeCase {
  std::uint8_t port;
  std::uint16_t baud;
  std::uint8_t parity;
  std::uint8_t dataBits;
  std::uint8_t stopBits;
  const char* expected;
};

TEST(ModeString, FollowsTheModeCommandsForm) {
  const ModeCase cases[] = {
      {1, 300, 0, 8, 0, "COM1:30,N,8,1"},
      {1, 1200, 0, 8, 0, "COM1:12,N,8,1"},
      {1, 9600, 2, 7, 0, "COM1:96,E,7,1"},
      {2, 2400, 1, 8, 0, "COM2:24,O,8,1"},
      {1, 4800, 3, 8, 0, "COM1:48,M,8,1"},
      {1, 1200, 4, 8, 0, "COM1:12,S,8,1"},
      {1, 1200, 7, 8, 0, "COM1:12,N,8,1"},
      {1, 1200, 0, 8, 1, "COM1:12,N,8,2"},
      {1, 1200, 0, 8, 2, "COM1:12,N,8,2"},
      {1, 19200, 0, 8, 0, "COM1:192,N,8,1"},
      {1, 57600, 0, 8, 0, "COM1:576,N,8,1"},
      {1, 0, 0, 8, 0, "COM1:0,N,8,1"},
      // The slow rates in tens, as the MODE command writes them.
      {1, 110, 0, 8, 0, "COM1:11,N,8,1"},
      {1, 150, 0, 8, 0, "COM1:15,N,8,1"},
      {1, 600, 0, 8, 0, "COM1:60,N,8,1"},
      // A rate no port has names none, rather than one it would read as.
      {1, 1900, 0, 8, 0, "COM1:0,N,8,1"},
      {1, 9650, 0, 8, 0, "COM1:0,N,8,1"},
      {1, 2000, 0, 8, 0, "COM1:0,N,8,1"},
  };
  for (const ModeCase& c : cases) {
    CommSettings = DefaultSettings();
    CommSettings.port = c.port;
    CommSettings.line.baud = c.baud;
    CommSettings.line.parity = c.parity;
    CommSettings.line.dataBits = c.dataBits;
    CommSettings.line.stopBits = c.stopBits;
    char mode[48];
    BuildModeString(mode, sizeof mode);
    EXPECT_STREQ(mode, c.expected);
  }
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseSimulatedClock();
    ResetClockOrigin();
    CommSettings = DefaultSettings();
  }
  void TearDown() override {
    ClosePort();
    platform::testing::UseRealClock();
  }
  // Opens the port and applies the settings without typing anything (the
  // typing goes through the main window).
  void OpenAndApply() {
    PortId = platform::OpenComm("COM1", kInputQueueSize, kOutputQueueSize);
    ASSERT_GE(PortId, 0);
    ConfigurePort(2);
  }
  ScriptedPeer peer_{"COM1"};
};

TEST_F(PortTest, AppliesTheLiveSettingsWithXonXoff) {
  CommSettings.line = LineSettings{2400, 7, 2, 1, 2, 1};
  OpenAndApply();
  ASSERT_FALSE(peer_.AppliedSettings().empty());
  const platform::DeviceLineSettings& applied = peer_.AppliedSettings().back().settings;
  EXPECT_EQ(applied.baud, 2400u);
  EXPECT_EQ(applied.dataBits, 7);
  EXPECT_EQ(applied.parity, platform::Parity::Even);
  EXPECT_EQ(applied.stopBits, platform::StopBits::Two);
  EXPECT_TRUE(applied.outX);
  EXPECT_TRUE(applied.inX);
  EXPECT_EQ(applied.xonChar, 0x11);
  EXPECT_EQ(applied.xoffChar, 0x13);
}

TEST_F(PortTest, ARateFromADamagedFileKeepsTheLastGoodRate) {
  OpenAndApply();  // 1200
  CommSettings.line.baud = 0;
  ConfigurePort(2);
  EXPECT_EQ(peer_.AppliedSettings().back().settings.baud, 1200u);
  CommSettings.line.baud = 19200;  // beyond the dialogs' five, within the field
  ConfigurePort(2);
  EXPECT_EQ(peer_.AppliedSettings().back().settings.baud, 19200u);
  CommSettings.line.baud = 2000;  // no device's rate
  CommSettings.line.xonXoff = 0;
  ConfigurePort(2);
  EXPECT_EQ(peer_.AppliedSettings().back().settings.baud, 19200u);
  EXPECT_FALSE(peer_.AppliedSettings().back().settings.outX);
  CommSettings.line.baud = 110;  // the slowest rate, as a file may hold it
  ConfigurePort(2);
  EXPECT_EQ(peer_.AppliedSettings().back().settings.baud, 110u);
  CommSettings.line.baud = 1900;  // no device's rate, though 19 in hundreds would be 19200
  ConfigurePort(2);
  EXPECT_EQ(peer_.AppliedSettings().back().settings.baud, 110u);
}

TEST_F(PortTest, HangUpHoldsDtrLowForTwoSecondsAndKeepsThePortOpen) {
  OpenAndApply();
  const std::size_t before = peer_.LineChanges().size();
  HangUp();
  const auto& changes = peer_.LineChanges();
  ASSERT_EQ(changes.size(), before + 2);
  const auto& drop = changes[before];
  const auto& rise = changes[before + 1];
  EXPECT_EQ(drop.line, ScriptedPeer::Line::Dtr);
  EXPECT_FALSE(drop.on);
  EXPECT_TRUE(rise.on);
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(rise.at - drop.at);
  EXPECT_GE(held.count(), 2000);
  EXPECT_LE(held.count(), 2020);
  EXPECT_TRUE(peer_.IsOpen());
}

TEST_F(PortTest, SendBreakHoldsABreakAfterWhatWasWrittenAndKeepsThePortOpen) {
  OpenAndApply();
  peer_.ClearReceived();
  platform::WriteComm(PortId, "before", 6);
  const std::size_t before = peer_.LineChanges().size();
  EXPECT_TRUE(SendBreak());
  const auto& changes = peer_.LineChanges();
  ASSERT_EQ(changes.size(), before + 2);
  const auto& start = changes[before];
  const auto& end = changes[before + 1];
  EXPECT_EQ(start.line, ScriptedPeer::Line::Break);
  EXPECT_TRUE(start.on);
  EXPECT_EQ(end.line, ScriptedPeer::Line::Break);
  EXPECT_FALSE(end.on);
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(end.at - start.at);
  EXPECT_GE(held.count(), kBreakMs);
  EXPECT_LE(held.count(), kBreakMs + 20);
  // The bytes written before the break reached the line before it started.
  ASSERT_EQ(peer_.Received().size(), 6u);
  EXPECT_LE(peer_.Received().back().at, start.at);
  EXPECT_TRUE(peer_.IsOpen());
  EXPECT_TRUE(peer_.Dtr());
}

TEST_F(PortTest, SendBreakOnAPortNotOpenSaysSoAndSendsNothing) {
  OpenAndApply();
  ClosePort();
  platform::SetMenuBarNote("");
  const std::size_t before = peer_.LineChanges().size();
  EXPECT_FALSE(SendBreak());
  EXPECT_EQ(peer_.LineChanges().size(), before);
  EXPECT_EQ(platform::MenuBarNote(), "Send Break: COM1 is not open");
}

TEST_F(PortTest, ClosingTwiceDoesNoHarm) {
  OpenAndApply();
  ClosePort();
  EXPECT_FALSE(peer_.IsOpen());
  EXPECT_FALSE(peer_.Dtr());
  ClosePort();
  EXPECT_FALSE(peer_.IsOpen());
}

TEST_F(PortTest, CarrierIsReadFromTheSelectedPortsModemStatus) {
  OpenAndApply();
  peer_.SetCarrier(true);
  EXPECT_EQ(CarrierPresent(), 1);
  peer_.SetCarrier(false);
  EXPECT_EQ(CarrierPresent(), 0);
  // Port 2 reads the other UART, where nothing is open.
  peer_.SetCarrier(true);
  CommSettings.port = 2;
  EXPECT_EQ(CarrierPresent(), 0);
}

TEST_F(PortTest, TimedReadsAndWaits) {
  OpenAndApply();
  // Nothing waiting: a read of 0 ms answers at once.
  const std::int32_t t0 = ElapsedMs();
  EXPECT_EQ(ReadByteTimed(0), -1);
  EXPECT_LT(ElapsedMs() - t0, 100);  // a few idle polls of simulated time, no wait
  // A byte waiting is returned by the single try.
  peer_.Send("Z");
  EXPECT_EQ(ReadByteTimed(1000), 'Z');
  peer_.Send("\xFF");
  EXPECT_EQ(ReadByteTimed(0), 0xFF);
  // A byte that comes after 3 s is waited for, within the limit...
  peer_.SendAt(peer_.Now() + 3s, "k");
  const std::int32_t t1 = ElapsedMs();
  EXPECT_EQ(ReadByteTimed(5000), 'k');
  EXPECT_GE(ElapsedMs() - t1, 3000);
  // ...and not beyond it.
  peer_.SendAt(peer_.Now() + 3s, "late");
  const std::int32_t t2 = ElapsedMs();
  EXPECT_EQ(ReadByteTimed(2000), -1);
  EXPECT_GE(ElapsedMs() - t2, 2000);
  EXPECT_LT(ElapsedMs() - t2, 2100);

  const std::int32_t t3 = ElapsedMs();
  DelayMs(0);
  EXPECT_LT(ElapsedMs() - t3, 100);
  EXPECT_EQ(DeadlinePassed(DeadlineAfter(0)), 1);
  const std::int32_t deadline = DeadlineAfter(1500);
  EXPECT_EQ(DeadlinePassed(deadline), 0);
  DelayMs(1500);
  EXPECT_EQ(DeadlinePassed(deadline), 1);
}

TEST_F(PortTest, TheClockMovesInStepsOfTenMilliseconds) {
  std::int32_t last = ElapsedMs();
  for (int i = 0; i < 200; ++i) {
    const std::int32_t now = ElapsedMs();
    EXPECT_EQ(now % 10, 0);
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(PortNumber, APortTheProgramLacksIsNotOpenedAndTheMenuBarSaysWhy) {
  CommSettings = DefaultSettings();
  CommSettings.port = 3;
  std::strcpy(CommSettings.initString, "");
  platform::SetMenuBarNote("");
  ConfigurePort(2);  // re-applying to a port that is not open does nothing
  PortId = platform::OpenComm("COM3", kInputQueueSize, kOutputQueueSize);
  EXPECT_LT(PortId, 0);
  EXPECT_NE(platform::MenuBarNote().find("COM3"), std::string::npos) << platform::MenuBarNote();
  EXPECT_EQ(CarrierPresent(), 0);
  ClosePort();
}

}  // namespace
}  // namespace kestrel
