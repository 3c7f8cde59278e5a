/*
 * Drives modal and modeless dialogs, and message boxes, with scripted keys and clicks. A modal
 * call does not return until its dialog ends, so a test first queues its input, with checks placed
 * between the keys by Then, and then opens the dialog, whose own loop works through that queue in
 * order. TestProc records each command in g_commands, which the test examines once the dialog has
 * closed. Each modal script must therefore end with something that closes the dialog; TearDown
 * reports a loop that ran out of input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.h"

namespace {

using namespace wintest;
using namespace platform;
namespace t = platform::testing;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Positions are in dialog units, 4 to a column and 8 to a row, with halves rounded up: "&Name:" at
// 8, 12 appears in column 2, row 2 of the dialog. WS_GROUP starts a group that runs to the next
// control with that style, so 21 to 23 and 31 to 32 are the two radio groups. Expected screens,
// tab orders and click positions below depend on this table.
constexpr DialogItemTemplate kTestItems[] = {
    {"STATIC", "&Name:", 10, kChild | SS_LEFT | WS_GROUP, 8, 12, 40, 8},
    {"EDIT", "", 11, kChild | WS_BORDER | WS_TABSTOP | WS_GROUP, 48, 12, 40, 12},
    {"STATIC", "&Phone:", 12, kChild | SS_LEFT | WS_GROUP, 8, 28, 40, 8},
    {"EDIT", "", 13, kChild | WS_BORDER | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, 48, 28, 80, 12},
    {"BUTTON", "&Speed", 20, kChild | BS_GROUPBOX | WS_GROUP, 8, 44, 60, 50},
    {"BUTTON", "Slow", 21, kChild | BS_RADIOBUTTON | WS_GROUP | WS_TABSTOP, 16, 58, 40, 10},
    {"BUTTON", "Fast", 22, kChild | BS_RADIOBUTTON, 16, 70, 40, 10},
    {"BUTTON", "Warp", 23, kChild | BS_RADIOBUTTON, 16, 80, 40, 10},
    {"BUTTON", "P&ort", 30, kChild | BS_GROUPBOX | WS_GROUP, 80, 44, 60, 40},
    {"BUTTON", "One", 31, kChild | BS_RADIOBUTTON | WS_GROUP | WS_TABSTOP, 88, 58, 40, 10},
    {"BUTTON", "Two", 32, kChild | BS_RADIOBUTTON, 88, 70, 40, 10},
    {"LISTBOX", "", 40, kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_SORT | WS_TABSTOP | WS_GROUP, 150, 44, 80,
     50},
    {"BUTTON", "&OK", 1, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 40, 130, 40, 12},
    {"BUTTON", "&Cancel", 2, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 100, 130, 40, 12},
    {"BUTTON", "&More", 50, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 160, 130, 40, 12},
};
constexpr DialogItemTemplate kInnerItems[] = {
    {"STATIC", "Inner", -1, kChild | SS_CENTER, 8, 8, 60, 8},
    {"BUTTON", "OK", 1, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 20, 24, 40, 12},
};
// Tab stops with no groups, as in a dialog whose controls never set WS_GROUP.
constexpr DialogItemTemplate kFlatItems[] = {
    {"EDIT", "", 61, kChild | WS_BORDER | WS_TABSTOP, 8, 8, 60, 12},
    {"LISTBOX", "", 62, kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | WS_TABSTOP, 8, 24, 60, 40},
    {"LISTBOX", "", 63, kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | WS_TABSTOP, 80, 24, 60, 40},
    {"BUTTON", "&Send", 64, kChild | BS_PUSHBUTTON | WS_TABSTOP, 8, 72, 40, 12},
    {"BUTTON", "&Cancel", 2, kChild | BS_PUSHBUTTON | WS_TABSTOP, 60, 72, 40, 12},
};
// Three controls with the mnemonic E (a label's field and two buttons), as the
// dialing directory has "&Edit" and "D&elete".
constexpr DialogItemTemplate kTwinItems[] = {
    {"STATIC", "&Entry:", 70, kChild | SS_LEFT | WS_GROUP, 8, 8, 40, 8},
    {"EDIT", "", 71, kChild | WS_BORDER | WS_TABSTOP | WS_GROUP, 48, 8, 40, 12},
    {"BUTTON", "&Edit", 72, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 8, 30, 40, 12},
    {"BUTTON", "D&elete", 73, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 56, 30, 40, 12},
    {"BUTTON", "&Close", 2, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 104, 30, 40, 12},
};
// The styles leave out WS_VISIBLE, so a dialog made with CreateDialog has to be shown explicitly.
// Names are matched without regard to case: Run asks for "test".
constexpr DialogTemplate kDialogs[] = {
    {"TEST", WS_POPUP | WS_CAPTION, 20, 16, 240, 160, "Test Dialog", kTestItems},
    {"TWINS", WS_POPUP | WS_DLGFRAME, 20, 16, 160, 56, nullptr, kTwinItems},
    {"FLAT", WS_POPUP | WS_DLGFRAME, 20, 16, 160, 96, nullptr, kFlatItems},
    {"INNER", WS_POPUP | WS_DLGFRAME, 40, 40, 80, 48, nullptr, kInnerItems},
};
const ResourceTable kTable{{}, kDialogs, {}};

// One WM_COMMAND as TestProc received it: the control's id from wParam and the notification code
// from the high word of lParam.
struct Command {
  std::int16_t id;
  WORD code;
};
std::vector<Command> g_commands;
// When false, TestProc leaves IDCANCEL unhandled and the dialog stays open. SetUp sets it back to
// true, so a test that clears it does not affect the next.
bool g_escapeCloses = true;
int g_innerResult = 0;
// Taken once DialogBox has returned, so true means that the end of INNER enabled its owner again.
bool g_ownerEnabledDuringInner = true;

BOOL InnerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && wParam == IDOK) {
    // 7 differs from the 1 and 2 that TestProc ends with, so the result can only have come from
    // this dialog.
    EndDialog(dialog, 7);
    return TRUE;
  }
  return FALSE;
}

// Serves TEST, FLAT and TWINS alike. It ends the dialog with 1 for OK and 2 for Cancel, the values
// the tests expect from DialogBox.
BOOL TestProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      for (const char* s : {"delta", "Alpha", "charlie", "bravo", "echo", "foxtrot"})
        SendDlgItemMessage(dialog, 40, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      // Slow starts out checked while the Port group has no checked button, so the tests meet both
      // ways of entering a group with Tab.
      CheckRadioButton(dialog, 21, 23, 21);
      return TRUE;
    case WM_COMMAND: {
      const auto id = static_cast<std::int16_t>(wParam);
      g_commands.push_back({id, HIWORD(lParam)});
      // A button's click carries its window handle in the low word of lParam. A command with 0
      // there names no control, so there is nothing to compare.
      if (HIWORD(lParam) == BN_CLICKED && LOWORD(lParam) != 0) {
        EXPECT_EQ(LOWORD(lParam), GetDlgItem(dialog, id));
      }
      // These are plain radio buttons, which report a click but do not check themselves; without
      // this the mark would never move.
      if (id >= 21 && id <= 23) CheckRadioButton(dialog, 21, 23, id);
      if (id >= 31 && id <= 32) CheckRadioButton(dialog, 31, 32, id);
      if (id == IDOK) EndDialog(dialog, 1);
      if (id == IDCANCEL) {
        if (!g_escapeCloses) return FALSE;
        EndDialog(dialog, 2);
      }
      if (id == 50) {
        HWND owner = GetWindowWord(dialog, GWW_HWNDPARENT);
        EXPECT_NE(owner, 0);
        // Runs a nested modal loop inside this message, so the queued input goes to INNER until it
        // ends and TestProc returns only afterwards.
        g_innerResult = DialogBox(0, "INNER", dialog, InnerProc);
        g_ownerEnabledDuringInner = IsWindowEnabled(dialog);
      }
      return TRUE;
    }
  }
  return FALSE;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    SetResourceTable(&kTable);
    main_ = MakeMainWindow();
    // Gives the main window the focus before a dialog takes it, so that a test can check it is
    // given back.
    SetFocus(main_);
    g_commands.clear();
    g_escapeCloses = true;
  }
  void TearDown() override { EXPECT_EQ(t::StarvedLoops(), 0) << "a dialog waited for input the test did not give"; }
  int Run() { return DialogBox(0, "test", main_, TestProc); }
  // Finds the dialog through the focused control, so it holds only while the focus is on a direct
  // child of the dialog.
  static HWND Dlg() { return GetParent(GetFocus()); }
  static std::int16_t FocusId() { return GetDlgCtrlID(GetFocus()); }
  std::vector<WORD> CodesFor(std::int16_t id) {
    std::vector<WORD> codes;
    for (const Command& c : g_commands)
      if (c.id == id) codes.push_back(c.code);
    return codes;
  }
  HWND main_ = 0;
};

TEST_F(Dialogs, LayoutFrameCaptionAndControlsOnTheScreen) {
  // Queued before Run and carried out while the dialog is on the screen. Setting DUMP_SCREEN in
  // the environment prints the whole screen to stderr, which helps when the expected picture has
  // to change.
  t::Then([] {
    if (std::getenv("DUMP_SCREEN")) std::fprintf(stderr, "%s\n", t::ScreenText().c_str());
    // The dialog (60 x 20 cells) sits at column 5, row 2 of the main client.
    const char* expected[] = {
        "┌────────────────────── Test Dialog ───────────────────────┐",
        "│                                                          │",
        "│ Name:                                                    │",
        "│                                                          │",
        "│ Phone:                                                   │",
        "│                                                          │",
        "│ ┌ Speed ──────┐   ┌ Port ───────┐   ┌──────────────────┐ │",
        "│ │ ● Slow      │   │ ○ One       │   │Alpha            ▲│ │",
        "│ │             │   │             │   │bravo            █│ │",
        "│ │ ○ Fast      │   │ ○ Two       │   │charlie          ░│ │",
        "│ │ ○ Warp      │   └─────────────┘   │delta            ▼│ │",
        "│ └─────────────┘                     └──────────────────┘ │",
        "│                                                          │",
        "│                                                          │",
        "│                                                          │",
        "│                                                          │",
        "│         <   OK   >     [ Cancel ]     [  More  ]         │",
        "│                                                          │",
        "│                                                          │",
        "└──────────────────────────────────────────────────────────┘",
    };
    for (int i = 0; i < 20; ++i) EXPECT_EQ(t::CellText(5, 2 + i, 60), expected[i]) << "row " << 2 + i;
    // The dialog covers columns 5 to 64; the cells on both sides must still show the main window's
    // dots.
    EXPECT_EQ(t::CellText(0, 2, 5), ".....");
    EXPECT_EQ(t::CellText(65, 2, 15), std::string(15, '.'));
    // Mnemonics are underlined, and so is the bordered edit field.
    EXPECT_TRUE(t::IsUnderlined(7, 4));  // N of &Name
    EXPECT_FALSE(t::IsUnderlined(8, 4));
    EXPECT_FALSE(t::IsUnderlined(16, 4));
    // The field starts at 48 / 4 = 12 columns into the dialog, which is screen column 17, and is
    // 10 cells wide, so columns 17 to 26 are underlined and 27 is not.
    for (int x = 17; x < 27; ++x) EXPECT_TRUE(t::IsUnderlined(x, 4)) << x;
    EXPECT_FALSE(t::IsUnderlined(27, 4));
    // The focus is in the first field, shown by the cursor.
    EXPECT_TRUE(t::CursorVisible());
    EXPECT_EQ(t::CursorPosition().x, 17);
    EXPECT_EQ(t::CursorPosition().y, 4);
  });
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
  t::RunUntilIdle();
  // What the dialog covered is painted again by the main window.
  for (int y = 0; y < 24; ++y) EXPECT_EQ(t::Row(y), std::string(80, '.')) << y;
}

TEST_F(Dialogs, TabAndShiftTabVisitTheTabStopsInOrder) {
  // The stops after the first field, one per press, with the eighth press coming round to 11. Each
  // radio group counts as one stop: 21 because it is checked, 31 because it is the first of a
  // group with none checked.
  const std::vector<std::int16_t> forward = {13, 21, 31, 40, 1, 2, 50, 11};
  t::Then([] { EXPECT_EQ(FocusId(), 11); });  // WM_INITDIALOG said TRUE: the first tab stop
  for (std::int16_t id : forward) {
    t::PressKey(VK_TAB);
    t::Then([id] { EXPECT_EQ(FocusId(), id); });
  }
  // The focus is already on 11, the last entry, so the way back starts one before it, at 50, and
  // ends at 13.
  for (auto it = forward.rbegin() + 1; it != forward.rend(); ++it) {
    const std::int16_t id = *it;
    t::PressKey(VK_TAB, true);
    t::Then([id] { EXPECT_EQ(FocusId(), id); });
  }
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
}

TEST_F(Dialogs, ShiftTabGoesToThePreviousTabStopWhereThereAreNoGroups) {
  t::Then([] { EXPECT_EQ(FocusId(), 61); });
  t::PressKey(VK_TAB);
  // Two presses go from 61 to 63. Going back must then stop at 62 rather than jump to the start of
  // the dialog, although no WS_GROUP marks a boundary between them.
  t::PressKey(VK_TAB);
  t::Then([] { EXPECT_EQ(FocusId(), 63); });
  t::PressKey(VK_TAB, true);
  t::Then([] { EXPECT_EQ(FocusId(), 62); });
  t::PressKey(VK_TAB, true);
  t::Then([] { EXPECT_EQ(FocusId(), 61); });
  t::PressKey(VK_TAB, true);  // wraps to the last
  t::Then([] { EXPECT_EQ(FocusId(), 2); });
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(DialogBox(0, "FLAT", main_, TestProc), 2);
}

TEST_F(Dialogs, ArrowsMoveAndClickWithinARadioGroupAndTabEntersAtTheCheckedOne) {
  t::PressKey(VK_TAB);
  t::PressKey(VK_TAB);  // Slow
  t::PressKey(VK_DOWN);
  t::Then([] {
    EXPECT_EQ(FocusId(), 22);
    EXPECT_EQ(IsDlgButtonChecked(Dlg(), 22), 1u);
    EXPECT_EQ(IsDlgButtonChecked(Dlg(), 21), 0u);
  });
  t::PressKey(VK_DOWN);
  t::PressKey(VK_DOWN);  // wraps inside the group, not into Port
  t::Then([] { EXPECT_EQ(FocusId(), 21); });
  // Up from Slow wraps to Warp without passing Fast, so Fast is clicked once in the whole script.
  t::PressKey(VK_UP);  // back to Warp
  t::PressKey(VK_TAB);
  t::PressKey(VK_TAB, true);  // re-enters the group at its checked button
  t::Then([] { EXPECT_EQ(FocusId(), 23); });
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(CodesFor(22), (std::vector<WORD>{BN_CLICKED}));
  // Warp is clicked by the second Down and by the Up. Coming back to it with Shift+Tab moves the
  // focus but sends no third click.
  EXPECT_EQ(CodesFor(23).size(), 2u);
}

TEST_F(Dialogs, EnterPressesTheDefaultButtonOrTheFocusedOneAndSpacePressesTheFocusedOne) {
  t::TypeText("x");
  t::PressKey(VK_RETURN);  // from the edit field: OK
  EXPECT_EQ(Run(), 1);
  // The second run needs a Cancel that does not close the dialog, so that both Enter and Space can
  // be tried on that button before OK ends it. g_commands is not cleared between the runs; the
  // first one sent no IDCANCEL.
  g_escapeCloses = false;
  for (int i = 0; i < 6; ++i) t::PressKey(VK_TAB);  // Cancel
  t::PressKey(VK_RETURN);                           // ignored by the procedure
  t::TypeChar(U' ');
  t::Then([] { EXPECT_EQ(FocusId(), 2); });
  t::PressKey(VK_TAB, true);  // OK
  t::TypeChar(U' ');
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(CodesFor(IDCANCEL).size(), 2u);
}

TEST_F(Dialogs, EscapeSendsCancelWhichTheProcedureMayIgnore) {
  g_escapeCloses = false;
  t::PressKey(VK_ESCAPE);
  t::Then([] { EXPECT_NE(Dlg(), 0); });  // still open
  t::PressKey(VK_RETURN);
  EXPECT_EQ(Run(), 1);
  std::vector<std::int16_t> buttons;
  // Other controls send commands too, so the two buttons are picked out before their order is
  // compared.
  for (const Command& c : g_commands)
    if (c.id == IDOK || c.id == IDCANCEL) buttons.push_back(c.id);
  EXPECT_EQ(buttons, (std::vector<std::int16_t>{IDCANCEL, IDOK}));
}

TEST_F(Dialogs, EditFieldsNotifyChangesAndKeepTheirLimits) {
  // This field lacks ES_AUTOHSCROLL, so it takes what fits its 10 cells and refuses "d" and "!".
  // The 10 characters kept are 12 bytes, since é and ö take two bytes each.
  t::TypeText("héllo wörld!");  // 12 characters into a 10-cell field without scrolling
  t::Then([] {
    char text[64];
    EXPECT_EQ(GetDlgItemText(Dlg(), 11, text, sizeof text), 12);  // UTF-8 bytes
    EXPECT_STREQ(text, "héllo wörl");
    EXPECT_EQ(GetWindowTextLength(GetDlgItem(Dlg(), 11)), 12);
    // A short buffer is cut at a character boundary.
    EXPECT_EQ(GetDlgItemText(Dlg(), 11, text, 3), 1);
    EXPECT_STREQ(text, "h");
    // Runs before the Tab below, so the limit is in force when the digits arrive.
    SendDlgItemMessage(Dlg(), 13, EM_LIMITTEXT, 5, 0);
  });
  t::PressKey(VK_TAB);
  t::TypeText("1234567");  // a scrolling field: the limit is the limit
  t::PressKey(VK_LEFT);
  // "12345" was accepted and the caret stands before the 5. Backspace removes the 4, then Home and
  // Delete remove the 1, which leaves "235".
  t::PressKey(VK_BACK);
  t::PressKey(VK_HOME);
  t::PressKey(VK_DELETE);
  t::Then([] {
    char text[16];
    GetDlgItemText(Dlg(), 13, text, sizeof text);
    EXPECT_STREQ(text, "235");
  });
  t::PressKey(VK_ESCAPE);
  const int beepsBefore = t::Beeps();
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(t::Beeps() - beepsBefore, 4);  // two refused in each field
  int changes = 0;
  for (WORD c : CodesFor(11)) changes += c == EN_CHANGE;
  // One EN_CHANGE for each character accepted; the two that were refused only beep.
  EXPECT_EQ(changes, 10);
}

TEST_F(Dialogs, TabIntoAnEditSelectsItsTextSoTypingReplacesIt) {
  // The text is set while the focus is still in the first field, so it is the Tab that selects it.
  // Without the selection, typing would add to "old" instead of replacing it.
  t::Then([] { SetDlgItemText(Dlg(), 13, "old"); });
  t::PressKey(VK_TAB);
  t::TypeText("new");
  t::Then([] {
    char text[16];
    GetDlgItemText(Dlg(), 13, text, sizeof text);
    EXPECT_STREQ(text, "new");
  });
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
}

TEST_F(Dialogs, ListBoxNotifiesSelectionChangesAndDoubleClicks) {
  for (int i = 0; i < 3; ++i) t::PressKey(VK_TAB);  // list
  t::PressKey(VK_TAB);
  t::Then([] { EXPECT_EQ(FocusId(), 40); });
  t::PressKey(VK_DOWN);  // nothing selected yet: the first line
  t::PressKey(VK_DOWN);
  // The list is sorted regardless of case: Alpha, bravo, charlie, delta, echo, foxtrot. That puts
  // echo at index 4.
  t::TypeChar(U'e');  // to "echo" by its letter
  t::Then([] {
    EXPECT_EQ(SendDlgItemMessage(Dlg(), 40, LB_GETCURSEL, 0, 0), 4);
    char text[16];
    EXPECT_EQ(SendDlgItemMessage(Dlg(), 40, LB_GETTEXT, 4, reinterpret_cast<LPARAM>(text)), 4);
    EXPECT_STREQ(text, "echo");
  });
  t::PressKey(VK_END);  // scrolls: foxtrot is the last of 4 visible lines
  t::Then([] { EXPECT_EQ(t::CellText(44, 12, 7), "foxtrot"); });
  // Brings the top line back into view before the click. The list's frame is on screen row 8, so
  // Alpha is on row 9 and bravo on row 10.
  t::PressKey(VK_HOME);
  t::DoubleClick(46, 10);  // "bravo"
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
  // Six selection changes: Down twice, the letter, End, Home, and the first click of the double
  // click. LBN_DBLCLK follows the change to "bravo", and LBN_KILLFOCUS comes when the dialog
  // closes.
  EXPECT_EQ(CodesFor(40), (std::vector<WORD>{LBN_SETFOCUS, LBN_SELCHANGE, LBN_SELCHANGE, LBN_SELCHANGE, LBN_SELCHANGE,
                                             LBN_SELCHANGE, LBN_SELCHANGE, LBN_DBLCLK, LBN_KILLFOCUS}));
}

TEST_F(Dialogs, MnemonicsMoveToTheControlAfterALabel) {
  t::PressAlt(U'p');  // "&Phone:" -> its field
  t::Then([] { EXPECT_EQ(FocusId(), 13); });
  t::PressAlt(U's');  // "&Speed" -> the checked button of its group
  t::Then([] { EXPECT_EQ(FocusId(), 21); });
  t::TypeChar(U'n');  // a plain letter works outside edit fields
  t::Then([] { EXPECT_EQ(FocusId(), 11); });
  t::TypeChar(U'o');  // inside an edit field it is text
  t::Then([] {
    char text[8];
    GetDlgItemText(Dlg(), 11, text, sizeof text);
    EXPECT_STREQ(text, "o");
  });
  t::PressAlt(U'c');
  EXPECT_EQ(Run(), 2);
}

// A mnemonic that several controls share moves the focus from one to the next
// at each press, round again, and presses none of them; Enter then presses the
// one reached. A mnemonic of one control alone still presses it.
TEST_F(Dialogs, ASharedMnemonicMovesOnToTheNextControlThatHasIt) {
  // The focus starts in the field, the first tab stop.
  const std::int16_t order[] = {72, 73, 71, 72, 73};
  for (const std::int16_t id : order) {
    t::PressAlt(U'e');
    t::Then([id] { EXPECT_EQ(FocusId(), id); });
  }
  t::PressKey(VK_RETURN);  // presses D&elete, which has the focus
  t::PressAlt(U'c');
  EXPECT_EQ(DialogBox(0, "TWINS", main_, TestProc), 2);
  // The focus passed over this button twice, yet it must not have been clicked.
  EXPECT_TRUE(CodesFor(72).empty());
  EXPECT_EQ(CodesFor(73), (std::vector<WORD>{BN_CLICKED}));
}

TEST_F(Dialogs, AModalDialogInsideAModalDialog) {
  t::PressAlt(U'm');  // More: opens INNER owned by TEST
  t::Then([] {
    int x = 0, y = 0;
    EXPECT_TRUE(t::Find("Inner", &x, &y));
    // The outer dialog is disabled: a click on its Cancel button only beeps.
    ASSERT_TRUE(t::Find("[ Cancel ]", &x, &y));
    EXPECT_EQ(y, 18);
  });
  // The outer Cancel button covers columns 30 to 39 of row 18, so this would press it if that
  // dialog were still enabled.
  t::Click(33, 18);
  t::PressKey(VK_RETURN);  // INNER's OK
  t::Then([] {
    int x = 0, y = 0;
    EXPECT_FALSE(t::Find("Inner", &x, &y));
    EXPECT_EQ(FocusId(), 50);  // back where it was in the outer dialog
  });
  t::PressKey(VK_ESCAPE);
  const int beeps = t::Beeps();
  EXPECT_EQ(Run(), 2);
  // The one beep is the refused click. The single IDCANCEL checked below is then the one from
  // Escape.
  EXPECT_EQ(t::Beeps() - beeps, 1);
  EXPECT_EQ(g_innerResult, 7);
  EXPECT_TRUE(g_ownerEnabledDuringInner);
  EXPECT_TRUE(IsWindowEnabled(main_));
  EXPECT_EQ(GetFocus(), main_);  // WM_ACTIVATE gave it back
  EXPECT_TRUE(CodesFor(IDCANCEL).size() == 1);
}

int g_subclassChars = 0;
bool g_subclassSawEnter = false;
WNDPROC g_editProc = nullptr;
// Stands in front of the edit field's own procedure. It counts every character but drops "x", and
// passes everything else on through g_editProc, which must be set before any message reaches it.
LRESULT SwallowX(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) {
    ++g_subclassChars;
    if (wParam == 'x') return 0;
  }
  if (message == WM_KEYUP && wParam == VK_RETURN) g_subclassSawEnter = true;
  return CallWindowProc(g_editProc, hwnd, message, wParam, lParam);
}

TEST_F(Dialogs, SubclassedControlSeesItsKeysFirstIncludingEnter) {
  g_subclassChars = 0;
  g_subclassSawEnter = false;
  t::Then([] {
    HWND edit = GetDlgItem(Dlg(), 11);
    // SetWindowLong returns the procedure it replaces, which SwallowX needs for forwarding. The
    // keys are queued after this step, so the whole text passes through the subclass.
    g_editProc = reinterpret_cast<WNDPROC>(SetWindowLong(edit, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(SwallowX)));
  });
  t::TypeText("axb");
  t::PressKey(VK_RETURN);  // reaches the subclassed field, presses nothing
  t::Then([] {
    char text[8];
    GetDlgItemText(Dlg(), 11, text, sizeof text);
    EXPECT_STREQ(text, "ab");
  });
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
  // The dropped "x" is counted as well, because the count goes up before the test for it.
  EXPECT_EQ(g_subclassChars, 4);  // a, x, b and the CR
  EXPECT_TRUE(g_subclassSawEnter);
  EXPECT_TRUE(CodesFor(IDOK).empty());
}

TEST_F(Dialogs, ModelessDialogGetsNavigationThroughIsDialogMessage) {
  HWND dialog = CreateDialog(0, "TEST", main_, TestProc);
  ASSERT_NE(dialog, 0);
  // A modeless dialog does not run a loop of its own, so the test shows it and pumps the messages
  // itself.
  ShowWindow(dialog, SW_SHOW);
  t::PressKey(VK_TAB);
  MSG msg;
  // Goes on while there is raw input or a waiting message. The limit of 100 rounds keeps a queue
  // that never empties from hanging the test.
  for (int i = 0; i < 100 && (t::PendingInput() > 0 || PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE)); ++i) {
    if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) continue;
    // True means the dialog has already dealt with the message; dispatching it as well would
    // handle the key twice.
    if (!IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 13));
  EXPECT_TRUE(IsWindowEnabled(main_));
  DestroyWindow(dialog);
  t::RunUntilIdle();
  // Row 5 lies inside the area the dialog covered, so dots across it show that the main window was
  // painted again.
  EXPECT_EQ(t::Row(5), std::string(80, '.'));
}

TEST_F(Dialogs, DialogItemIntegers) {
  // Values have to fit 16 bits: 65536 is too large unsigned, and 40000 is above the signed maximum
  // of 32767. Text that fails to convert gives 0, so `translated` is what tells a failure from a
  // real zero.
  struct IntCase {
    const char* text;
    BOOL isSigned;
    BOOL translated;
    UINT value;
  };
  const IntCase cases[] = {
      {"1200", FALSE, TRUE, 1200},
      {" 42", FALSE, TRUE, 42},
      {"", FALSE, FALSE, 0},
      {"12a", FALSE, FALSE, 0},
      {"65536", FALSE, FALSE, 0},
      {"-5", FALSE, FALSE, 0},
      {"-5", TRUE, TRUE, static_cast<UINT>(-5)},
      {"40000", TRUE, FALSE, 0},
  };
  // The cases are captured by reference, which holds because Run carries out this step before the
  // test function returns.
  t::Then([&cases] {
    for (const IntCase& c : cases) {
      SetDlgItemText(Dlg(), 13, c.text);
      // Starts as neither TRUE nor FALSE, so a call that left it unwritten would fail the
      // comparison.
      BOOL translated = 2;
      EXPECT_EQ(GetDlgItemInt(Dlg(), 13, &translated, c.isSigned), c.value) << c.text;
      EXPECT_EQ(translated, c.translated) << c.text;
    }
    SetDlgItemInt(Dlg(), 13, 65535, FALSE);
    char text[8];
    GetDlgItemText(Dlg(), 13, text, sizeof text);
    EXPECT_STREQ(text, "65535");
  });
  t::PressKey(VK_ESCAPE);
  EXPECT_EQ(Run(), 2);
}

TEST_F(Dialogs, MessageBoxYesNoAnswersByKey) {
  struct BoxCase {
    const char* name;
    std::function<void()> keys;
    int expected;
  };
  const BoxCase cases[] = {
      {"Y", [] { t::TypeChar(U'y'); }, IDYES},
      {"N", [] { t::TypeChar(U'N'); }, IDNO},
      {"Enter takes the first button", [] { t::PressKey(VK_RETURN); }, IDYES},
      {"Escape answers No", [] { t::PressKey(VK_ESCAPE); }, IDNO},
      {"Tab then Enter",
       [] {
         t::PressKey(VK_TAB);
         t::PressKey(VK_RETURN);
       },
       IDNO},
  };
  for (const BoxCase& c : cases) {
    // Queued ahead of the answering key, because that key closes the box and takes its text off
    // the screen.
    t::Then([] {
      int x = 0, y = 0;
      EXPECT_TRUE(t::Find(" Merlin ", &x, &y));
      ASSERT_TRUE(t::Find("Replace Existing", &x, &y));
      // The line break in the message starts a new row at the same column, and the space before
      // the file name is kept.
      EXPECT_EQ(t::CellText(x, y + 1, 10), " FILE.TXT?");
      EXPECT_TRUE(t::Find("?", &x, &y));
    });
    c.keys();
    // The box has no Cancel button, so Escape has to come back as IDNO. Tab then Enter gives IDNO
    // too, as the focus has moved from Yes to No.
    EXPECT_EQ(MessageBox(main_, "Replace Existing\n FILE.TXT?", "Merlin", MB_YESNO | MB_ICONQUESTION), c.expected)
        << c.name;
    EXPECT_TRUE(IsWindowEnabled(main_));
  }
  t::RunUntilIdle();
  int x = 0, y = 0;
  EXPECT_FALSE(t::Find("Merlin", &x, &y));
}

}  // namespace
