/*
 * Checks the built-in STATIC, BUTTON and LISTBOX controls through both their messages and the
 * character cells they draw. The fixture puts a borderless host window at the screen's origin, so
 * a control's position in the host is also its position on the screen. Controls are made as
 * children of that host, the message queue is run dry, and the screen is then read back. After any
 * later change of state a test must run the queue again before it looks at cells.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace wintest;
using namespace platform;
namespace t = platform::testing;

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = MakeMainWindow();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "HOST";
    RegisterClass(&wc);
    host_ = CreateWindow("HOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 12, main_, 0, 0, nullptr);
  }
  // Creates a visible child of the host and lets it paint before returning, so the caller may read
  // its cells at once. Tests that address buttons by number pass their own id; the others share
  // the default 100.
  HWND Make(const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id = 100) {
    HWND c = CreateWindow(cls, text, style | WS_CHILD | WS_VISIBLE, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::int16_t>(w), static_cast<std::int16_t>(h),
                          host_, static_cast<HMENU>(id), 0, nullptr);
    t::RunUntilIdle();
    return c;
  }
  HWND main_ = 0, host_ = 0;
};

TEST_F(Controls, StaticTextsAlignAndShowTheirMnemonic) {
  Make("STATIC", "&Left", SS_LEFT, 0, 0, 10, 1);
  Make("STATIC", "Mid", SS_CENTER, 0, 1, 10, 1);
  Make("STATIC", "Right", SS_RIGHT, 0, 2, 10, 1);
  // Twelve characters in a field of six cells: "cut of" is drawn, and the two cells beyond it must
  // stay blank. For the centred text above, 10 - 3 leaves 7 spare cells, 3 to the left and 4 to
  // the right.
  Make("STATIC", "cut off here", SS_LEFT, 0, 3, 6, 1);
  EXPECT_EQ(t::CellText(0, 0, 10), "Left      ");
  EXPECT_TRUE(t::IsUnderlined(0, 0));
  EXPECT_EQ(t::CellText(0, 1, 10), "   Mid    ");
  EXPECT_EQ(t::CellText(0, 2, 10), "     Right");
  EXPECT_EQ(t::CellText(0, 3, 8), "cut of  ");
}

TEST_F(Controls, DisabledControlsAreDimAndTakeNoClicks) {
  HWND button = Make("BUTTON", "Go", BS_PUSHBUTTON, 2, 2, 6, 1);
  EnableWindow(button, FALSE);
  t::RunUntilIdle();
  EXPECT_TRUE(t::IsDim(4, 2));
  g_log.clear();
  // The button covers columns 2 to 7 of row 2, so this click lands on it.
  t::Click(4, 2);
  t::RunUntilIdle();
  EXPECT_NE(GetFocus(), button);
}

TEST_F(Controls, ListBoxMessages) {
  HWND list = Make("LISTBOX", "", WS_BORDER | WS_VSCROLL, 0, 0, 20, 6);
  auto send = [list](UINT m, WPARAM w, const char* s = nullptr) {
    return SendMessage(list, m, w, reinterpret_cast<LPARAM>(s));
  };
  EXPECT_EQ(send(LB_ADDSTRING, 0, "one"), 0);
  EXPECT_EQ(send(LB_ADDSTRING, 0, "three"), 1);
  EXPECT_EQ(send(LB_INSERTSTRING, 1, "two"), 1);  // unsorted: where it is put
  EXPECT_EQ(send(LB_INSERTSTRING, static_cast<WPARAM>(-1), "four"), 3);
  EXPECT_EQ(send(LB_GETCOUNT, 0), 4);
  EXPECT_EQ(send(LB_GETCURSEL, 0), LB_ERR);
  EXPECT_EQ(send(LB_SETCURSEL, 2), 2);
  // The lines are now two, three, four. "three" was selected at index 2 and is found at index 1.
  // Deleting that line itself, below, leaves no selection instead of moving it to a neighbour.
  EXPECT_EQ(send(LB_DELETESTRING, 0), 3);  // the selection follows its line
  EXPECT_EQ(send(LB_GETCURSEL, 0), 1);
  EXPECT_EQ(send(LB_DELETESTRING, 1), 2);
  EXPECT_EQ(send(LB_GETCURSEL, 0), LB_ERR);
  EXPECT_EQ(send(LB_DELETESTRING, 9), LB_ERR);
  EXPECT_EQ(send(LB_GETTEXTLEN, 1), 4);
  EXPECT_EQ(send(LB_SELECTSTRING, static_cast<WPARAM>(-1), "FO"), 1);  // prefix, any case
  EXPECT_EQ(send(LB_SELECTSTRING, static_cast<WPARAM>(-1), "x"), LB_ERR);
  EXPECT_EQ(send(LB_SELECTSTRING, 0, nullptr), LB_ERR);
  // A search that finds nothing, or has no text, leaves the earlier selection of "four" alone.
  EXPECT_EQ(send(LB_GETCURSEL, 0), 1);
  t::RunUntilIdle();
  EXPECT_EQ(t::CellText(0, 0, 20), "┌──────────────────┐");
  EXPECT_EQ(t::CellText(0, 1, 20), "│two              ▲│");
  EXPECT_TRUE(t::IsReverse(1, 2));  // "four" selected
  EXPECT_EQ(t::CellText(0, 4, 20), "│                 ▼│");
  send(LB_RESETCONTENT, 0);
  EXPECT_EQ(send(LB_GETCOUNT, 0), 0);
  EXPECT_EQ(send(LB_SETCURSEL, 0), LB_ERR);
}

TEST_F(Controls, SortedListKeepsCaseInsensitiveOrder) {
  HWND list = Make("LISTBOX", "", LBS_SORT | WS_BORDER, 0, 0, 20, 8);
  // "b" comes before "B" in the result because lines that differ in case alone keep the order in
  // which they were added. "[" lies between "Z" and "a" in ASCII, so "[dir]" comes first when
  // letters compare as lower case; compared as upper case it would come last.
  for (const char* s : {"b", "C", "a", "B", "[dir]"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    char text[16];
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    order.emplace_back(text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"[dir]", "a", "b", "B", "C"}));
}

TEST_F(Controls, ButtonsCheckAndRadioButtonsOnlyNotify) {
  HWND radio = Make("BUTTON", "Plain", BS_RADIOBUTTON, 0, 0, 10, 1, 1);
  HWND autoRadio = Make("BUTTON", "Auto", BS_AUTORADIOBUTTON, 0, 1, 10, 1, 2);
  EXPECT_EQ(t::CellText(0, 0, 7), "○ Plain");
  t::Click(0, 0);
  t::Click(0, 1);
  t::RunUntilIdle();
  EXPECT_EQ(SendMessage(radio, BM_GETCHECK, 0, 0), 0);  // nobody checked it
  EXPECT_EQ(SendMessage(autoRadio, BM_GETCHECK, 0, 0), 1);
  // Checks id 1 and clears the rest of the range 1 to 2, which is why the auto radio button loses
  // its mark.
  CheckRadioButton(host_, 1, 2, 1);
  t::RunUntilIdle();
  EXPECT_EQ(t::CellText(0, 0, 7), "● Plain");
  EXPECT_EQ(SendMessage(autoRadio, BM_GETCHECK, 0, 0), 0);
}

// A terminal that shows only ASCII (the C locale) must still tell the chosen
// button from the others, in the same two cells before the text.
TEST_F(Controls, MarksOnAnAsciiScreenStillShowWhichButtonIsChosen) {
  t::ShowOnlyAscii();
  Make("BUTTON", "9600", BS_RADIOBUTTON, 0, 0, 10, 1, 1);
  Make("BUTTON", "4800", BS_RADIOBUTTON, 0, 1, 10, 1, 2);
  Make("BUTTON", "Keep", BS_CHECKBOX, 0, 2, 10, 1, 3);
  CheckRadioButton(host_, 1, 2, 2);
  CheckDlgButton(host_, 3, 1);
  t::RunUntilIdle();
  EXPECT_EQ(t::CellText(0, 0, 6), "o 9600");
  EXPECT_EQ(t::CellText(0, 1, 6), "* 4800");
  EXPECT_EQ(t::CellText(0, 2, 6), "X Keep");
  CheckDlgButton(host_, 3, 0);
  t::RunUntilIdle();
  EXPECT_EQ(t::CellText(0, 2, 6), "_ Keep");
}

}  // namespace
