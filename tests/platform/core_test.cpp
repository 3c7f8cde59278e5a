#include <gtest/gtest.h>

#include "platform/core/idle.h"
#include "platform/core/notes.h"

namespace {

int hookRuns = 0;
void CountingHook() { ++hookRuns; }
void SelfRemovingHook() {
  ++hookRuns;
  platform::UnregisterIdleHook(SelfRemovingHook);
}

TEST(IdleHooks, RunOnceEachAndMayRemoveThemselves) {
  hookRuns = 0;
  platform::RegisterIdleHook(CountingHook);
  platform::RegisterIdleHook(CountingHook);
  platform::RegisterIdleHook(SelfRemovingHook);
  platform::RunIdleHooks();
  EXPECT_EQ(hookRuns, 2);
  platform::RunIdleHooks();
  EXPECT_EQ(hookRuns, 3);
  platform::UnregisterIdleHook(CountingHook);
  platform::RunIdleHooks();
  EXPECT_EQ(hookRuns, 3);
}

TEST(WaitFds, KeepsEachDescriptorOnceAndIgnoresInvalidOnes) {
  platform::RegisterWaitFd(5);
  platform::RegisterWaitFd(5);
  platform::RegisterWaitFd(-1);
  platform::RegisterWaitFd(7);
  int fds[4];
  ASSERT_EQ(platform::WaitFds(fds, 4), 2);
  EXPECT_EQ(fds[0], 5);
  EXPECT_EQ(fds[1], 7);
  EXPECT_EQ(platform::WaitFds(fds, 1), 1);
  platform::UnregisterWaitFd(5);
  platform::UnregisterWaitFd(7);
  EXPECT_EQ(platform::WaitFds(fds, 4), 0);
}

TEST(MenuBarNote, ChangesBumpTheVersion) {
  const unsigned before = platform::MenuBarNoteVersion();
  platform::SetMenuBarNote("COM1: /dev/ttyS0 is busy");
  EXPECT_EQ(platform::MenuBarNote(), "COM1: /dev/ttyS0 is busy");
  EXPECT_NE(platform::MenuBarNoteVersion(), before);
  platform::SetMenuBarNote("");
  EXPECT_TRUE(platform::MenuBarNote().empty());
}

}  // namespace
