// Paging back through what scrolled off, in both modes, on the memory screen
// with the program's main loop taking the peer's bytes in.
#include "term/scrollback_view.h"

#include <gtest/gtest.h>

#include <string>

#include "app/main_window.h"
#include "core/extended_settings.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "term/terminal.h"

namespace kestrel {
namespace {

using namespace platform::testing;
using platform::VK_NEXT;
using platform::VK_PRIOR;

class ScrollbackViewTest : public testing::AppFixture, public ::testing::WithParamInterface<TerminalMode> {
 protected:
  void BeforeStartUp() override {
    WriteSettingsFile([](CommSettingsRecord& s) {
      s.initString[0] = '\0';
      s.line.echo = 0;
    });
  }
  void SetUp() override {
    AppFixture::SetUp();
    ExtendedSettings.terminalMode = GetParam();
    TerminalModeChanged();
    RunUntilIdle();
  }
  void Receive(const std::string& bytes) {
    peer().Send(bytes);
    for (int guard = 0; guard < 1000000; ++guard) {
      RunUntilIdle();
      if (ReceiveSlice() == 0 && peer().PendingToProgram() == 0) break;
    }
    RunUntilIdle();
  }
  // The screen below the menu bar line.
  static std::string TerminalText() {
    const std::string all = ScreenText();
    return all.substr(all.find('\n') + 1);
  }
  // The status line's mark of the view, "" while live.
  static std::string Mark() {
    const std::string bar = Row(0);
    const std::size_t at = bar.find("back ");
    return at == std::string::npos ? "" : bar.substr(at, bar.find(' ', at + 5) - at);
  }
  static std::string TermRow(int r) {
    std::string row = Row(r);
    return row.erase(row.find_last_not_of(' ') + 1);
  }
  static void Press(platform::WPARAM vk, bool shift) {
    PressKey(vk, shift);
    RunUntilIdle();
  }
  static std::string Lines(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
  }
};

TEST_P(ScrollbackViewTest, PagesBackThroughThreeThousandLinesAndForwardToTheLiveScreen) {
  Receive(Lines(1, 3000));
  const std::string live = TerminalText();
  EXPECT_NE(live.find("line 3000"), std::string::npos);
  EXPECT_FALSE(ViewingScrollback());
  EXPECT_EQ(Mark(), "");

  Press(VK_PRIOR, true);
  EXPECT_TRUE(ViewingScrollback());
  EXPECT_NE(TerminalText(), live);
  // A page keeps one line of the one before in sight.
  const int back = ScrollbackLinesBack();
  EXPECT_GT(back, 10);
  EXPECT_EQ(Mark(), "back " + std::to_string(back));
  EXPECT_FALSE(CursorVisible());

  // All the way back: the first line is there.
  for (int i = 0; i < 200 && ScrollbackLinesBack() < back * 200; ++i) Press(VK_PRIOR, true);
  EXPECT_EQ(TermRow(1), "line 1");
  EXPECT_EQ(TermRow(2), "line 2");
  const int beeps = Beeps();
  Press(VK_PRIOR, true);  // nothing further back
  EXPECT_EQ(Beeps(), beeps + 1);
  EXPECT_EQ(TermRow(1), "line 1");

  // Forward to the end is the live screen again.
  for (int i = 0; i < 400 && ViewingScrollback(); ++i) Press(VK_NEXT, true);
  EXPECT_FALSE(ViewingScrollback());
  EXPECT_EQ(TerminalText(), live);
  EXPECT_EQ(Mark(), "");
  EXPECT_TRUE(CursorVisible());
}

TEST_P(ScrollbackViewTest, DataArrivingWhileBackIsStoredAndTheViewStaysOnItsLines) {
  Receive(Lines(1, 100));
  Press(VK_PRIOR, true);
  Press(VK_PRIOR, true);
  const std::string view = TerminalText();
  const int back = ScrollbackLinesBack();
  Receive(Lines(101, 130));
  EXPECT_TRUE(ViewingScrollback());
  EXPECT_EQ(TerminalText(), view);
  // The view went back with its lines as thirty more arrived, and the mark says so.
  EXPECT_EQ(ScrollbackLinesBack(), back + 30);
  EXPECT_EQ(Mark(), "back " + std::to_string(back + 30));
  // A typed key goes to the line and brings the live screen back, newest lines and all.
  peer().ClearReceived();
  TypeChar(U'k');
  RunUntilIdle();
  EXPECT_EQ(peer().ReceivedText(), "k");
  EXPECT_FALSE(ViewingScrollback());
  EXPECT_EQ(Mark(), "");
  EXPECT_NE(TerminalText().find("line 130"), std::string::npos);
  EXPECT_EQ(TerminalText().find("line 100\n"), std::string::npos);
}

TEST_P(ScrollbackViewTest, TheWheelMovesThreeLinesANotch) {
  Receive(Lines(1, 100));
  const std::string live = TerminalText();
  TurnWheel(1);
  RunUntilIdle();
  EXPECT_EQ(ScrollbackLinesBack(), 3);
  const std::string bottom = TermRow(GetParam() == TerminalMode::kAnsi ? 23 : 22);
  TurnWheel(2);
  RunUntilIdle();
  EXPECT_EQ(ScrollbackLinesBack(), 9);
  EXPECT_EQ(TermRow(GetParam() == TerminalMode::kAnsi ? 23 : 22).substr(0, 5), "line ");
  EXPECT_NE(TermRow(GetParam() == TerminalMode::kAnsi ? 23 : 22), bottom);
  TurnWheel(-3);
  RunUntilIdle();
  EXPECT_FALSE(ViewingScrollback());
  EXPECT_EQ(TerminalText(), live);
}

TEST_P(ScrollbackViewTest, WithNothingStoredThereIsNothingToPageTo) {
  Receive("one line\r\n");
  const int beeps = Beeps();
  Press(VK_PRIOR, true);
  EXPECT_FALSE(ViewingScrollback());
  EXPECT_EQ(Beeps(), beeps + 1);
  // PgUp without Shift is no scrollback key.
  Press(VK_PRIOR, false);
  EXPECT_FALSE(ViewingScrollback());
}

INSTANTIATE_TEST_SUITE_P(Modes, ScrollbackViewTest, ::testing::Values(TerminalMode::kDumb, TerminalMode::kAnsi),
                         [](const ::testing::TestParamInfo<TerminalMode>& p) {
                           return p.param == TerminalMode::kAnsi ? "Ansi" : "Dumb";
                         });

}  // namespace
}  // namespace kestrel
