/*
 * Checks the state kept behind the idle hooks, the wait descriptors and the menu bar note, and the
 * code page 437 conversions. The first three outlive the test that sets them, so their tests take
 * back what they registered, or empty the note, before they end. Without that, a later or repeated
 * test would start with leftovers.
 */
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
  // CountingHook was registered twice but counts once, so the first run gives 1 + 1 = 2. The
  // self-removing hook is gone by the second run, which adds only 1.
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
  // The result is the number written, capped by the size of the array, not the number registered.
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

#include "platform/core/cp437.h"

namespace {

TEST(Cp437, GlyphsAndTypedCharacters) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '}, {0x01, U'\u263A'}, {0x1B, U'\u2190'}, {'A', U'A'},  {0x7F, U'\u2302'},
      {0x82, U'é'}, {0xB3, U'\u2502'}, {0xDB, U'\u2588'}, {0xE1, U'ß'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the byte as a number, not as a character.
    EXPECT_EQ(platform::Cp437Glyph(c.byte), c.glyph) << int(c.byte);
  }
  EXPECT_EQ(platform::Cp437FromUnicode(U'é'), 0x82);
  EXPECT_EQ(platform::Cp437FromUnicode(U'\r'), 0x0D);
  EXPECT_EQ(platform::Cp437FromUnicode(U'z'), 'z');
  EXPECT_EQ(platform::Cp437FromUnicode(U'€'), -1);
  // Every glyph of the upper half leads back to its own byte.
  for (int b = 0x80; b < 0xFF; ++b) {
    EXPECT_EQ(platform::Cp437FromUnicode(platform::Cp437Glyph(static_cast<std::uint8_t>(b))), b);
  }
}

}  // namespace
