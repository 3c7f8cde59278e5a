// The terminal screen on the in-memory screen: row 0 is the menu bar, the
// client area (80x23 cells) starts on screen row 1.
#include "term/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "platform/clock/simulated_clock.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"

namespace kestrel {
namespace {

using namespace platform::testing;

class TerminalTest : public testing::AppFixture {
 protected:
  void BeforeStartUp() override {
    WriteSettingsFile([](CommSettingsRecord& s) { s.initString[0] = '\0'; });
  }
  static void Show(const std::string& bytes) {
    DisplayReceived(bytes.data(), static_cast<std::int16_t>(bytes.size()));
    RunUntilIdle();
  }
  // Screen row of terminal row r (1-based), trailing blanks cut.
  static std::string TermRow(int r) {
    std::string row = Row(r);
    return row.erase(row.find_last_not_of(' ') + 1);
  }
  static std::string Stored(int slot) { return Terminal.LineStore[slot]; }
  static void Repaint() {
    platform::InvalidateRect(MainWindow, nullptr, platform::TRUE);
    RunUntilIdle();
  }
};

TEST_F(TerminalTest, ControlBytesAsATeletypeHandlesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string row1, row2;  // the first two terminal rows afterwards
    int cursorColumn;
  };
  const Case cases[] = {
      {"backspace erases", "AB\bC", "AC", "", 2},
      {"backspace at column 0 stays on the line", "A\rB\b\bX", "A", "X", 1},
      {"CR LF ends the line", "one\r\ntwo", "one", "two", 3},
      {"a lone CR ends the line", "one\rtwo", "one", "two", 3},
      {"a lone LF does nothing", "one\ntwo", "onetwo", "", 6},
      {"BEL is not drawn",
       "ab\x07"
       "c",
       "abc", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTerminal();
    Terminal.LineStore[0][0] = Terminal.LineStore[1][0] = '\0';
    Repaint();
    Show(c.bytes);
    EXPECT_EQ(TermRow(1), c.row1);
    EXPECT_EQ(TermRow(2), c.row2);
    EXPECT_EQ(Terminal.CursorColumn, c.cursorColumn);
  }
}

// Bytes from the line come many at a time or one by one, as the reads fall:
// what is shown, stored and where the cursor stands do not depend on it.
TEST_F(TerminalTest, ManyBytesAtATimeShowAndStoreWhatOneAtATimeDo) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a line that fills the row goes on on the next", std::string(83, 'w') + "\bx\ry"},
      {"a NUL within the text", std::string("ab\0cd\0") + std::string(78, 'n') + "z"},
      {"text between every control",
       "a\x07"
       "bc\bd\ne\rfg\r\nh"},
      {"code page glyphs", "\xB0\xB1\xDB\x01\x1B[0m\x7F\xFF"},
  };
  struct Seen {
    std::string rows, store;
    int column, row, line;
  };
  auto run = [&](const std::string& bytes, bool oneByOne) {
    ResetTerminal();
    std::memset(Terminal.LineStore, 0, sizeof Terminal.LineStore);
    std::memset(Terminal.LineBuffer, 0, sizeof Terminal.LineBuffer);
    Repaint();
    if (oneByOne) {
      for (char b : bytes) DisplayReceived(&b, 1);
    } else {
      DisplayReceived(bytes.data(), static_cast<std::int16_t>(bytes.size()));
    }
    RunUntilIdle();
    Seen seen{"", std::string(&Terminal.LineStore[0][0], 3 * (kTerminalColumns + 1)), Terminal.CursorColumn,
              Terminal.CursorRow, Terminal.CurrentLine};
    for (int r = 1; r <= 3; ++r) seen.rows += Row(r) + "|";
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen whole = run(c.bytes, false), single = run(c.bytes, true);
    EXPECT_EQ(whole.rows, single.rows);
    EXPECT_EQ(whole.store, single.store);
    EXPECT_EQ(whole.column, single.column);
    EXPECT_EQ(whole.row, single.row);
    EXPECT_EQ(whole.line, single.line);
  }
}

TEST_F(TerminalTest, StoresWhatItShowsAndBeepsForBel) {
  const int beeps = Beeps();
  Show("AB\bC\x07");
  EXPECT_EQ(Stored(0), "AC");
  EXPECT_EQ(Beeps(), beeps + 1);
  EXPECT_EQ(CursorPosition().x, 2);
  EXPECT_EQ(CursorPosition().y, 1);
}

// A host that sends BELs by the thousand must not ring the user's terminal by
// the thousand: at most four times a second, and a lone BEL still rings.
TEST_F(TerminalTest, BelsRingAtMostFourTimesASecond) {
  auto& clock = platform::testing::TheSimulatedClock();
  int beeps = Beeps();
  auto rung = [&] {
    const int now = Beeps();
    const int count = now - beeps;
    beeps = now;
    return count;
  };
  clock.Advance(std::chrono::seconds(1));
  Show("\x07\x07\x07");
  EXPECT_EQ(rung(), 1) << "three at once ring once";
  clock.Advance(std::chrono::milliseconds(100));
  Show("\x07");
  EXPECT_EQ(rung(), 0) << "too soon after the last";
  clock.Advance(std::chrono::milliseconds(150));
  Show("\x07");
  EXPECT_EQ(rung(), 1) << "a quarter of a second after the last";

  // 100,000 of them as the main loop hands them on at 9600 baud: 82 bytes at
  // a time, 82 byte times apart.
  const auto slice = std::chrono::microseconds(82 * 10'000'000 / 9600);
  const auto start = clock.Now();
  const std::string bels(82, '\x07');
  for (int sent = 0; sent < 100'000; sent += 82) {
    clock.Advance(slice);
    DisplayReceived(bels.data(), static_cast<std::int16_t>(bels.size()));
  }
  RunUntilIdle();
  const double seconds = std::chrono::duration<double>(clock.Now() - start).count();
  const int count = rung();
  EXPECT_LE(count, static_cast<int>(seconds * 4) + 1) << "over " << seconds << " s";
  // A ring waits for the first slice a quarter of a second after the last.
  EXPECT_GE(count, static_cast<int>(seconds * 3)) << "over " << seconds << " s";
  EXPECT_EQ(TermRow(1), "") << "BELs draw nothing";
}

TEST_F(TerminalTest, EightyCharactersEndALineByThemselves) {
  Show(std::string(80, 'x') + "\r\nnext");
  EXPECT_EQ(TermRow(1), std::string(80, 'x'));
  EXPECT_EQ(TermRow(2), "");  // the CR LF after the wrap leaves one empty line
  EXPECT_EQ(TermRow(3), "next");
  EXPECT_EQ(Terminal.CurrentLine, 2);
}

TEST_F(TerminalTest, EveryOtherByteShowsItsCodePageGlyph) {
  Show(std::string("\x01\xB3\xDB\x1B\x82", 5));
  EXPECT_EQ(TermRow(1), "☺│█←é");
}

TEST_F(TerminalTest, ANulIsDrawnButEndsTheStoredLine) {
  Show(std::string("AB\0CD", 5));
  EXPECT_EQ(TermRow(1), "AB CD");
  EXPECT_EQ(Stored(0), "AB");
  Repaint();
  EXPECT_EQ(TermRow(1), "AB");
}

TEST_F(TerminalTest, OutputScrollsWhenItReachesTheBottom) {
  // 23 client rows: rows 1 to 22 are used, the last full row stays empty.
  for (int i = 1; i <= 30; ++i) Show("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(Terminal.CursorRow, 22);
  EXPECT_EQ(TermRow(22), "");
  EXPECT_EQ(TermRow(21), "line 30");
  EXPECT_EQ(TermRow(1), "line 10");
  EXPECT_EQ(TermRow(23), "");
  // A repaint from the store shows the same.
  const std::string before = ScreenText();
  Repaint();
  EXPECT_EQ(ScreenText(), before);
}

TEST_F(TerminalTest, TheRingOfSixtyFourLinesAndTheResizeRule) {
  // Before the ring wraps, a taller window shows the stored lines from the top.
  for (int i = 1; i <= 30; ++i) Show("L" + std::to_string(i) + "\r");
  ResizeTerminal(80, 50);
  RunUntilIdle();
  EXPECT_EQ(Terminal.StoreWrapped, 0);
  EXPECT_EQ(Terminal.CursorRow, Terminal.CurrentLine + 1);
  // The store kept the 22 lines still on the screen and those that scrolled
  // away; rows for every slot from 0 on.
  EXPECT_EQ(TermRow(1), "L1");
  EXPECT_EQ(TermRow(30), "L30");

  // Past 64 lines the ring wraps: the line being built goes to the bottom row
  // and the 63 before it fill the rows above.
  ResizeTerminal(80, 24);
  RunUntilIdle();
  for (int i = 31; i <= 100; ++i) Show("L" + std::to_string(i) + "\r");
  Show("building");
  EXPECT_EQ(Terminal.StoreWrapped, 1);
  ResizeTerminal(80, 70);  // 69 client rows, more than the 64 slots
  RunUntilIdle();
  EXPECT_EQ(Terminal.CursorRow, 69);
  EXPECT_EQ(TermRow(69), "building");
  EXPECT_EQ(TermRow(68), "L100");
  EXPECT_EQ(TermRow(6), "L38");  // the oldest of the 63 lines kept
  EXPECT_EQ(TermRow(5), "");     // rows above the oldest slot stay blank
}

TEST_F(TerminalTest, AMinimisedWindowStoresAndTheNextResizeShows) {
  ResizeTerminal(80, 1);  // the menu bar only: no client row
  RunUntilIdle();
  Show("hidden\rtext");
  ResizeTerminal(80, 24);
  RunUntilIdle();
  EXPECT_NE(ScreenText().find("hidden"), std::string::npos);
  EXPECT_NE(ScreenText().find("text"), std::string::npos);
}

TEST_F(TerminalTest, WhatADialogCoveredIsRepaintedWhenItCloses) {
  for (int i = 1; i <= 15; ++i) Show("row " + std::to_string(i) + " " + std::string(60, '.') + "\r");
  const std::string before = ScreenText();
  Then([] { EXPECT_NE(ScreenText().find("Covering"), std::string::npos); });
  PressKey(platform::VK_RETURN);
  platform::MessageBox(MainWindow, "Covering the terminal", "Test", platform::MB_OK);
  RunUntilIdle();
  // All of it as it was, but for the time online on the menu bar line, which
  // moved on while the box was up.
  const std::string after = ScreenText();
  EXPECT_EQ(after.substr(0, 48), before.substr(0, 48));
  EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n')));
}

}  // namespace
}  // namespace kestrel
