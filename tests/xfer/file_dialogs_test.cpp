// The file selection dialogs, driven by keys on the in-memory screen in a
// temporary directory tree of real files, and their character routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xfer/file_dialog_chars.h"

namespace kestrel {
namespace {

// ---- Character routines ---------------------------------------------------------

struct SearchCase {
  const char* text;
  char ch;
  int first;  // offset of the first occurrence, -1 for none
  int last;   // offset of the last occurrence, -1 for none
};

TEST(FileDialogChars, FindCharAndFindLastCharGiveTheOccurrence) {
  const SearchCase cases[] = {
      {"", '/', -1, -1},
      {"abc", '/', -1, -1},
      {"/", '/', 0, 0},
      {"/tmp/a.txt", '/', 0, 4},
      {"dir/", '/', 3, 3},
      {"caf\xC3\xA9/n\xC3\xA9/", '/', 5, 9},        // two-byte characters before each
      {"\xE2\x82\xAC.\xF0\x9F\x98\x80.x", '.', 3, 8},  // three- and four-byte characters
      {"a\xC3/b", '/', 2, 2},                      // a lead byte without its continuation
      {"*.*", '*', 0, 2},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.text);
    const char* first = FindChar(c.text, c.ch);
    const char* last = FindLastChar(c.text, c.ch);
    EXPECT_EQ(first == nullptr ? -1 : first - c.text, c.first);
    EXPECT_EQ(last == nullptr ? -1 : last - c.text, c.last);
  }
}

TEST(FileDialogChars, LastCharIsTheWholeLastCharacter) {
  const struct {
    const char* text;
    int offset;  // -1: none
  } cases[] = {
      {"", -1},
      {"a", 0},
      {"sub/", 3},
      {"d\xC3\xA9", 1},              // é: its lead byte, not its continuation
      {"x\xE2\x82\xAC", 1},          // €
      {"x\xF0\x9F\x98\x80", 1},      // a four-byte character
      {"x\xC3", 1},                  // a broken character is a character of its own
      {"\xC3\xA9\xA9", 2},           // a stray continuation byte likewise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* last = LastChar(c.text);
    EXPECT_EQ(last == nullptr ? -1 : last - c.text, c.offset);
  }
}

}  // namespace
}  // namespace kestrel
