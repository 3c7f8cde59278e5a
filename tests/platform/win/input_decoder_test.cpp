/*
 * Turns raw terminal bytes into key, character and mouse events through InputDecoder and compares
 * them with the expected lists. A table of byte strings is decoded twice, once in a single piece
 * and once byte by byte, because a read from a terminal may end anywhere within a sequence. The
 * remaining tests drive a decoder by hand to check what depends on time or on the amount held
 * back. Time is an argument of Feed and Tick, so no test sleeps, and events are appended to the
 * caller's vector.
 */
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
// Takes zero-based cells, while the reports in the byte strings count from one.
InputEvent Mouse(Kind kind, int x, int y) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  return e;
}

// An empty expected list means the bytes must be swallowed without any event.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> expected;
};

// Feeds the bytes at once, then lets the escape delay pass.
std::vector<InputEvent> DecodeWhole(const std::string& bytes) {
  // A fresh decoder for each case keeps unfinished bytes and the last click from reaching the next
  // one.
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
  // The clock stands at 0 throughout, so an ESC at the end of one call still joins the bytes of
  // the next.
  for (char b : bytes) d.Feed(&b, 1, 0, out);
  d.Tick(1000, out);
  return out;
}

const std::vector<Case>& Cases() {
  using namespace platform;
  // SGR mouse reports carry decimal numbers counted from one: "10;5" is cell 9,4. X10 reports
  // carry one byte per value, 32 added to the button and 33 to the zero-based cell, so char(33 +
  // 4) is column 4 and char(32) is column -1, which gives no event. Buttons 64 and 65 are the
  // wheel; 68 is 64 with a modifier bit of 4. Some literals are split because a hex escape takes
  // every hex digit after it: "\x1bf" would be one escape, not ESC and 'f'.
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
      {"alt letter",
       "\x1b"
       "f",
       {Alt(U'f')}},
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
      {"sgr wheel, away and towards",
       "\x1b[<64;10;5M\x1b[<65;3;2M",
       {InputEvent::Wheel(1, 9, 4), InputEvent::Wheel(-1, 2, 1)}},
      {"x10 wheel", std::string("\x1b[M") + char(32 + 65) + char(33 + 4) + char(33 + 2), {InputEvent::Wheel(-1, 4, 2)}},
      {"a wheel turn with a modifier held is not the wheel here", "\x1b[<68;10;5M", {}},
      {"key then text", "\x1b[Ax", {Key(VK_UP), Char(U'x')}},
      // UTF-8 that makes no character: each byte is a character of its own.
      {"overlong carriage return", "\xc0\x8d", {Char(0xC0), Char(0x8D)}},
      {"surrogate", "\xed\xa0\x80", {Char(0xED), Char(0xA0), Char(0x80)}},
      {"beyond unicode", "\xf5\x80\x80\x80", {Char(0xF5), Char(0x80), Char(0x80), Char(0x80)}},
      {"character cut short",
       "\xe2\x82"
       "a",
       {Char(0xE2), Char(0x82), Char(U'a')}},
      // ESC before any character is Alt and that character, decoded as without it.
      {"alt stray byte",
       "\x1b\x9b"
       "A",
       {Alt(0x9B), Char(U'A')}},
      {"alt utf-8 character", "\x1b\xc3\xa9", {Alt(U'é')}},
      {"alt character cut short",
       "\x1b\xc3"
       "A",
       {Alt(0xC3), Char(U'A')}},
      {"alt O before a key", "\x1bO\x1b[B", {Alt(U'O'), Key(VK_DOWN)}},
      // A byte no sequence can hold cuts it off and is a key of its own.
      {"sequence cut by enter", "\x1b[1\r", {Key(VK_RETURN)}},
      {"sequence cut by escape", "\x1b[1\x1b[A", {Key(VK_UP)}},
      {"console key cut by escape", "\x1b[[\x1b[A", {Key(VK_UP)}},
      {"x10 report cut by enter", "\x1b[M \r", {Key(VK_RETURN)}},
      // Numbers of any length, and cells no screen has.
      {"huge key number", "\x1b[99999999999~x", {Char(U'x')}},
      {"huge number before a modifier", "\x1b[99999999999;2Ax", {Key(VK_UP, true), Char(U'x')}},
      {"sgr mouse at a huge cell", "\x1b[<0;99999999999;5M", {}},
      {"sgr mouse at column 0", "\x1b[<0;0;5M", {}},
      {"x10 mouse left of the screen", std::string("\x1b[M") + char(32) + char(32) + char(33 + 2), {}},
      // Longer than any key: dropped to its final byte, however long.
      {"over-long sequence", "\x1b[" + std::string(200, '1') + "Ax", {Char(U'x')}},
      {"over-long sequence cut by enter", "\x1b[" + std::string(40, ';') + "\rx", {Key(VK_RETURN), Char(U'x')}},
  };
  return cases;
}

// Both ways must give the same events, so a sequence may not depend on arriving in one read.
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
  // ESC came at 100, so one millisecond short of the delay it must still be held, as it could yet
  // begin a sequence or an Alt key. The limit itself counts as passed: the next Tick releases it.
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
  // One millisecond inside the limit, so this press pairs with the first. The pair is then used
  // up: the third press comes only a millisecond later in the same cell and is still a plain
  // click.
  d.Feed(press.data(), press.size(), InputDecoder::kDoubleClickMs - 1, out);
  d.Feed(press.data(), press.size(), InputDecoder::kDoubleClickMs, out);       // a third starts anew
  d.Feed(press.data(), press.size(), 10 * InputDecoder::kDoubleClickMs, out);  // too late
  const std::string elsewhere = "\x1b[<0;6;5M";
  // Only a millisecond after the fourth press, but in column 6 instead of 5, so the cell alone
  // rules out a double click.
  d.Feed(elsewhere.data(), elsewhere.size(), 10 * InputDecoder::kDoubleClickMs + 1, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].kind, Kind::kClick);
  EXPECT_EQ(out[1].kind, Kind::kDoubleClick);
  EXPECT_EQ(out[2].kind, Kind::kClick);
  EXPECT_EQ(out[3].kind, Kind::kClick);
  EXPECT_EQ(out[4].kind, Kind::kClick);
}

TEST(InputDecoder, HoldsBackNoMoreThanItsLimit) {
  InputDecoder d;
  std::vector<InputEvent> out;
  const std::string start = "\x1b[<0;";
  d.Feed(start.data(), start.size(), 0, out);
  // The digits never finish the mouse report. The decoder has to stop storing them and yet
  // remember that it is inside a sequence, hence the bound on PendingBytes while Pending stays
  // true.
  for (int i = 0; i < 1000; ++i) {
    d.Feed("1", 1, 0, out);
    ASSERT_LE(d.PendingBytes(), InputDecoder::kMaxPendingBytes) << "after " << i << " digits";
    ASSERT_TRUE(d.Pending());
  }
  // 'M' ends the over-long report, which is dropped without a click; 'x' after it is ordinary text
  // again.
  d.Feed("Mx", 2, 0, out);
  EXPECT_EQ(out, std::vector<InputEvent>{Char(U'x')});
  EXPECT_FALSE(d.Pending());
}

TEST(InputDecoder, AnOverlongSequenceIsDroppedUntilItsDelayPasses) {
  InputDecoder d;
  std::vector<InputEvent> out;
  const std::string overlong = "\x1b[" + std::string(40, '1');
  d.Feed(overlong.data(), overlong.size(), 0, out);
  // This digit is dropped too, but it restarts the delay. At 10 + kEscapeDelayMs - 1 the delay
  // counted from the first bytes at 0 would already be over, and the decoder must still be
  // pending.
  d.Feed("2", 1, 10, out);
  d.Tick(10 + InputDecoder::kEscapeDelayMs - 1, out);
  EXPECT_TRUE(d.Pending());
  // Without this way out, a sequence that never gets its final byte would go on swallowing what is
  // typed. Nothing is emitted for it: the list at the end holds only the two later digits.
  d.Tick(10 + InputDecoder::kEscapeDelayMs, out);
  EXPECT_FALSE(d.Pending());
  // Digits typed after the delay are digits.
  d.Feed("12", 2, 100, out);
  EXPECT_EQ(out, (std::vector<InputEvent>{Char(U'1'), Char(U'2')}));
}

}  // namespace
