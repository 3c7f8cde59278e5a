#include "platform/win/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/api.h"

namespace {

using platform::win::InputDecoder;
using platform::win::InputEvent;
using Kind = InputEvent::Kind;

InputEvent Key(platform::WPARAM vk, bool shift = false) { return InputEvent::Key(vk, shift); }
InputEvent Char(char32_t ch) { return InputEvent::Char(ch); }
InputEvent Alt(char32_t ch) { return InputEvent::Alt(ch); }
InputEvent Mouse(Kind kind, int x, int y) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  return e;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> expected;
};

// Feeds the bytes at once, then lets the escape delay pass.
std::vector<InputEvent> DecodeWhole(const std::string& bytes) {
  InputDecoder d;
  std::vector<InputEvent> out;
  d.Feed(bytes.data(), bytes.size(), 0, out);
  d.Tick(1000, out);
  return out;
}

// Feeds one byte at a time with no time passing between them.
std::vector<InputEvent> DecodeBytewise(const std::string& bytes) {
  InputDecoder d;
  std::vector<InputEvent> out;
  for (char b : bytes) d.Feed(&b, 1, 0, out);
  d.Tick(1000, out);
  return out;
}

const std::vector<Case>& Cases() {
  using namespace platform;
  static const std::vector<Case> cases = {
      {"enter is CR", "\r", {Key(VK_RETURN)}},
      {"backspace as DEL", "\x7f", {Key(VK_BACK)}},
      {"backspace as BS", "\x08", {Key(VK_BACK)}},
      {"tab", "\t", {Key(VK_TAB)}},
      {"shift tab", "\x1b[Z", {Key(VK_TAB, true)}},
      {"ctrl letters are codes", "\x03\x01", {Char(3), Char(1)}},
      {"plain text", "ab", {Char(U'a'), Char(U'b')}},
      {"utf-8 character", "\xc3\xa9", {Char(U'é')}},
      {"lone escape", "\x1b", {Key(VK_ESCAPE)}},
      {"double escape", "\x1b\x1b", {Key(VK_ESCAPE), Key(VK_ESCAPE)}},
      {"alt letter", "\x1b" "f", {Alt(U'f')}},
      {"xterm F1 F4", "\x1bOP\x1bOS", {Key(VK_F1), Key(VK_F4)}},
      {"xterm F5 F9 F10", "\x1b[15~\x1b[20~\x1b[21~", {Key(VK_F5), Key(VK_F9), Key(VK_F10)}},
      {"linux console F1", "\x1b[[A", {Key(VK_F1)}},
      {"rxvt F2", "\x1b[12~", {Key(VK_F2)}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {Key(VK_UP), Key(VK_DOWN), Key(VK_RIGHT), Key(VK_LEFT)}},
      {"application arrows", "\x1bOA", {Key(VK_UP)}},
      {"home end variants", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {Key(VK_HOME), Key(VK_END), Key(VK_HOME), Key(VK_END)}},
      {"delete page keys", "\x1b[3~\x1b[5~\x1b[6~", {Key(VK_DELETE), Key(VK_PRIOR), Key(VK_NEXT)}},
      {"shift arrow", "\x1b[1;2A", {Key(VK_UP, true)}},
      {"sgr mouse press, release ignored", "\x1b[<0;10;5M\x1b[<0;10;5m", {Mouse(Kind::kClick, 9, 4)}},
      {"sgr right button ignored", "\x1b[<2;3;3M", {}},
      {"x10 mouse press", std::string("\x1b[M") + char(32) + char(33 + 4) + char(33 + 2), {Mouse(Kind::kClick, 4, 2)}},
      {"key then text", "\x1b[Ax", {Key(VK_UP), Char(U'x')}},
  };
  return cases;
}

TEST(InputDecoder, DecodesTerminalSequencesWholeAndByteByByte) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(DecodeWhole(c.bytes), c.expected) << c.name << " (whole)";
    EXPECT_EQ(DecodeBytewise(c.bytes), c.expected) << c.name << " (byte by byte)";
  }
}

TEST(InputDecoder, EscapeWaitsForItsDelayThenComesAlone) {
  InputDecoder d;
  std::vector<InputEvent> out;
  d.Feed("\x1b", 1, 100, out);
  d.Tick(100 + InputDecoder::kEscapeDelayMs - 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.Tick(100 + InputDecoder::kEscapeDelayMs, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Key(platform::VK_ESCAPE));
  // After the delay the next letter is a letter of its own, not Alt+letter.
  d.Feed("f", 1, 200, out);
  EXPECT_EQ(out.back(), Char(U'f'));
}

TEST(InputDecoder, SecondPressInTheSameCellSoonAfterIsADoubleClick) {
  InputDecoder d;
  std::vector<InputEvent> out;
  const std::string press = "\x1b[<0;5;5M";
  d.Feed(press.data(), press.size(), 0, out);
  d.Feed(press.data(), press.size(), InputDecoder::kDoubleClickMs - 1, out);
  d.Feed(press.data(), press.size(), InputDecoder::kDoubleClickMs, out);  // a third starts anew
  d.Feed(press.data(), press.size(), 10 * InputDecoder::kDoubleClickMs, out);  // too late
  const std::string elsewhere = "\x1b[<0;6;5M";
  d.Feed(elsewhere.data(), elsewhere.size(), 10 * InputDecoder::kDoubleClickMs + 1, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].kind, Kind::kClick);
  EXPECT_EQ(out[1].kind, Kind::kDoubleClick);
  EXPECT_EQ(out[2].kind, Kind::kClick);
  EXPECT_EQ(out[3].kind, Kind::kClick);
  EXPECT_EQ(out[4].kind, Kind::kClick);
}

}  // namespace
