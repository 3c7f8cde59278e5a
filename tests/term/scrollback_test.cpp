#include "term/scrollback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

std::vector<ScreenCell> LineOf(const std::string& text) {
  std::vector<ScreenCell> line;
  for (char ch : text) line.push_back(ScreenCell{static_cast<char32_t>(ch), kLightGrey, kBlack, 0});
  return line;
}

std::string TextOf(std::span<const ScreenCell> line) {
  std::string out;
  for (const ScreenCell& c : line) out += static_cast<char>(c.ch);
  return out.erase(out.find_last_not_of(' ') + 1);
}

TEST(Scrollback, KeepsTheNewestLinesUpToItsCapacity) {
  Scrollback store(3);
  for (const char* text : {"one", "two", "three", "four", "five"}) store.Push(LineOf(text));
  ASSERT_EQ(store.Size(), 3u);
  EXPECT_EQ(TextOf(store.Line(0)), "five");
  EXPECT_EQ(TextOf(store.Line(1)), "four");
  EXPECT_EQ(TextOf(store.Line(2)), "three");
}

TEST(Scrollback, LinesAreEightyCellsPaddedOrCut) {
  Scrollback store(4);
  store.Push(LineOf("ab"));
  store.Push(LineOf(std::string(79, 'x') + "yz"));
  EXPECT_EQ(store.Line(1).size(), 80u);
  EXPECT_EQ(store.Line(1)[2], ScreenCell{});
  EXPECT_EQ(TextOf(store.Line(0)), std::string(79, 'x') + "y");
}

TEST(Scrollback, PopTakesTheNewestBackBeforeAndAfterTheRingFills) {
  for (const std::size_t capacity : {10u, 3u}) {
    SCOPED_TRACE(capacity);
    Scrollback store(capacity);
    for (const char* text : {"a", "b", "c", "d"}) store.Push(LineOf(text));
    std::vector<ScreenCell> out(80);
    ASSERT_TRUE(store.PopNewest(out));
    EXPECT_EQ(TextOf(out), "d");
    store.Push(LineOf("e"));
    EXPECT_EQ(TextOf(store.Line(0)), "e");
    EXPECT_EQ(TextOf(store.Line(1)), "c");
    const std::size_t size = store.Size();
    for (std::size_t i = 0; i < size; ++i) ASSERT_TRUE(store.PopNewest(out));
    EXPECT_EQ(TextOf(out), capacity == 10 ? "a" : "b");
    EXPECT_FALSE(store.PopNewest(out));
    store.Push(LineOf("f"));
    EXPECT_EQ(store.Size(), 1u);
    EXPECT_EQ(TextOf(store.Line(0)), "f");
  }
}

TEST(Scrollback, ThreeThousandLinesInAStoreOfTheDefaultSize) {
  Scrollback store;
  for (int i = 1; i <= 5000; ++i) store.Push(LineOf("line " + std::to_string(i)));
  ASSERT_EQ(store.Size(), Scrollback::kDefaultLines);
  EXPECT_GE(store.Size(), 2000u);
  EXPECT_EQ(TextOf(store.Line(0)), "line 5000");
  EXPECT_EQ(TextOf(store.Line(2999)), "line 2001");
  EXPECT_EQ(TextOf(store.Line(store.Size() - 1)), "line 1001");
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
}

}  // namespace
}  // namespace kestrel
