#include <gtest/gtest.h>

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
  EXPECT_TRUE(t::IsUnderlined(1, 0));   // F of &File
  EXPECT_FALSE(t::IsUnderlined(2, 0));
  const std::string row = t::Row(0);
  EXPECT_EQ(row.substr(80 - 21), "COM1: no such device ");
  RECT client;
  GetClientRect(main_, &client);
  EXPECT_EQ(client.bottom, 23);
  EXPECT_EQ(t::Row(1), std::string(80, '.'));
  SetMenuBarNote("");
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
  t::TypeChar(U'a');       // the greyed item's letter: nothing
  t::PressKey(VK_DOWN);    // Save -> skips About -> Exit
  t::Then([] {
    int x = 0, y = 0;
    ASSERT_TRUE(t::Find("Exit", &x, &y));
    EXPECT_TRUE(t::IsReverse(x, y));
  });
  t::Click(4, 3);          // About's row, with the mouse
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
