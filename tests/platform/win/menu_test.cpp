#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/line_status.h"
#include "platform/core/notes.h"
#include "test_support.h"

namespace {

using namespace wintest;
using namespace platform;
namespace t = platform::testing;

constexpr MenuItemTemplate kFile[] = {{"&Save", 6, 0, {}}, {"&About...", 1, 0, {}}, {"E&xit", 13, 0, {}}};
constexpr MenuItemTemplate kPhone[] = {{"&Dial", 4, 0, {}}, {"&Hangup", 5, 0, {}}};
constexpr MenuItemTemplate kBar[] = {{"&File", 0, MF_POPUP, kFile}, {"&Phone", 0, MF_POPUP, kPhone}};
constexpr MenuTemplate kMenus[] = {{"TESTMENU", kBar}};
const ResourceTable kTable{kMenus, {}, {}};

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    SetResourceTable(&kTable);
    main_ = MakeMainWindow("testmenu");  // found without regard to case
    SetFocus(main_);
    g_log.clear();
  }
  std::vector<WPARAM> Commands() {
    std::vector<WPARAM> ids;
    for (const Seen& s : g_log)
      if (s.message == WM_COMMAND) ids.push_back(s.wParam);
    return ids;
  }
  HWND main_ = 0;
};

TEST_F(Menus, BarIsOnTheTopRowWithTheNoteRightAligned) {
  SetMenuBarNote("COM1: no such device");
  t::RunUntilIdle();
  EXPECT_EQ(t::Row(0).substr(0, 14), " File  Phone  ");
  EXPECT_TRUE(t::IsUnderlined(1, 0));  // F of &File
  EXPECT_FALSE(t::IsUnderlined(2, 0));
  const std::string row = t::Row(0);
  EXPECT_EQ(row.substr(80 - 21), "COM1: no such device ");
  RECT client;
  GetClientRect(main_, &client);
  EXPECT_EQ(client.bottom, 23);
  EXPECT_EQ(t::Row(1), std::string(80, '.'));
  SetMenuBarNote("");
}

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The text of the message box on the screen: its rows between the frame's
// sides, from the row holding start to the first empty one, trimmed and
// joined by blanks.
std::string BoxText(const std::string& start) {
  int x = 0, y = 0;
  if (!t::Find(start, &x, &y)) return "(no box)";
  std::string text;
  for (; y < t::Rows(); ++y) {
    std::string row = t::CellText(x, y, t::Columns() - x);
    row = Trim(row.substr(0, row.find("│")));
    if (row.empty()) break;
    text += (text.empty() ? "" : " ") + row;
  }
  return text;
}

// The line status stands at the right end of the bar with a blank after it;
// where the row is short its parts close up, the device loses its /dev/, then
// goes, and at last only the port and carrier stay.
TEST_F(Menus, TheLineStatusSitsAtTheRightEndAndClosesUpWhereTheRowIsShort) {
  SetLineStatus(LineStatus{"COM1", "/dev/ttyUSB0", "9600 8N1", "online 00:12:34"});
  struct Case {
    int columns;
    const char* shown;  // "" for nothing
  };
  const Case cases[] = {
      {59, "COM1 /dev/ttyUSB0  9600 8N1  online 00:12:34"},
      {58, "COM1 /dev/ttyUSB0 9600 8N1 online 00:12:34"},
      {52, "COM1 ttyUSB0 9600 8N1 online 00:12:34"},
      {51, "COM1 9600 8N1 online 00:12:34"},
      {43, "COM1 online 00:12:34"},
      {34, ""},
  };
  for (const Case& c : cases) {
    t::ResizeTerminal(c.columns, 24);
    t::RunUntilIdle();
    const std::string row = t::Row(0);
    SCOPED_TRACE(row);
    EXPECT_EQ(row.substr(0, 14), " File  Phone  ");
    const std::string shown = c.shown;
    EXPECT_EQ(Trim(row.substr(13)), shown);
    if (!shown.empty()) {
      EXPECT_EQ(row.substr(row.size() - shown.size() - 1), shown + " ");
    }
  }
  // A change of the status is drawn at the next look at the queue.
  t::ResizeTerminal(80, 24);
  t::RunUntilIdle();
  SetLineStatus(LineStatus{"COM1", "modem", "1200 8N1", "offline"});
  t::RunUntilIdle();
  EXPECT_EQ(t::Row(0).substr(80 - 30), "COM1 modem  1200 8N1  offline ");
  SetLineStatus(LineStatus{});
  t::RunUntilIdle();
}

// The top row's cells as text with each cell's attributes.
std::string BarCells() {
  std::string out;
  for (int x = 0; x < t::Columns(); ++x)
    out += t::CellText(x, 0, 1) + (t::IsDim(x, 0) ? "d" : "") + (t::IsReverse(x, 0) ? "r" : "") +
           (t::IsUnderlined(x, 0) ? "u" : "") + "|";
  return out;
}

// A change of the line status that keeps its length (the online time, each
// second) rewrites only the status's cells; whatever happens between the
// changes, the bar is then as a whole redraw draws it.
TEST_F(Menus, EachChangeOfTheLineStatusLeavesTheBarAsAWholeRedrawDrawsIt) {
  struct Step {
    LineStatus status;
    const char* note;
    int columns;
    bool menuOpen;
  };
  const LineStatus at5{"COM1", "/dev/ttyUSB0", "9600 8N1", "online 00:00:05"};
  const LineStatus at6{"COM1", "/dev/ttyUSB0", "9600 8N1", "online 00:00:06"};
  const LineStatus at59{"COM1", "/dev/ttyUSB0", "9600 8N1", "online 00:00:59"};
  const LineStatus at100{"COM1", "/dev/ttyUSB0", "9600 8N1", "online 00:01:00"};
  const LineStatus off{"COM1", "/dev/ttyUSB0", "9600 8N1", "offline"};
  const LineStatus on{"COM1", "/dev/ttyUSB1", "9600 8N1", "online 00:00:00"};
  const Step steps[] = {
      {at5, "", 80, false},    {at6, "", 80, false},   {at59, "", 80, false},   {at100, "", 80, false},
      {off, "", 80, false},    {on, "", 80, false},    {at5, "busy", 80, false}, {at6, "busy", 80, false},
      {at59, "", 80, false},   {at100, "", 52, false}, {at5, "", 52, false},    {at6, "", 51, false},
      {at59, "", 80, true},    {at100, "", 80, true},  {at5, "", 80, false},    {at6, "", 80, false},
  };
  for (const Step& step : steps) {
    if (t::Columns() != step.columns) t::ResizeTerminal(step.columns, 24);
    SetMenuBarNote(step.note);
    if (step.menuOpen) t::PressKey(VK_F10);
    t::RunUntilIdle();
    SetLineStatus(step.status);
    t::RunUntilIdle();
    const std::string shown = BarCells();
    SCOPED_TRACE(t::Row(0));
    DrawMenuBar(main_);
    t::RunUntilIdle();
    EXPECT_EQ(shown, BarCells());
    if (step.menuOpen) {
      t::PressKey(VK_ESCAPE);
      t::RunUntilIdle();
    }
  }
  t::ResizeTerminal(80, 24);
  SetMenuBarNote("");
  SetLineStatus(LineStatus{});
  t::RunUntilIdle();
}

// A note is drawn on the bar only whole, just before the status; one without
// room is shown whole in a box once, and F12 shows the recent notes again.
TEST_F(Menus, ANoteIsShownWholeOnTheBarOrInABoxAndF12ShowsTheRecentOnes) {
  SetLineStatus(LineStatus{"COM1", "/dev/ttyS0", "1200 8N1", "not open"});
  SetMenuBarNote("COM1 is busy");
  t::RunUntilIdle();
  EXPECT_EQ(t::Row(0).substr(80 - 50), "COM1 is busy  COM1 /dev/ttyS0  1200 8N1  not open ");
  int bx = 0, by = 0;
  EXPECT_FALSE(t::Find("OK", &bx, &by)) << "a note with room needs no box";

  const std::string note =
      "COM1 (/dev/ttyS0): permission denied \u2014 add your user to the group that owns it (dialout) or set "
      "KESTREL_COM1";
  SetMenuBarNote(note);
  t::Then([&] {
    EXPECT_EQ(t::Row(0).find("permission"), std::string::npos) << "never cut on the bar";
    EXPECT_EQ(BoxText("COM1 (/dev"), note);
    EXPECT_EQ(BoxText("F12"), "F12 shows the recent notes again.");
  });
  t::PressKey(VK_RETURN);  // OK
  t::Then([] {
    int x = 0, y = 0;
    EXPECT_FALSE(t::Find("permission", &x, &y)) << "the box closed";
  });
  // The same note again (the port configured once more) does not come back.
  t::Then([&] { SetMenuBarNote(note); });
  t::Then([] {
    int x = 0, y = 0;
    EXPECT_FALSE(t::Find("permission", &x, &y));
  });
  t::PressKey(VK_F12);
  t::Then([&] {
    EXPECT_EQ(BoxText("COM1 is busy"), "COM1 is busy");  // oldest first
    EXPECT_EQ(BoxText("COM1 (/dev"), note);
  });
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  int x = 0, y = 0;
  EXPECT_FALSE(t::Find("permission", &x, &y));
  EXPECT_EQ(t::StarvedLoops(), 0);
  SetMenuBarNote("");
  SetLineStatus(LineStatus{});
  t::RunUntilIdle();
}

// The box waits while another window holds the screen (a dialog, the
// transfer status window), so that it neither covers it nor stops a transfer.
TEST_F(Menus, TheNotesBoxWaitsUntilNoOtherWindowIsUp) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "STATUSLIKE";
  RegisterClass(&wc);
  HWND status = CreateWindow("STATUSLIKE", "", WS_POPUP | WS_VISIBLE, 10, 5, 20, 5, main_, 0, 0, nullptr);
  SetFocus(main_);  // as in a transfer: keys still go to the terminal
  t::RunUntilIdle();
  const std::string note(100, 'n');
  SetMenuBarNote(note);
  t::RunUntilIdle();
  int x = 0, y = 0;
  EXPECT_FALSE(t::Find("nnnnnnnnnn", &x, &y)) << t::ScreenText();
  const int beeps = t::Beeps();
  t::PressKey(VK_F12);  // cannot show now: a beep says so
  t::RunUntilIdle();
  EXPECT_EQ(t::Beeps(), beeps + 1);
  DestroyWindow(status);
  t::Then([] {
    int bx = 0, by = 0;
    EXPECT_TRUE(t::Find("nnnnnnnnnn", &bx, &by)) << t::ScreenText();
  });
  t::PressKey(VK_RETURN);
  t::RunUntilIdle();
  EXPECT_FALSE(t::Find("nnnnnnnnnn", &x, &y));
  SetMenuBarNote("");
  t::RunUntilIdle();
}

TEST_F(Menus, KeyboardOpensMovesChoosesAndEscapes) {
  t::PressKey(VK_F10);
  t::Then([] {
    EXPECT_EQ(t::CellText(0, 1, 8), "┌───────");
    EXPECT_EQ(t::CellText(2, 2, 4), "Save");
    EXPECT_TRUE(t::IsReverse(2, 2));  // the first item is highlighted
  });
  t::PressKey(VK_DOWN);
  t::PressKey(VK_RETURN);  // About...
  t::PressAlt(U'p');
  t::TypeChar(U'h');  // Hangup by its letter
  t::PressAlt(U'f');
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{1, 5}));
  // The popup is gone and what it covered is painted again.
  EXPECT_EQ(t::Row(2), std::string(80, '.'));
}

TEST_F(Menus, GreyedItemsAreDimAndCannotBeChosenByKeyOrMouse) {
  HMENU menu = GetMenu(main_);
  ASSERT_NE(menu, 0);
  EXPECT_EQ(EnableMenuItem(menu, 1, MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(menu, 999, MF_GRAYED), -1);
  t::PressAlt(U'f');
  t::Then([] {
    int x = 0, y = 0;
    ASSERT_TRUE(t::Find("About", &x, &y));
    EXPECT_TRUE(t::IsDim(x, y));
  });
  t::TypeChar(U'a');     // the greyed item's letter: nothing
  t::PressKey(VK_DOWN);  // Save -> skips About -> Exit
  t::Then([] {
    int x = 0, y = 0;
    ASSERT_TRUE(t::Find("Exit", &x, &y));
    EXPECT_TRUE(t::IsReverse(x, y));
  });
  t::Click(4, 3);  // About's row, with the mouse
  t::Then([] {
    int x = 0, y = 0;
    EXPECT_TRUE(t::Find("About", &x, &y));  // still open
  });
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  EXPECT_TRUE(Commands().empty());

  EnableMenuItem(menu, 1, MF_ENABLED);
  t::Click(2, 0);  // File
  t::Click(4, 3);  // About
  t::RunUntilIdle();
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{1}));
}

TEST_F(Menus, ClickOutsideClosesWithoutChoosingAndMenuIsUnavailableWhileDisabled) {
  t::Click(9, 0);  // Phone
  t::Then([] {
    int x = 0, y = 0;
    EXPECT_TRUE(t::Find("Hangup", &x, &y));
  });
  t::Click(50, 15);
  t::RunUntilIdle();
  int x = 0, y = 0;
  EXPECT_FALSE(t::Find("Hangup", &x, &y));
  EXPECT_EQ(Count(WM_LBUTTONDOWN), 0);  // the closing click went no further

  EnableWindow(main_, FALSE);
  t::PressKey(VK_F10);
  t::Click(2, 0);
  t::RunUntilIdle();
  EXPECT_FALSE(t::Find("Save", &x, &y));
}

}  // namespace
