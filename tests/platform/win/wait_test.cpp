// The window system inside the program's waits (IdleUntil): what was
// invalidated is painted and on the screen before the wait sleeps, no other
// message is handled there, and while an interrupt key is set the keyboard is
// read there, the interrupt key taken out and every other key kept, in order,
// for the next message loop. Simulated time, the memory screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/clock/idle_until.h"
#include "platform/clock/simulated_clock.h"
#include "test_support.h"

namespace {

using namespace wintest;
using namespace platform;
namespace t = platform::testing;

constexpr MenuItemTemplate kFile[] = {{"&Save", 6, 0, {}}, {"E&xit", 13, 0, {}}};
constexpr MenuItemTemplate kBar[] = {{"&File", 0, MF_POPUP, kFile}};
constexpr MenuTemplate kMenus[] = {{"WAITMENU", kBar}};
const ResourceTable kTable{kMenus, {}, {}};

class Waits : public ::testing::Test {
 protected:
  void SetUp() override {
    t::UseSimulatedClock();
    SetResourceTable(&kTable);
    main_ = MakeMainWindow("WAITMENU");
    SetFocus(main_);
    label_ = CreateWindow("STATIC", "Waiting", WS_CHILD | WS_VISIBLE, 10, 5, 20, 1, main_, 0, 0, nullptr);
    t::RunUntilIdle();
    g_log.clear();
  }
  void TearDown() override {
    ClearInterruptKey();
    t::ResetWindowSystem();
    t::UseRealClock();
  }

  // One wait of the program: a timed read, a delay.
  static void Wait(std::int64_t micros = 1'000'000) {
    platform::IdleUntil(t::TheSimulatedClock().NowMicros() + micros);
  }

  std::vector<WPARAM> Chars() const {
    std::vector<WPARAM> chars;
    for (const Seen& s : g_log)
      if (s.message == WM_CHAR) chars.push_back(s.wParam);
    return chars;
  }
  int KeyDowns(WPARAM vk) const {
    return static_cast<int>(std::count_if(g_log.begin(), g_log.end(),
                                          [vk](const Seen& s) { return s.message == WM_KEYDOWN && s.wParam == vk; }));
  }

  HWND main_ = 0;
  HWND label_ = 0;
};

TEST_F(Waits, WhatChangedIsPaintedBeforeTheWaitSleepsAndNothingElseIsHandled) {
  SetWindowText(label_, "Timeout");
  PostMessage(main_, WM_USER, 7, 0);
  EXPECT_EQ(t::CellText(10, 6, 7), "Waiting");  // the menu bar takes row 0
  // The change is on the screen when the first scheduled moment of the wait
  // comes, long before its end.
  bool seen = false;
  struct Look final : t::SimulatedEvents {
    bool* seen = nullptr;
    bool done = false;
    std::optional<t::SimTime> NextEvent() const override {
      return done ? std::nullopt : std::optional<t::SimTime>(t::SimTime(50'000));
    }
    void RunDue(t::SimTime) override {
      *seen = t::CellText(10, 6, 7) == "Timeout";
      done = true;
    }
  } look;
  look.seen = &seen;
  t::TheSimulatedClock().Attach(&look);
  Wait(30'000'000);
  t::TheSimulatedClock().Detach(&look);
  EXPECT_TRUE(seen);
  EXPECT_EQ(t::CellText(10, 6, 7), "Timeout");
  // The posted message waited for a message loop; only paints were handled.
  for (const Seen& s : g_log) EXPECT_EQ(s.message, WM_PAINT) << std::hex << s.message;
  t::RunUntilIdle();
  EXPECT_TRUE(std::any_of(g_log.begin(), g_log.end(), [](const Seen& s) { return s.message == WM_USER; }));
}

TEST_F(Waits, TheMainWindowIsRepaintedInAWaitWhenItWasInvalidated) {
  g_fill = '#';
  InvalidateRect(main_, nullptr, TRUE);
  Wait();
  EXPECT_EQ(t::Row(3), std::string(80, '#'));
  EXPECT_EQ(Count(WM_PAINT), 1);
  // Nothing changed: the next wait paints nothing.
  Wait();
  EXPECT_EQ(Count(WM_PAINT), 1);
}

// A wait that finds nothing to paint does not look again until something is
// invalidated or shown: what is invalidated after it is painted all the same,
// and so is a change a window kept while hidden, once it is shown again.
TEST_F(Waits, WhatChangesAfterAWaitWithNothingToPaintIsPaintedInTheNext) {
  Wait();
  g_fill = '#';
  InvalidateRect(main_, nullptr, TRUE);
  Wait();
  EXPECT_EQ(t::Row(3), std::string(80, '#'));
  Wait();
  SetWindowText(label_, "Timeout");
  ShowWindow(label_, SW_HIDE);
  Wait();
  EXPECT_NE(t::CellText(10, 6, 7), "Timeout");
  ShowWindow(label_, SW_SHOW);
  Wait();
  EXPECT_EQ(t::CellText(10, 6, 7), "Timeout");
}

TEST_F(Waits, WithoutAnInterruptKeyTheKeyboardWaitsForTheMessageLoop) {
  t::PressKey(VK_ESCAPE);
  Wait();
  Wait();
  EXPECT_EQ(t::PendingInput(), 1);
  t::RunUntilIdle();
  EXPECT_EQ(KeyDowns(VK_ESCAPE), 1);
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
}

TEST_F(Waits, TheInterruptKeyIsTakenInAWaitAndTheOtherKeysGoOnInOrder) {
  SetInterruptKey(main_, VK_ESCAPE);
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
  t::TypeChar(U'a');
  t::PressKey(VK_ESCAPE);
  t::TypeChar(U'b');
  // The memory screen gives one step to each read.
  Wait();
  Wait();
  Wait();
  EXPECT_EQ(t::PendingInput(), 0);
  EXPECT_EQ(InterruptKeyPressed(), TRUE);
  // Read, but no message yet: the keys wait for the message loop.
  EXPECT_TRUE(g_log.empty() ||
              std::all_of(g_log.begin(), g_log.end(), [](const Seen& s) { return s.message == WM_PAINT; }));
  t::RunUntilIdle();
  EXPECT_EQ(Chars(), (std::vector<WPARAM>{'a', 'b'}));
  EXPECT_EQ(KeyDowns(VK_ESCAPE), 0);
  // It stays pressed until the key is set again.
  EXPECT_EQ(InterruptKeyPressed(), TRUE);
  SetInterruptKey(main_, VK_ESCAPE);
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
}

// The interrupt key is news: the wait that takes it ends at once, so that the
// long operation looks at it now rather than at the end of its wait. Any
// other key read there does not end the wait.
TEST_F(Waits, AWaitThatTakesTheInterruptKeyEndsAtOnce) {
  SetInterruptKey(main_, VK_ESCAPE);
  t::TypeChar(U'q');
  t::PressKey(VK_ESCAPE);
  const std::int64_t start = t::TheSimulatedClock().NowMicros();
  Wait(30'000'000);
  EXPECT_EQ(t::TheSimulatedClock().NowMicros() - start, 30'000'000);
  Wait(30'000'000);
  EXPECT_EQ(InterruptKeyPressed(), TRUE);
  EXPECT_EQ(t::TheSimulatedClock().NowMicros() - start, 30'000'000);
}

TEST_F(Waits, TheInterruptKeyIsTakenByTheMessageLoopToo) {
  SetInterruptKey(main_, VK_ESCAPE);
  t::TypeChar(U'x');
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  EXPECT_EQ(InterruptKeyPressed(), TRUE);
  EXPECT_EQ(Chars(), (std::vector<WPARAM>{'x'}));
  EXPECT_EQ(KeyDowns(VK_ESCAPE), 0);
  ClearInterruptKey();
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  EXPECT_EQ(KeyDowns(VK_ESCAPE), 1);
}

// Escape after the menu was opened belongs to the menu, also when both were
// read in the same wait, before the menu could open.
TEST_F(Waits, EscapeForAnOpenMenuClosesTheMenu) {
  SetInterruptKey(main_, VK_ESCAPE);
  t::PressAlt(U'f');
  t::PressKey(VK_ESCAPE);
  Wait();
  Wait();
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
  t::Then([] { EXPECT_EQ(t::CellText(1, 0, 4), "File"); });
  t::RunUntilIdle();
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
  EXPECT_EQ(t::Row(2), std::string(80, '.'));  // no popup left open
  // With the menu open, Escape closes it; the next one interrupts.
  t::PressKey(VK_F10);
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
  t::PressKey(VK_ESCAPE);
  t::RunUntilIdle();
  EXPECT_EQ(InterruptKeyPressed(), TRUE);
  EXPECT_EQ(KeyDowns(VK_ESCAPE), 0);
}

// A key meant for another window (a dialog over the main window) is that
// window's: the interrupt key belongs to the window it was set for.
TEST_F(Waits, TheInterruptKeyOfAnotherWindowGoesOnAsAKey) {
  const HWND other = CreateWindow("TESTMAIN", "Other", WS_POPUP | WS_CAPTION, 5, 5, 30, 8, 0, 0, 0, nullptr);
  ASSERT_NE(other, 0);
  ShowWindow(other, SW_SHOW);  // and active, with the focus
  ASSERT_EQ(GetFocus(), other);
  g_log.clear();
  SetInterruptKey(main_, VK_ESCAPE);
  t::PressKey(VK_ESCAPE);
  Wait();
  t::RunUntilIdle();
  EXPECT_EQ(InterruptKeyPressed(), FALSE);
  EXPECT_EQ(KeyDowns(VK_ESCAPE), 1);
  DestroyWindow(other);
}

}  // namespace
