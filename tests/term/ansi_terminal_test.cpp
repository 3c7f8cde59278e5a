// The terminal in ANSI mode as the program runs it: bytes from the scripted
// peer through the main loop onto the memory screen (row 0 is the menu bar,
// the client area's 23 rows start on screen row 1), answers and key codes
// back on the line; and the same streams in Dumb mode, which shows every
// byte as its code page glyph.
#include "term/ansi_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/extended_settings.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "term/terminal.h"

namespace kestrel {
namespace {

using namespace platform::testing;

class AnsiTerminalTest : public testing::AppFixture {
 protected:
  void BeforeStartUp() override {
    WriteSettingsFile([](CommSettingsRecord& s) {
      s.initString[0] = '\0';
      s.line.echo = 0;
    });
  }
  void SetMode(TerminalMode mode, CharacterSet set = CharacterSet::kCp437) {
    ExtendedSettings.terminalMode = mode;
    ExtendedSettings.characterSet = set;
    TerminalModeChanged();
    RunUntilIdle();
  }
  // The peer sends bytes; the main loop's slices take them in as it would.
  void Receive(const std::string& bytes) {
    peer().Send(bytes);
    for (int guard = 0; guard < 100000; ++guard) {
      RunUntilIdle();
      if (ReceiveSlice() == 0 && peer().PendingToProgram() == 0) break;
    }
    RunUntilIdle();
  }
  // Screen row of terminal row r (1-based), trailing blanks cut.
  static std::string TermRow(int r) {
    std::string row = Row(r);
    return row.erase(row.find_last_not_of(' ') + 1);
  }
  // Colours of count cells from (x, screen row y), one hex digit each, "-" for the terminal's own.
  static std::string Colours(int x, int y, int count) {
    static const char kHex[] = "0123456789abcdef";
    std::string fg, bg;
    for (int i = 0; i < count; ++i) {
      const int f = ForegroundAt(x + i, y), b = BackgroundAt(x + i, y);
      fg += f < 0 ? '-' : kHex[f];
      bg += b < 0 ? '-' : kHex[b];
    }
    return fg + "/" + bg;
  }
};

const std::string kBbsScreen =
    "\x1b[0m\x1b[2J\x1b[1;1H\x1b[1;33;44m\xC9\xCD\xCD\xBB\x1b[0m\r\n"
    "\x1b[1;33;44m\xBA\x1b[37mOK\x1b[33m\xBA\x1b[0m\r\n"
    "\x1b[1;33;44m\xC8\xCD\xCD\xBC\x1b[0m\x1b[5;10H\x1b[31mred\x1b[0m";

TEST_F(AnsiTerminalTest, StreamsShowAsAnAnsiScreenOrAsTheDumbTerminalsGlyphs) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> ansiRows, dumbRows;  // terminal rows from the first
  };
  const Case cases[] = {
      {"a BBS screen: colours, cursor positioning, box drawing",
       "old text\r\n" + kBbsScreen,
       {"╔══╗", "║OK║", "╚══╝", "", "         red"},
       {"old text", "←[0m←[2J←[1;1H←[1;33;44m╔══╗←[0m", "←[1;33;44m║←[37mOK←[33m║←[0m",
        "←[1;33;44m╚══╝←[0m←[5;10H←[31mred←[0m"}},
      {"ESC [ 2 J clears and homes", "one\r\ntwo\x1b[2Jx", {"x", ""}, {"one", "two←[2Jx"}},
      {"save and restore", "ab\x1b[s\x1b[3;3Hcd\x1b[uZ", {"abZ", "", "  cd"}, {"ab←[s←[3;3Hcd←[uZ"}},
      {"a scrolling region",
       "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\nX\x1b[r",
       {"1", "3", "X", "4"},
       {"1", "2", "3", "4←[2;3r←[3;1HX←[r"}},
      {"wrap at 80", std::string(80, '#') + "w", {std::string(80, '#'), "w"}, {std::string(80, '#'), "w"}},
      {"an unknown sequence is swallowed",
       "a\x1b[?1049;77zb\x1b]2;t\x07"
       "c",
       {"abc"},
       {"a←[?1049;77zb←]2;t"
        "c"}},
  };
  for (const Case& c : cases) {
    for (const TerminalMode mode : {TerminalMode::kAnsi, TerminalMode::kDumb}) {
      SCOPED_TRACE(std::string(c.name) + (mode == TerminalMode::kAnsi ? " (ANSI)" : " (Dumb)"));
      ResetTerminal();
      ResetAnsiTerminal();
      for (auto& line : Terminal.LineStore) line[0] = '\0';
      SetMode(mode);
      Receive(c.bytes);
      const std::vector<std::string>& rows = mode == TerminalMode::kAnsi ? c.ansiRows : c.dumbRows;
      for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(TermRow(static_cast<int>(r) + 1), rows[r]) << r;
    }
  }
}

TEST_F(AnsiTerminalTest, ColoursReachTheScreenAndTheDumbTerminalKeepsItsOwn) {
  SetMode(TerminalMode::kAnsi);
  Receive(kBbsScreen);
  EXPECT_EQ(Colours(0, 1, 4), "bbbb/4444");  // bold yellow on blue
  EXPECT_EQ(Colours(0, 2, 4), "bffb/4444");  // the bold white letters inside
  EXPECT_EQ(Colours(9, 5, 4), "1117/0000");  // red, then the default light grey on black
  EXPECT_EQ(Colours(40, 10, 1), "7/0");      // an untouched cell of the ANSI screen
  SetMode(TerminalMode::kDumb);
  Receive("plain");
  EXPECT_EQ(Colours(0, 1, 5), "-----/-----");
}

TEST_F(AnsiTerminalTest, TheHostsRequestsAreAnsweredOnTheLine) {
  SetMode(TerminalMode::kAnsi);
  peer().ClearReceived();
  Receive("\x1b[5;10H\x1b[6n");
  EXPECT_EQ(peer().ReceivedText(), "\x1b[5;10R");
  peer().ClearReceived();
  Receive("\x1b[c");
  EXPECT_EQ(peer().ReceivedText(), "\x1b[?1;2c");
  // The client area's rows, as a host finds the screen's size.
  peer().ClearReceived();
  Receive("\x1b[999;999H\x1b[6n");
  EXPECT_EQ(peer().ReceivedText(), "\x1b[23;80R");
  ResizeTerminal(80, 30);
  RunUntilIdle();
  peer().ClearReceived();
  Receive("\x1b[999;999H\x1b[6n");
  EXPECT_EQ(peer().ReceivedText(), "\x1b[29;80R");
  // The Dumb terminal answers nothing.
  SetMode(TerminalMode::kDumb);
  peer().ClearReceived();
  Receive("\x1b[6n");
  EXPECT_EQ(peer().ReceivedText(), "");
}

TEST_F(AnsiTerminalTest, KeysSendTheirCodesInAnsiModeOnly) {
  struct KeyCase {
    platform::WPARAM vk;
    bool shift;
    const char* sends;
  };
  const KeyCase cases[] = {
      {platform::VK_UP, false, "\x1b[A"},      {platform::VK_DOWN, false, "\x1b[B"},
      {platform::VK_RIGHT, false, "\x1b[C"},   {platform::VK_LEFT, false, "\x1b[D"},
      {platform::VK_HOME, false, "\x1b[H"},    {platform::VK_END, false, "\x1b[F"},
      {platform::VK_PRIOR, false, "\x1b[5~"},  {platform::VK_NEXT, false, "\x1b[6~"},
      {platform::VK_INSERT, false, "\x1b[2~"}, {platform::VK_DELETE, false, "\x1b[3~"},
      {platform::VK_F11, false, "\x1b[23~"},   {platform::VK_RIGHT, true, "\x1b[1;2C"},
  };
  for (const TerminalMode mode : {TerminalMode::kAnsi, TerminalMode::kDumb}) {
    SetMode(mode);
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(std::string(c.sends + 1) + (mode == TerminalMode::kAnsi ? " (ANSI)" : " (Dumb)"));
      peer().ClearReceived();
      PressKey(c.vk, c.shift);
      RunUntilIdle();
      EXPECT_EQ(peer().ReceivedText(), mode == TerminalMode::kAnsi ? c.sends : "");
    }
  }
  // The host's application cursor keys; F1 stays the macro key.
  SetMode(TerminalMode::kAnsi);
  Receive("\x1b[?1h");
  std::snprintf(CommSettings.macros[0], sizeof CommSettings.macros[0], "%s", "mac");
  peer().ClearReceived();
  PressKey(platform::VK_UP);
  PressKey(platform::VK_F1);
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "\x1bOAmac");
}

TEST_F(AnsiTerminalTest, SwitchingModesShowsEachModesOwnScreen) {
  Receive("dumb line\r\n");
  SetMode(TerminalMode::kAnsi);
  EXPECT_EQ(TermRow(1), "");
  Receive("\x1b[3;3Hansi");
  EXPECT_EQ(TermRow(3), "  ansi");
  EXPECT_EQ(CursorPosition().x, 6);
  EXPECT_EQ(CursorPosition().y, 3);
  SetMode(TerminalMode::kDumb);
  EXPECT_EQ(TermRow(1), "dumb line");
  EXPECT_EQ(TermRow(3), "");
  EXPECT_EQ(CursorPosition().y, 2);
  SetMode(TerminalMode::kAnsi);
  EXPECT_EQ(TermRow(3), "  ansi");
}

TEST_F(AnsiTerminalTest, WhatADialogCoveredIsRepaintedInItsColoursWhenItCloses) {
  SetMode(TerminalMode::kAnsi);
  std::string art;
  for (int row = 1; row <= 15; ++row)
    art += "\x1b[" + std::to_string(row) + ";1H\x1b[" + std::to_string(30 + row % 8) + ";4" + std::to_string(row % 8) +
           "m" + std::string(70, static_cast<char>('A' + row));
  Receive(art);
  const std::string before = ScreenText();
  const std::string colours = Colours(0, 8, 70);
  Then([] { EXPECT_NE(ScreenText().find("Covering"), std::string::npos); });
  PressKey(platform::VK_RETURN);
  platform::MessageBox(MainWindow, "Covering the terminal", "Test", platform::MB_OK);
  RunUntilIdle();
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(Colours(0, 8, 70), colours);
}

TEST_F(AnsiTerminalTest, AHiddenCursorHidesTheCaretUntilTheHostShowsItOrTheModeChanges) {
  SetMode(TerminalMode::kAnsi);
  Receive("\x1b[?25l");
  EXPECT_FALSE(CursorVisible());
  Receive("\x1b[?25h");
  EXPECT_TRUE(CursorVisible());
  Receive("\x1b[?25l");
  SetMode(TerminalMode::kDumb);
  EXPECT_TRUE(CursorVisible());
}

}  // namespace
}  // namespace kestrel
