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
