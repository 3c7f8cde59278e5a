/*
 * Drives the program with a script of injected keys and clicks and reads results back from the
 * screen and the list boxes. The builders only wrap input in a closure; nothing reaches the
 * program until Run steps through the script. Each step queues the next behind the input it
 * produced, so a later step sees the screen the earlier ones left.
 */
#include "settings/dialog_fixture.h"

#include <cstring>

#include "app/main_window.h"
#include "comm/port.h"
#include "core/comm_settings.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "settings/dial_directory.h"

namespace kestrel::testing {

namespace pt = platform::testing;
using namespace platform;

Action Menu(char popup, char item) {
  return [=] {
    pt::PressAlt(static_cast<char32_t>(popup));
    pt::TypeChar(static_cast<char32_t>(item));
  };
}
Action Key(WPARAM vk) {
  return [=] { pt::PressKey(vk); };
}
Action Alt(char letter) {
  return [=] { pt::PressAlt(static_cast<char32_t>(letter)); };
}
Action Type(const std::string& text) {
  return [=] { pt::TypeText(text); };
}

// Scans row by row, each row from the anchor's column on: with the anchor at column 30, row 8, a
// match at column 10 of row 9 is passed over. x and y are set only on success.
bool Locate(const std::string& text, const std::string& anchor, int* x, int* y) {
  // Dialogs lie below the menu bar line, whose line status ("COM1 1200 8N1")
  // holds texts that buttons have too.
  int x0 = 0, y0 = 1;
  if (!anchor.empty() && !pt::Find(anchor, &x0, &y0)) return false;
  const int n = static_cast<int>(text.size());
  for (int row = y0; row < pt::Rows(); ++row) {
    for (int col = x0; col + n <= pt::Columns(); ++col) {
      if (pt::CellText(col, row, n) == text) {
        *x = col;
        *y = row;
        return true;
      }
    }
  }
  return false;
}

// Looks the text up when the step runs, not when the script is built. A miss is recorded as a
// failure and the script goes on.
Action ClickOn(const std::string& text, const std::string& anchor) {
  return [=] {
    int x = 0, y = 0;
    if (!Locate(text, anchor, &x, &y)) {
      ADD_FAILURE() << "nothing to click: \"" << text << "\" is not on the screen:\n" << pt::ScreenText();
      return;
    }
    pt::Click(x, y);
  };
}

Action DoubleClickOn(const std::string& text, const std::string& anchor) {
  return [=] {
    int x = 0, y = 0;
    if (!Locate(text, anchor, &x, &y)) {
      ADD_FAILURE() << "nothing to double-click: \"" << text << "\" is not on the screen:\n" << pt::ScreenText();
      return;
    }
    pt::DoubleClick(x, y);
  };
}

Action Check(std::function<void()> look) { return look; }

bool Shows(const std::string& text) {
  int x = 0, y = 0;
  return pt::Find(text, &x, &y);
}

std::string RadioMark(const std::string& label, const std::string& anchor) {
  int x = 0, y = 0;
  // The mark stands two cells left of the label: a label at column 12 has it at column 10, and one
  // at column 0 or 1 has no room for it.
  if (!Locate(label, anchor, &x, &y) || x < 2) return "(not shown)";
  return pt::CellText(x - 2, y, 1);
}

HWND ActiveDialog() { return GetParent(GetFocus()); }

std::vector<std::string> ListLines(int listId) {
  std::vector<std::string> lines;
  const HWND dialog = ActiveDialog();
  const auto id = static_cast<std::int16_t>(listId);
  const LRESULT count = SendDlgItemMessage(dialog, id, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // LB_GETTEXT is not told the buffer's size, so a line must fit in 256 bytes with its
    // terminator.
    char text[256] = {};
    SendDlgItemMessage(dialog, id, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    lines.emplace_back(text);
  }
  return lines;
}

void ProgramTest::SetUp() {
  startUp_ = false;
  AppFixture::SetUp();
  com2_ = std::make_unique<pt::ScriptedPeer>("COM2");
  // The records of the directory as the program starts.
  for (DialEntry& e : DialDirectory) e = DialEntry{};
  DialDirectory[0] = PresetEntry();
  CurrentEntry = DialEntry{};
  // Index 0 is entry 1; a line clicked in one test would otherwise stay selected in the next.
  SelectedIndex = 0;
}

void ProgramTest::TearDown() {
  EXPECT_EQ(pt::StarvedLoops(), 0) << "a dialog waited for input the test did not give:\n" << pt::ScreenText();
  // The port is closed while the COM2 peer still exists.
  ClosePort();
  com2_.reset();
  AppFixture::TearDown();
}

void ProgramTest::Run(std::vector<Action> actions) {
  actions_ = std::move(actions);
  next_ = 0;
  pt::Then([this] { RunNext(); });
  pt::RunUntilIdle();
  EXPECT_EQ(next_, actions_.size()) << "the script did not run to its end";
}

void ProgramTest::RunNext() {
  // The last action queues one more call, which ends the chain here: three actions make four
  // calls.
  if (next_ >= actions_.size()) return;
  actions_[next_++]();
  // Queued behind whatever the action typed, so it runs once that is handled.
  pt::Then([this] { RunNext(); });
}

}  // namespace kestrel::testing
