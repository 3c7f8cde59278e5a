#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/api.h"

namespace {

using namespace platform;

struct StepCase {
  const char* label;
  std::string text;
  std::vector<std::size_t> steps;  // character lengths, first to last
};

// Each text is stepped forward to its end and back to its start; both ways
// must see the same characters.
TEST(CharacterStepping, WholeCharactersForwardAndBack) {
  const std::vector<StepCase> cases = {
      {"ASCII", "ab.c", {1, 1, 1, 1}},
      {"two-byte", "\xC3\xA9t\xC3\xA9", {2, 1, 2}},  // été
      {"three-byte",
       "\xE2\x82\xAC"
       "1",
       {3, 1}},  // €1
      {"four-byte",
       "a\xF0\x9F\x98\x80"
       "b",
       {1, 4, 1}},  // a😀b
      {"stray continuation",
       "\x80\x80"
       "a",
       {1, 1, 1}},
      {"lead without continuation",
       "\xC3"
       "a\xE2\x82",
       {1, 1, 1, 1}},
      {"truncated at the end", "a\xF0\x9F\x98", {1, 1, 1, 1}},
      {"overlong two-byte", "\xC0\xAF", {1, 1}},
      {"overlong three-byte", "\xE0\x80\xAF", {1, 1, 1}},
      {"surrogate", "\xED\xA0\x80", {1, 1, 1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {1, 1, 1, 1}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {4}},
      {"invalid lead bytes",
       "\xFF\xF8"
       "b",
       {1, 1, 1}},
      {"malformed then whole", "\x80\xC3\xA9", {1, 2}},
      {"empty", "", {}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.label);
    const char* start = c.text.c_str();
    const char* end = start + c.text.size();
    std::vector<const char*> boundaries{start};
    for (std::size_t length : c.steps) boundaries.push_back(boundaries.back() + length);
    ASSERT_EQ(boundaries.back(), end);

    const char* p = start;
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
      p = AnsiNext(p);
      EXPECT_EQ(p - start, boundaries[i] - start) << "forward step " << i;
    }
    EXPECT_EQ(AnsiNext(end), end);  // at the NUL it stays
    p = end;
    for (std::size_t i = boundaries.size() - 1; i > 0; --i) {
      p = AnsiPrev(start, p);
      EXPECT_EQ(p - start, boundaries[i - 1] - start) << "backward step to " << i - 1;
    }
    EXPECT_EQ(AnsiPrev(start, start), start);  // at the start it stays
  }
}

// Stepping back never looks before the start: a character cut by the start
// is a run of stray bytes, so the step is one byte.
TEST(CharacterStepping, BackwardNeverCrossesTheStart) {
  const char text[] = "\xF0\x9F\x98\x80";
  EXPECT_EQ(AnsiPrev(text, text + 4), text);
  for (int start = 1; start <= 3; ++start) {
    EXPECT_EQ(AnsiPrev(text + start, text + 4), text + 3) << "start " << start;
  }
}

TEST(OemToAnsi, CopiesTheTextUnchangedAlsoInPlace) {
  const char name[] = "r\xC3\xA9sum\xC3\xA9.txt";
  char copy[sizeof name + 4];
  std::memset(copy, '#', sizeof copy);
  OemToAnsi(name, copy);
  EXPECT_STREQ(copy, name);
  char inPlace[sizeof name];
  std::memcpy(inPlace, name, sizeof name);
  OemToAnsi(inPlace, inPlace);
  EXPECT_STREQ(inPlace, name);
}

}  // namespace
