/*
 * Exercises the 16-bit style global heap: contents, lock counting, refused allocations and handle
 * reuse. The tests share the heap's state, so leak checks compare the live block count with one
 * taken at the start of the test rather than with zero. Each test frees the blocks it was given,
 * which keeps that count meaningful for the next one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/sys/api.h"
#include "platform/sys/testing.h"

namespace {

using namespace platform;

TEST(GlobalMemory, BlocksAreZeroedSeparateAndKeepTheirContents) {
  const std::size_t before = platform::testing::LiveGlobalBlocks();
  std::vector<HGLOBAL> handles;
  std::set<HGLOBAL> distinct;
  for (int i = 0; i < 50; ++i) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 98);
    ASSERT_NE(block, 0);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int k = 0; k < 98; ++k) EXPECT_EQ(bytes[k], 0) << "block " << i << " byte " << k;
    // Filled after the zero check, with a value that differs per block (0 to 49). The second loop
    // reads bytes 0 and 97 back, so blocks that overlapped at either end would show another
    // block's number.
    std::memset(bytes, i, 98);
    GlobalUnlock(block);
    handles.push_back(block);
    distinct.insert(block);
  }
  EXPECT_EQ(distinct.size(), handles.size());
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), before + 50);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(handles[i]));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], i);
    EXPECT_EQ(bytes[97], i);
    GlobalUnlock(handles[i]);
    EXPECT_EQ(GlobalFree(handles[i]), 0);
  }
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), before);
}

TEST(GlobalMemory, LocksCountAndALockedBlockIsNotFreed) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_NE(block, 0);
  void* first = GlobalLock(block);
  void* second = GlobalLock(block);
  EXPECT_EQ(first, second);
  EXPECT_EQ(GlobalFree(block), block);   // still locked: refused
  EXPECT_EQ(GlobalUnlock(block), TRUE);  // one lock left
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalUnlock(block), FALSE);  // now unlocked
  EXPECT_EQ(GlobalUnlock(block), FALSE);  // not locked at all
  EXPECT_EQ(GlobalFree(block), 0);
  // A freed handle is dead.
  EXPECT_EQ(GlobalLock(block), nullptr);
  // GlobalFree hands back the handle when it refuses and 0 when it succeeds, so a second free of a
  // dead handle returns that handle.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalLock(0), nullptr);
  EXPECT_EQ(GlobalFree(0), 0);  // 0 is no block; freeing it is refused as "0"
}

TEST(GlobalMemory, FailureHookAndImpossibleSizes) {
  const std::size_t before = platform::testing::LiveGlobalBlocks();
  platform::testing::FailNextGlobalAllocs(2);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 98), 0);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 98), 0);
  const HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 98);
  EXPECT_NE(third, 0);
  EXPECT_EQ(GlobalFree(third), 0);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 0xFFFFFFFFu), 0);
  // Neither the two forced failures nor the oversized request may leave a block counted as live.
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), before);
}

// Handles are 16-bit and never 0, even after the counter has gone round.
TEST(GlobalMemory, HandlesWrapWithoutReusingLiveOnes) {
  const HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 1);
  ASSERT_NE(kept, 0);
  std::set<HGLOBAL> seen;
  // More rounds than the 65534 handles available beside the kept one, so the handles must come
  // round again while `kept` is still live.
  for (int i = 0; i < 70000; ++i) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 1);
    ASSERT_NE(block, 0);
    ASSERT_NE(block, kept);
    seen.insert(block);
    ASSERT_EQ(GlobalFree(block), 0);
  }
  EXPECT_EQ(seen.size(), 0xFFFEu);  // every handle but 0 and the kept one
  EXPECT_EQ(GlobalFree(kept), 0);
}

}  // namespace
