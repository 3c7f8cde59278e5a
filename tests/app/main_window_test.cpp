// The main window, its message loop and the port as the program runs them, on
// the memory screen with a scripted peer behind COM1 in simulated time.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timing.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/api.h"
#include "platform/sys/testing.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "term/terminal.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using namespace platform::testing;
using platform::testing::ScriptedPeer;

class MainWindowTest : public testing::AppFixture {};

TEST_F(MainWindowTest, StartUpTypesTheInitStringAndOpensThePortAt1200WithXonXoff) {
  EXPECT_EQ(peer().ReceivedText(), "ATE0 S7=60 S11=55 V1 X4 &D2\r");
  ASSERT_FALSE(peer().AppliedSettings().empty());
  const platform::DeviceLineSettings& applied = peer().AppliedSettings().back().settings;
  EXPECT_EQ(applied.baud, 1200u);
  EXPECT_EQ(applied.dataBits, 8);
  EXPECT_EQ(applied.parity, platform::Parity::None);
  EXPECT_EQ(applied.stopBits, platform::StopBits::One);
  EXPECT_TRUE(applied.outX && applied.inX);
  // Local echo is on: the string shows, the CR ended its line.
  EXPECT_EQ(Row(1).substr(0, 27), "ATE0 S7=60 S11=55 V1 X4 &D2");
  EXPECT_EQ(Terminal.CursorRow, 2);
  // Start-up waited a second after typing.
  EXPECT_GE(ElapsedMs(), 1000);
}

TEST_F(MainWindowTest, TheMainLoopTakesAtMost82BytesATurnAndHandlesMessagesBetween) {
  peer().ClearReceived();
  peer().Send(std::string(200, 'z'));
  std::vector<unsigned> waiting;
  auto note = [&] {
    platform::COMSTAT stat{};
    platform::GetCommError(PortId, &stat);
    waiting.push_back(stat.cbInQue);
    // A message posted here is handled before the next slice is read.
    platform::PostMessage(MainWindow, platform::WM_CHAR, '!', 0);
  };
  // A step runs each time the loop finds the queue empty; the idle turn after
  // a step that posted nothing reads a slice.
  for (int i = 0; i < 4; ++i) {
    Then(note);
    Then([] {});
  }
  Then([] { platform::PostQuitMessage(7); });
  EXPECT_EQ(RunMainLoop(), 7);
  ASSERT_EQ(waiting.size(), 4u);
  EXPECT_EQ(waiting[0] - waiting[1], 82u);
  EXPECT_EQ(waiting[1] - waiting[2], 82u);
  EXPECT_EQ(waiting[2] - waiting[3], 36u);
  // Each posted character went out between the slices.
  EXPECT_EQ(peer().ReceivedText(), "!!!!");
}

// Idle on a quiet line, offline, the program sleeps until the next thing due,
// a minute off: one wait or so, not one a second.
TEST_F(MainWindowTest, TheMainLoopWithNothingToDoSleepsUntilWhatIsDue) {
  peer().SetCarrier(false);
  ConfigurePort(2);  // the carrier is read again: offline, the status line's clock stands
  peer().At(peer().Now() + 60s, [](ScriptedPeer&) { platform::PostQuitMessage(3); });
  const std::uint64_t before = TheSimulatedClock().Waits();
  EXPECT_EQ(RunMainLoop(), 3);
  EXPECT_LE(TheSimulatedClock().Waits() - before, 5u);
}

TEST_F(MainWindowTest, FunctionKeysTypeTheirMacrosWithTheEscapes) {
  std::strcpy(CommSettings.macros[0], "ATZ!");
  std::strcpy(CommSettings.macros[1], "+~+");
  std::strcpy(CommSettings.macros[8], "nine");
  peer().ClearReceived();
  PressKey(platform::VK_F1);
  PressKey(platform::VK_F3);       // empty: types nothing
  PressKey(platform::VK_F10 + 1);  // F11: sends nothing through WM_KEYDOWN
  PressKey(platform::VK_F9);
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "ATZ\rnine");

  peer().ClearReceived();
  PressKey(platform::VK_F2);
  RunUntilIdle();
  const auto& got = peer().Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_GE(got[1].at - got[0].at, 1000ms);  // '~' is a one-second pause
}

TEST_F(MainWindowTest, TypedKeysGoToTheLineAndAreEchoedOnlyWithLocalEcho) {
  peer().ClearReceived();
  TypeText("ab");
  PressKey(platform::VK_RETURN);
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "ab\r");
  EXPECT_EQ(Row(2).substr(0, 2), "ab");

  CommSettings.line.echo = 0;
  peer().ClearReceived();
  TypeText("cd");
  TypeChar(U'\x03');  // Ctrl+C is a byte for the line
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "cd\x03");
  EXPECT_EQ(Row(3).substr(0, 2), "  ");
}

// A key that the line does not take (the device behind the port is gone) is
// not lost without a sound; local echo still shows it.
TEST_F(MainWindowTest, AKeyTheLineDoesNotTakeBeeps) {
  const int before = Beeps();
  TypeText("a");
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText().back(), 'a');
  EXPECT_EQ(Beeps(), before) << "a key the line took";
  peer_.reset();  // the line is dead from now on
  TypeText("b");
  RunUntilIdle();
  EXPECT_EQ(Beeps(), before + 1);
  EXPECT_EQ(Row(2).substr(0, 2), "ab");
}

TEST_F(MainWindowTest, HangupFromThePhoneMenuHoldsDtrLowForTwoSeconds) {
  const std::size_t before = peer().LineChanges().size();
  PressAlt(U'p');
  TypeChar(U'h');
  RunUntilIdle();
  const auto& changes = peer().LineChanges();
  ASSERT_EQ(changes.size(), before + 2);
  EXPECT_FALSE(changes[before].on);
  EXPECT_TRUE(changes[before + 1].on);
  EXPECT_GE(changes[before + 1].at - changes[before].at, 2000ms);
  EXPECT_TRUE(peer().IsOpen());
}

TEST_F(MainWindowTest, ExitClosesThePortTwiceWithoutHarmAndEndsWithZero) {
  PressAlt(U'f');
  TypeChar(U'x');
  EXPECT_EQ(RunMainLoop(), 0);
  EXPECT_FALSE(peer().IsOpen());
  EXPECT_EQ(peer().Opens(), 1);
  EXPECT_FALSE(platform::IsWindow(MainWindow));
}

TEST_F(MainWindowTest, EndSessionClosesThePortAndTheProgramRunsOn) {
  platform::SendMessage(MainWindow, platform::WM_ENDSESSION, 0, 0);
  EXPECT_FALSE(peer().IsOpen());
  // Typing into the closed port writes nothing and still echoes.
  peer().ClearReceived();
  TypeText("q");
  Then([] { platform::PostQuitMessage(0); });
  EXPECT_EQ(RunMainLoop(), 0);
  EXPECT_EQ(peer().ReceivedText(), "");
  EXPECT_EQ(Row(2).substr(0, 1), "q");
}

TEST_F(MainWindowTest, SaveConfigurationWritesTheLiveRecord) {
  CommSettings.port = 2;
  std::strcpy(CommSettings.macros[4], "F5 text");
  PressAlt(U'f');
  TypeChar(U's');
  RunUntilIdle();
  const std::string file = testing::ReadFileBytes("KESTREL.CFG");
  ASSERT_EQ(file.size(), 1470u);
  EXPECT_EQ(file[1469], 2);
  EXPECT_EQ(file.substr(740 + 4 * 81, 8), std::string("F5 text\0", 8));
}

// A dumb terminal has no codes for the cursor and editing keys: they send
// nothing, and each press beeps once so that the user knows. So does a
// function key whose macro is empty.
TEST_F(MainWindowTest, KeysWithoutACodeSendNothingAndBeepOnceEach) {
  peer().ClearReceived();
  const int before = Beeps();
  // As the terminal sends them: Up, Left, Home, End, PgUp, PgDn, Insert, Delete.
  SendTerminalBytes("\x1b[A\x1b[D\x1b[H\x1b[F\x1b[5~\x1b[6~\x1b[2~\x1b[3~");
  PressKey(platform::VK_DOWN);
  PressKey(platform::VK_RIGHT);
  PressKey(platform::VK_F11);
  PressKey(platform::VK_F4);  // no macro
  TypeText("字");             // no byte of the PC's character set stands for it
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "");
  EXPECT_EQ(Beeps() - before, 13);

  // Keys that send something stay quiet.
  std::strcpy(CommSettings.macros[3], "F4");
  TypeText("a");
  PressKey(platform::VK_RETURN);
  PressKey(platform::VK_F4);
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "a\rF4");
  EXPECT_EQ(Beeps() - before, 13);
}

// Alt and a letter that opens no menu goes out as a terminal emulator sends
// it, ESC and the letter in its case; the menus keep their letters.
TEST_F(MainWindowTest, AltLettersThatOpenNoMenuSendEscAndTheLetter) {
  peer().ClearReceived();
  const int before = Beeps();
  SendTerminalBytes("\x1bx");  // Alt+x from the terminal
  PressAlt(U'Q');
  PressAlt(U'1');
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), std::string("\x1bx\x1bQ\x1b") + "1");
  EXPECT_EQ(Beeps(), before);

  peer().ClearReceived();
  PressAlt(U'p');  // the Phone menu
  Then([] {
    int x = 0, y = 0;
    EXPECT_TRUE(Find("Hangup Phone", &x, &y)) << ScreenText();
  });
  PressKey(platform::VK_ESCAPE);
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "");
}

// Ctrl+\ typed in the terminal ends the program as File > Exit does; the
// same byte in a macro goes to the line like any other.
TEST_F(MainWindowTest, CtrlBackslashEndsTheProgramButAMacroMaySendTheByte) {
  std::strcpy(CommSettings.macros[0],
              "a\x1c"
              "b");
  peer().ClearReceived();
  PressKey(platform::VK_F1);
  Then([this] {
    EXPECT_EQ(peer().ReceivedText(),
              "a\x1c"
              "b");
    EXPECT_TRUE(platform::IsWindow(MainWindow));
  });
  TypeChar(U'\x1c');
  EXPECT_EQ(RunMainLoop(), 0);
  EXPECT_FALSE(peer().IsOpen());
  EXPECT_FALSE(platform::IsWindow(MainWindow));
  EXPECT_EQ(peer().ReceivedText(),
            "a\x1c"
            "b");
}

// The seconds of "online HH:MM:SS" on the menu bar line, or -1.
int SecondsOnline() {
  const std::string row = Row(0);
  const std::size_t at = row.find("online ");
  if (at == std::string::npos) return -1;
  const std::string clock = row.substr(at + 7, 8);
  return std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 + std::stoi(clock.substr(6, 2));
}

// The status line's clock moves on while a modal dialog holds the program
// (its loop polls no port) and while the main loop idles.
TEST_F(MainWindowTest, TheTimeOnlineMovesOnInTheMainLoopAndUnderADialog) {
  auto& clock = platform::testing::TheSimulatedClock();
  // The carrier is up from the port's opening, when its settings were applied.
  ASSERT_FALSE(peer().AppliedSettings().empty());
  const auto opened = peer().AppliedSettings().front().at;
  auto expected = [&] { return static_cast<int>((clock.Now() - opened) / std::chrono::seconds(1)); };
  RunUntilIdle();
  ASSERT_GE(SecondsOnline(), 0) << Row(0);
  EXPECT_NE(Row(0).find("COM1"), std::string::npos) << Row(0);
  PressAlt(U's');
  TypeChar(U'c');
  Then([&] { clock.Advance(std::chrono::seconds(5)); });
  Then([] {});
  Then([&] {
    int x = 0, y = 0;
    EXPECT_TRUE(Find("Communications Parameters", &x, &y));
    // The line is drawn as the last look at the queue left it: a second
    // behind at most.
    EXPECT_GE(SecondsOnline(), expected() - 1) << Row(0);
    EXPECT_LE(SecondsOnline(), expected()) << Row(0);
    EXPECT_GE(expected(), 5);
  });
  PressKey(platform::VK_ESCAPE);
  RunUntilIdle();
  clock.Advance(std::chrono::seconds(60));
  Then([] {});
  Then([&] {
    EXPECT_GE(expected(), 65);
    EXPECT_GE(SecondsOnline(), expected() - 1) << Row(0);
    EXPECT_LE(SecondsOnline(), expected()) << Row(0);
  });
  Then([] { platform::PostQuitMessage(0); });
  RunMainLoop();
}

// The disk fills up as the file is written: the old file must survive whole,
// and the user must learn that nothing was saved, and why.
TEST_F(MainWindowTest, SaveConfigurationOnAFullDiskKeepsTheOldFileAndSaysWhy) {
  const std::string old(1470, 'o');
  testing::WriteFileBytes("KESTREL.CFG", old);
  std::strcpy(CommSettings.macros[4], "F5 text");
  platform::testing::FailNextWrites(1);
  PressAlt(U'f');
  TypeChar(U's');
  bool shown = false;
  Then([&] {
    int x = 0, y = 0;
    shown = Find("KESTREL.CFG was not saved.", &x, &y) && Find("Writing failed: No space left on device.", &x, &y) &&
            Find("Nothing on the disk was changed.", &x, &y);
  });
  PressKey(platform::VK_RETURN);
  RunUntilIdle();
  platform::testing::FailNextWrites(0);
  EXPECT_TRUE(shown) << ScreenText();
  EXPECT_EQ(StarvedLoops(), 0);
  EXPECT_EQ(testing::ReadFileBytes("KESTREL.CFG"), old);
  int x = 0, y = 0;
  EXPECT_FALSE(Find("not saved", &x, &y)) << "the message box is gone";
}

using MainWindowDeathTest = MainWindowTest;

TEST_F(MainWindowDeathTest, AQuitDuringATransferEndsTheProgramFromThePumpWithThePortClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::PostQuitMessage(3);
        PumpMessages();
        std::exit(99);  // not reached
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace kestrel
