// The engines' line in the program: every operation an engine makes lands
// where the program's own calls land (the port, the message queue, the status
// window, the terminal). The whole program runs on the memory screen in
// simulated time, a scripted peer behind COM1, with a transfer begun.
#include "xfer/program_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "comm/timing.h"
#include "core/comm_settings.h"
#include "core/program.h"
#include "platform/clock/simulated_clock.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

class ProgramLineTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    BeginTransfer(Instance, MainWindow);
    peer().ClearReceived();
  }
  void TearDown() override {
    EndTransfer();
    AppFixture::TearDown();
  }
  ProgramLine line_;
};

TEST_F(ProgramLineTest, BytesGoToAndComeFromTheOpenPort) {
  line_.PutByte('Q');
  line_.PutByte(0xFF);
  EXPECT_EQ(peer().ReceivedText(), "Q\xFF");

  EXPECT_FALSE(line_.BytesWaiting());
  EXPECT_EQ(line_.GetByte(0), -1);
  peer().Send("Z");
  EXPECT_TRUE(line_.BytesWaiting());
  EXPECT_EQ(line_.GetByte(0), 'Z');
  // A byte that comes after 3 s is waited for within the limit, not beyond it.
  peer().SendAt(peer().Now() + 3s, "k");
  const std::int32_t t0 = ElapsedMs();
  EXPECT_EQ(line_.GetByte(5000), 'k');
  EXPECT_GE(ElapsedMs() - t0, 3000);
  EXPECT_LT(ElapsedMs() - t0, 3100);
  peer().SendAt(peer().Now() + 3s, "late");
  const std::int32_t t1 = ElapsedMs();
  EXPECT_EQ(line_.GetByte(2000), -1);
  EXPECT_GE(ElapsedMs() - t1, 2000);
  EXPECT_LT(ElapsedMs() - t1, 2100);
  EXPECT_EQ(line_.GetByte(2000), 'l');
  line_.FlushInput();
  EXPECT_FALSE(line_.BytesWaiting());
}

TEST_F(ProgramLineTest, FlushesReachTheirQueues) {
  const int inputFlushes = peer().InputFlushes();
  const int outputFlushes = peer().OutputFlushes();
  peer().Send("discarded");
  ASSERT_TRUE(line_.BytesWaiting());
  line_.FlushInput();
  EXPECT_FALSE(line_.BytesWaiting());
  EXPECT_EQ(peer().InputFlushes(), inputFlushes + 1);
  line_.FlushOutput();
  EXPECT_EQ(peer().OutputFlushes(), outputFlushes + 1);
}

TEST_F(ProgramLineTest, TheCarrierIsTheSelectedPortsDcd) {
  peer().SetCarrier(true);
  EXPECT_TRUE(line_.CarrierPresent());
  peer().SetCarrier(false);
  EXPECT_FALSE(line_.CarrierPresent());
}

TEST_F(ProgramLineTest, AWaitEndsWhenAByteComesOrAtItsDeadline) {
  peer().SendAt(peer().Now() + 3s, "w");
  const std::int32_t t0 = ElapsedMs();
  std::int32_t deadline = t0 + 10000;
  while (!line_.BytesWaiting() && DeadlinePassed(deadline) == 0) line_.WaitUntil(deadline);
  EXPECT_TRUE(line_.BytesWaiting());
  EXPECT_GE(ElapsedMs() - t0, 2990);  // the clock counts in hundredths
  EXPECT_LT(ElapsedMs() - t0, 3100);
  EXPECT_EQ(line_.GetByte(0), 'w');
  deadline = ElapsedMs() + 1500;
  while (DeadlinePassed(deadline) == 0) line_.WaitUntil(deadline);
  EXPECT_FALSE(line_.BytesWaiting());
  EXPECT_EQ(ElapsedMs(), deadline);  // the wait ends as its deadline comes
  // Bytes already in the port's queue bring no news, and the wait does not
  // sleep over them.
  peer().Send("q");
  ASSERT_TRUE(line_.BytesWaiting());
  const std::int32_t t1 = ElapsedMs();
  line_.WaitUntil(t1 + 10000);
  EXPECT_EQ(ElapsedMs(), t1);
  EXPECT_EQ(line_.GetByte(0), 'q');
}

TEST_F(ProgramLineTest, TheUserSeesTheStatusFieldsAndTheTerminalText) {
  line_.ShowStatus(kFieldLastMessage, "Transmitting...");
  line_.ShowNumber(kFieldBytes, 4294967295u);
  line_.ShowMinutes(kFieldTransferTime, 41);
  EXPECT_EQ(StatusField(kFieldLastMessage), "Transmitting...");
  EXPECT_EQ(StatusField(kFieldBytes), "4294967295");
  EXPECT_EQ(StatusField(kFieldTransferTime), "41 Minutes");

  ResetTerminal();
  line_.ShowInTerminal("\rWrite error (disk full?)\r");
  EXPECT_STREQ(Terminal.LineStore[1], "Write error (disk full?)");
  EXPECT_EQ(Terminal.CurrentLine, 2);
}

// The status window's fields, as the window system is asked to change them.
int g_setTexts = 0;
platform::WNDPROC g_fieldProc = nullptr;
platform::LRESULT CountSetText(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam) {
  if (message == platform::WM_SETTEXT) ++g_setTexts;
  return platform::CallWindowProc(g_fieldProc, hwnd, message, wParam, lParam);
}

void CountSetTextsOf(std::int16_t field) {
  g_setTexts = 0;
  const platform::HWND control = platform::GetDlgItem(StatusDialog, field);
  ASSERT_NE(control, 0);
  g_fieldProc = reinterpret_cast<platform::WNDPROC>(
      platform::SetWindowLong(control, platform::GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&CountSetText)));
}

// An engine sets its counts with every block, most of them unchanged: the
// window is told only of a change, and a new status window (the next
// transfer) of everything.
TEST_F(ProgramLineTest, AStatusFieldIsWrittenOnlyWhenItsTextChanges) {
  CountSetTextsOf(kFieldErrorCount);
  for (int block = 0; block < 5; ++block) line_.ShowNumber(kFieldErrorCount, 0);
  EXPECT_EQ(g_setTexts, 1);
  line_.ShowNumber(kFieldErrorCount, 1);
  line_.ShowNumber(kFieldErrorCount, 1);
  EXPECT_EQ(g_setTexts, 2);
  EXPECT_EQ(StatusField(kFieldErrorCount), "1");
  EXPECT_EQ(line_.Shown(kFieldErrorCount), "1");

  EndTransfer();
  BeginTransfer(Instance, MainWindow);
  CountSetTextsOf(kFieldErrorCount);
  line_.ShowNumber(kFieldErrorCount, 1);
  EXPECT_EQ(g_setTexts, 1);
  EXPECT_EQ(StatusField(kFieldErrorCount), "1");
}

// A wait on a quiet line sleeps to its deadline in one sleep: a signal ends
// a sleep by itself, and the driver has it end for a change of the carrier.
// (Offline, so that the menu bar's clock of the time online does not tick.)
TEST_F(ProgramLineTest, AWaitOnAQuietLineIsOneSleep) {
  peer().SetCarrier(false);
  ASSERT_FALSE(line_.CarrierPresent());
  EXPECT_TRUE(line_.WaitEndsForCarrierAndCancel());
  const std::uint64_t sleeps = platform::testing::TheSimulatedClock().Waits();
  const std::int32_t deadline = ElapsedMs() + 10000;
  line_.WaitUntil(deadline);
  EXPECT_EQ(ElapsedMs(), deadline);
  EXPECT_EQ(platform::testing::TheSimulatedClock().Waits() - sleeps, 1u);
}

TEST_F(ProgramLineTest, ThePumpHandlesTheProgramsMessages) {
  // A key typed during a transfer reaches the main window through the pump.
  platform::PostMessage(MainWindow, platform::WM_CHAR, 'P', 0);
  line_.Pump();
  EXPECT_EQ(peer().ReceivedText(), "P");
}

TEST_F(ProgramLineTest, TheRateIsTheLiveSettingsBaud) {
  CommSettings.line.baud = 2400;
  EXPECT_EQ(line_.Baud(), 2400u);
}

}  // namespace
}  // namespace kestrel
