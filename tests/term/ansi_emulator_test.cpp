// The ANSI terminal on its own grid: byte streams in, screen text, colours,
// cursor and answers out. Every case runs twice, the stream whole and byte by
// byte, since a host's sequences arrive split anywhere.
#include "term/ansi_emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/scrollback.h"

namespace kestrel {
namespace {

// Encodes one code point, so that expected rows can be written as plain text: U+2554 (╔) becomes
// E2 95 94. Surrogates and values past U+10FFFF are not checked for.
std::string Utf8(char32_t ch) {
  std::string out;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

// Row r as UTF-8, trailing blanks cut; the tail of a wide character is not a cell of its own.
std::string RowText(const AnsiEmulator& e, int r) {
  std::string out;
  for (int c = 0; c < e.Columns(); ++c) {
    const ScreenCell cell = e.At(r, c);
    // Without this the tail's cell would add a character after each wide one, and a row such as
    // é中x would not compare equal.
    if (cell.attrs & kCellWideTail) continue;
    out += Utf8(cell.ch);
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased and the row reads as empty.
  return out.erase(out.find_last_not_of(' ') + 1);
}

// Foreground and background of count cells from (r, c), one hex digit each: "e/4" per cell joined.
std::string Colours(const AnsiEmulator& e, int r, int c, int count) {
  static const char kHex[] = "0123456789abcdef";
  std::string fg, bg;
  for (int i = 0; i < count; ++i) {
    const ScreenCell cell = e.At(r, c + i);
    fg += kHex[cell.fg & 15];
    bg += kHex[cell.bg & 15];
  }
  return fg + "/" + bg;
}

// Hands over one byte per call, so every sequence and every UTF-8 character is cut at each
// possible place and the emulator has to carry its state across calls.
void FeedBytewise(AnsiEmulator& e, const std::string& bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    e.Feed(&b, 1);
  }
}

// Screen rows past the end of rows are not compared, so a case that cares about a blank row lists
// it as "". Cursor positions count from 0, while those in the streams count from 1. Cases that
// leave out the last fields expect no answers and run on a 24-row code page 437 screen.
struct ScreenCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> rows;  // the screen's first rows afterwards
  int cursorRow, cursorColumn;
  std::string answers = "";
  CharacterSet set = CharacterSet::kCp437;
  int screenRows = 24;
};

const std::string kBbsScreen =
    "\x1b[0m\x1b[2J"
    "\x1b[1;1H\x1b[1;33;44m\xC9\xCD\xCD\xCD\xCD\xBB"
    "\x1b[2;1H\xBA\x1b[37mMENU\x1b[33m\xBA"
    "\x1b[3;1H\xC8\xCD\xCD\xCD\xCD\xBC\x1b[0m"
    "\x1b[5;10H\x1b[0;31mred \x1b[1mbright\x1b[0m"
    "\x1b[6;1H\xB0\xB1\xB2\xDB \x01\x02\x03";

// Literals are broken after an escape such as \x1b or \x07 when a hex digit follows, since C++
// would read \x1b7 as a single escape. In the scrolling region case, rows 2 to 4 hold 2, 3 and 4;
// two line feeds on the region's last row leave 4 and two blanks, and X goes into the last. REP is
// cut to 160 repeats on the two-row screen, so 161 characters scroll it once and leave a single x
// on the second row.
std::vector<ScreenCase> Cases() {
  return {
      {"a BBS screen: box drawing, colours, cursor positioning",
       "junk before the clear\r\n" + kBbsScreen,
       {"╔════╗", "║MENU║", "╚════╝", "", "         red bright", "░▒▓█ ☺☻♥"},
       5,
       8},
      {"ESC [ 2 J clears the screen and puts the cursor home", "abc\r\ndef\x1b[2JX", {"X", ""}, 0, 1},
      {"FF clears the screen and puts the cursor home", "abc\r\ndef\x0cX", {"X", ""}, 0, 1},
      {"CR, LF, BS and TAB as a terminal takes them",
       "one\r\ntwo\rT\x08W\tx\n!",
       {"one", "Wwo     x", "         !"},
       2,
       10},
      {"ESC [ s and ESC [ u save and restore the position",
       "ab\x1b[s\x1b[5;5Hxy\x1b[uZ\x1b[u\x1b[BQ",
       {"abZ", "  Q", "", "", "    xy"},
       1,
       3},
      {"ESC 7 and ESC 8 save and restore the position",
       "ab\x1b"
       "7\x1b[5;5Hxy\x1b"
       "8Z",
       {"abZ", "", "", "", "    xy"},
       0,
       3},
      {"ESC [ u with nothing saved goes home", "\x1b[3;3H\x1b[uZ", {"Z"}, 0, 1},
      {"cursor movement stops at the edges", "\x1b[5;5H\x1b[99A\x1b[99D*\x1b[99B\x1b[99C#", {"*", "", ""}, 23, 79},
      {"wrap at 80: the 81st character starts the next row",
       std::string(80, 'x') + "yz",
       {std::string(80, 'x'), "yz"},
       1,
       2},
      {"a CR LF right after the 80th character leaves no empty row",
       std::string(80, 'x') + "\r\nnext",
       {std::string(80, 'x'), "next"},
       1,
       4},
      {"a scrolling region scrolls only its rows",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;4r\x1b[4;1H\n\nX",
       {"1", "4", "", "X", "5", "6"},
       3,
       1,
       "",
       CharacterSet::kCp437,
       6},
      {"insert and delete lines and characters",
       "aaa\r\nbbb\r\nccc\x1b[2;1H\x1b[L\x1b[1;2H\x1b[2@\x1b[3;1H\x1b[M\x1b[P",
       {"a  aa", "", "cc", ""},
       2,
       0},
      {"DSR 6n is answered with the cursor position", "\x1b[5;10H\x1b[6n", {""}, 4, 9, "\x1b[5;10R"},
      {"DA is answered as a VT100", "\x1b[c\x1b[0c", {""}, 0, 0, "\x1b[?1;2c\x1b[?1;2c"},
      {"unknown sequences are swallowed whole",
       "a\x1b[?9999;55zb\x1b]0;title\x07"
       "c\x1bPq#0;2;0;0;0\x1b\\d\x1b[=5qe\x1b[?2004hf\x1b_app\x1b\\g",
       {"abcdefg"},
       0,
       7},
      {"a sequence of more than 16 parameters is dropped, not obeyed",
       "a\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mb\x1b[;;;;;;;;;;;;;;;;;Hc",
       {"abc"},
       0,
       3},
      {"an escape sequence ending in '[' is not a control sequence", "a\x1b.[31mb\x1b(]0;x\x07", {"a31mb0;x"}, 0, 8},
      {"numbers too large for the arithmetic are cut", "\x1b[99999999999999999999;5H*", {""}, 23, 5},
      {"REP repeats the character just before it",
       "ab\x1b[3b\x1b[1m\x1b[2b\r\n\x1b[4bz\x1b(0q\x1b[2b",
       {"abbbb", "z───"},
       1,
       4},
      {"REP repeats at most one screen",
       "x\x1b[99999b",
       {std::string(80, 'x'), "x"},
       1,
       1,
       "",
       CharacterSet::kCp437,
       2},
      {"8-bit answers cannot be switched on", "\x1b G\x1b[6n", {""}, 0, 0, "\x1b[1;1R"},
      {"CAN ends a sequence", "\x1b[31\x18x", {"x"}, 0, 1},
      {"a sequence cut by a glyph byte shows the byte", "\x1b[3\xC4x", {"─x"}, 0, 2},
      {"code page 437: control glyphs and 0x80 to 0x9F stay glyphs; NUL is padding",
       std::string("\x01\x02\x0b\x0e\x1a\x7f\x80\x9b\x9f\xb3\xdb\0!", 13),
       {"☺☻♂♫→⌂Ç¢ƒ│█!"},
       0,
       12},
      {"UTF-8: text, wide characters, C1 dropped, bad bytes marked",
       "\xc3\xa9\xe4\xb8\xad"
       "x\xc2\x9b"
       "31m\xff"
       "y",
       {"é中x31m\xEF\xBF\xBDy"},
       0,
       9,
       "",
       CharacterSet::kUtf8},
      {"line drawing applies to ASCII after a UTF-8 character as well",
       "\x1b(0\xc3\xa9qx\x1b(Bq",
       {"é─│q"},
       0,
       4,
       "",
       CharacterSet::kUtf8},
      {"line drawing applies to ASCII after a code page glyph as well", "\x1b(0\xdbqx", {"█─│"}, 0, 3},
      {"UTF-8: SO and SI switch to line drawing and back", "\x1b)0\x0eqx\x0fq", {"─│q"}, 0, 3, "", CharacterSet::kUtf8},
  };
}

TEST(AnsiEmulator, ScreensFromByteStreams) {
  for (const ScreenCase& c : Cases()) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : ""));
      AnsiEmulator e(c.screenRows, c.set);
      if (bytewise)
        FeedBytewise(e, c.bytes);
      else
        e.Feed(c.bytes);
      for (std::size_t r = 0; r < c.rows.size(); ++r)
        EXPECT_EQ(RowText(e, static_cast<int>(r)), c.rows[r]) << "row " << r;
      EXPECT_EQ(e.Cursor().row, c.cursorRow);
      EXPECT_EQ(e.Cursor().column, c.cursorColumn);
      EXPECT_EQ(e.TakeAnswers(), c.answers);
    }
  }
}

// firstAttrs is compared whole with the first cell's attributes, so a case must name every flag
// set there, not just the one it is about.
struct ColourCase {
  const char* name;
  std::string bytes;  // the cells of interest start at row 0, column 0
  int count;
  std::string colours;  // foreground digits "/" background digits
  std::uint8_t firstAttrs = 0;
};

// Digits are colour numbers in ANSI order, 1 red and 4 blue, with 8 added for the bright ones. For
// reverse, bold turns red 1 into 9 on blue 4 and the swap makes it 4 on 9; 27 undoes the swap for
// B, hence "49/94". In the 256-colour case D still has C's foreground, since only the background
// was set again. In the erase case the second cell was never written, so its 4 comes from the
// erase.
TEST(AnsiEmulator, ColoursAsThePcScreenShowsThem) {
  const ColourCase cases[] = {
      {"default is light grey on black", "ab", 2, "77/00"},
      {"the eight colours, foreground and background", "\x1b[31;42mA\x1b[34;47mB\x1b[30;40mC", 3, "140/270"},
      {"bold makes the foreground bright", "\x1b[1mA\x1b[33mB\x1b[22mC", 3, "fb3/000", kCellBold},
      {"blink makes the background bright (iCE colour)", "\x1b[5;44mA\x1b[25mB", 2, "77/c4", kCellBlink},
      {"reverse swaps the colours, after brightening", "\x1b[1;7;31;44mA\x1b[27mB", 2, "49/94",
       kCellBold | kCellReverse},
      {"90-97 and 100-107 are the bright colours", "\x1b[91;104mA", 1, "9/c"},
      {"39 and 49 go back to the defaults", "\x1b[31;44m\x1b[39;49mA", 1, "7/0"},
      {"SGR 0 resets everything", "\x1b[1;5;7;31;44m\x1b[0mA", 1, "7/0"},
      {"256 colours and RGB come down to the nearest of the sixteen",
       "\x1b[38;5;196mA\x1b[38;5;21mB\x1b[38;2;250;250;80mC\x1b[48;5;232mD", 4, "14bb/0000"},
      {"underline is kept as an attribute", "\x1b[4mA", 1, "7/0", kCellUnderline},
      {"an erase fills with the background in force", "\x1b[44m\x1b[2JA", 2, "77/44"},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnsiEmulator e(24, CharacterSet::kCp437);
    e.Feed(c.bytes);
    EXPECT_EQ(Colours(e, 0, 0, c.count), c.colours);
    EXPECT_EQ(e.At(0, 0).attrs, c.firstAttrs);
  }
}

TEST(AnsiEmulator, SavedPositionKeepsTheColoursInForce) {
  // ESC [ u moves the cursor only; ESC 8 also brings back the colours of ESC 7.
  AnsiEmulator e(24, CharacterSet::kCp437);
  // R is written in red at column 1 and G then lands on the same cell, so the first row shows only
  // that ESC 8 brought back both the place and the green.
  e.Feed(
      "\x1b[32ma\x1b[s\x1b"
      "7\x1b[31m\x1b[3;1Hb\x1b[uR\x1b"
      "8G");
  EXPECT_EQ(RowText(e, 0), "aG");
  EXPECT_EQ(Colours(e, 0, 0, 2), "22/00");
  // R was overwritten in e, so its colour needs a stream without ESC 8: red after the green a
  // shows that ESC [ u left the colours alone.
  AnsiEmulator f(24, CharacterSet::kCp437);
  f.Feed("\x1b[32ma\x1b[s\x1b[31m\x1b[3;1Hb\x1b[uR");
  EXPECT_EQ(Colours(f, 0, 0, 2), "21/00");
}

TEST(AnsiEmulator, LinesOffTheTopGoToTheScrollback) {
  Scrollback store(100);
  AnsiEmulator e(3, CharacterSet::kCp437, &store);
  e.Feed("\x1b[31mone\r\ntwo\r\nthree\r\nfour\r\nfive");
  ASSERT_EQ(store.Size(), 2u);
  EXPECT_EQ(store.Line(1)[0], (ScreenCell{U'o', kRed, kBlack, 0}));
  EXPECT_EQ(store.Line(0)[2], (ScreenCell{U'o', kRed, kBlack, 0}));
  EXPECT_EQ(RowText(e, 0), "three");

  // A scrolling region smaller than the screen keeps what it scrolls away.
  e.Feed("\x1b[2;3r\x1b[3;1H\n\n\n");
  EXPECT_EQ(store.Size(), 2u);

  // Shrinking the screen sends its top rows to the store; growing brings them back.
  e.Feed("\x1b[r\x1b[2J\x1b[Ha\r\nb\r\nc");
  e.Resize(1);
  EXPECT_EQ(RowText(e, 0), "c");
  // Two from the first part plus a and b; the ESC [ 2 J in between added nothing.
  EXPECT_EQ(store.Size(), 4u);
  e.Resize(3);
  EXPECT_EQ(RowText(e, 0), "a");
  EXPECT_EQ(RowText(e, 2), "c");
  EXPECT_EQ(store.Size(), 2u);
  EXPECT_EQ(e.Cursor(), (CursorState{2, 1, true}));
}

TEST(AnsiEmulator, TheCursorStaysOnAScreenMadeSmaller) {
  // Content below a cursor at the top: rows go from the top all the same.
  AnsiEmulator e(10, CharacterSet::kCp437);
  e.Feed("\x1b[5;1Ha\x1b[10;1Hb\x1b[1;4H");
  e.Resize(8);
  // Two rows leave at the top, which would put the cursor at row -2; it is held at 0.
  EXPECT_EQ(e.Cursor().row, 0);
  // A position saved on a row the smaller screen no longer has.
  AnsiEmulator f(10, CharacterSet::kCp437);
  f.Feed(
      "\x1b[10;5H\x1b"
      "7");
  f.Resize(5);
  f.Feed(
      "\x1b"
      "8x");
  // The saved row 9 is brought to the last row, 4; column 4 is kept, and x moves the cursor to 5.
  EXPECT_EQ(f.Cursor(), (CursorState{4, 5, true}));
  EXPECT_EQ(RowText(f, 4), "    x");
  // A scrolling region below the bottom of the smaller screen: the region
  // becomes the whole screen, and the cursor stays.
  AnsiEmulator g(24, CharacterSet::kCp437);
  g.Feed("\x1b[12;23r\x1b[3;7H");
  g.Resize(5);
  EXPECT_EQ(g.Cursor(), (CursorState{2, 6, true}));
  // The steps give these rows only if the region is the whole screen. "top" starts on row 2; the
  // line feed after "bottom" moves it to 1, two inserted lines push it to 3 and "bottom" off the
  // screen, and ESC M on the first row moves it to 4.
  g.Feed("top\x1b[5;1Hbottom\n\x1b[1;1H\x1b[2L\x1bM");
  EXPECT_EQ(RowText(g, 0), "");
  EXPECT_EQ(RowText(g, 3), "");
  EXPECT_EQ(RowText(g, 4), "      top");
}

TEST(AnsiEmulator, AStreamSplitAfterAFullRowGivesTheSameScreen) {
  // A combining mark right after the 80th character of a row, in a Feed of its own.
  const std::string row(80, 'E');
  // whole is the reference for split. Both have just two rows, so an extra wrap would scroll and
  // show in the cursor or the second row.
  AnsiEmulator whole(2, CharacterSet::kUtf8), split(2, CharacterSet::kUtf8);
  whole.Feed(row + "\xcc\xa9z");
  split.Feed(row);
  split.Feed("\xcc\xa9");
  split.Feed("z");
  EXPECT_EQ(split.Cursor(), whole.Cursor());
  EXPECT_EQ(RowText(split, 1), RowText(whole, 1));
  // The two comparisons above would also pass if both were wrong in the same way; this one fixes
  // the right answer.
  EXPECT_EQ(RowText(split, 1), "z");
}

TEST(AnsiEmulator, KeysSendTheCodesTheHostsModesAskFor) {
  // Keys with the same string in both columns are those that ESC [ ? 1 h must leave alone, Shift
  // with an arrow among them.
  struct KeyCase {
    TerminalKey key;
    bool shift;
    const char* normal;
    const char* application;  // after ESC [ ? 1 h
  };
  const KeyCase cases[] = {
      {TerminalKey::kUp, false, "\x1b[A", "\x1bOA"},       {TerminalKey::kDown, false, "\x1b[B", "\x1bOB"},
      {TerminalKey::kRight, false, "\x1b[C", "\x1bOC"},    {TerminalKey::kLeft, false, "\x1b[D", "\x1bOD"},
      {TerminalKey::kHome, false, "\x1b[H", "\x1bOH"},     {TerminalKey::kEnd, false, "\x1b[F", "\x1bOF"},
      {TerminalKey::kPageUp, false, "\x1b[5~", "\x1b[5~"}, {TerminalKey::kPageDown, false, "\x1b[6~", "\x1b[6~"},
      {TerminalKey::kInsert, false, "\x1b[2~", "\x1b[2~"}, {TerminalKey::kDelete, false, "\x1b[3~", "\x1b[3~"},
      {TerminalKey::kF1, false, "\x1bOP", "\x1bOP"},       {TerminalKey::kF12, false, "\x1b[24~", "\x1b[24~"},
      {TerminalKey::kUp, true, "\x1b[1;2A", "\x1b[1;2A"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.normal + 1);
    AnsiEmulator e(24, CharacterSet::kCp437);
    e.PressKey(c.key, c.shift);
    EXPECT_EQ(e.TakeAnswers(), c.normal);
    e.Feed("\x1b[?1h");
    e.PressKey(c.key, c.shift);
    EXPECT_EQ(e.TakeAnswers(), c.application);
  }
  AnsiEmulator e(24, CharacterSet::kCp437);
  e.PressKey(FunctionKey(11));
  EXPECT_EQ(e.TakeAnswers(), "\x1b[23~");
}

TEST(AnsiEmulator, ReportsWhatChangedSoThatAWindowRedrawsOnlyThat) {
  AnsiEmulator e(5, CharacterSet::kCp437);
  // Throws away whatever a new emulator reports, so the next list holds only what the Feed below
  // changed.
  e.TakeChanges();
  e.Feed("\x1b[2;3Hab");
  std::vector<ScreenChange> changes = e.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  // Bounds are half open and count from 0: row 1 up to 2, columns 2 up to 4, for the two letters
  // the stream puts at row 2, column 3.
  EXPECT_EQ(changes[0], (ScreenChange{ScreenChange::Kind::kRedraw, 1, 2, 2, 4, 0}));

  // A full screen scrolled by two lines is one move and the new rows.
  e.Feed("\x1b[5;1H\n\nz");
  changes = e.TakeChanges();
  ASSERT_GE(changes.size(), 2u);
  // A window that applies the list in order needs the move first: the new rows would otherwise be
  // scrolled along with the old.
  EXPECT_EQ(changes[0], (ScreenChange{ScreenChange::Kind::kScroll, 0, 5, 0, 80, 2}));
  EXPECT_EQ(changes[1].kind, ScreenChange::Kind::kRedraw);

  // However much happens between two looks, the list stays short.
  std::string busy;
  for (int i = 0; i < 500; ++i) busy += "\x1b[" + std::to_string(i % 5 + 1) + ";" + std::to_string(i % 80 + 1) + "H*";
  for (char ch : busy) {
    const auto b = static_cast<std::uint8_t>(ch);
    e.Feed(&b, 1);
  }
  changes = e.TakeChanges();
  EXPECT_LE(changes.size(), AnsiEmulator::kChangeLimit);
  // The last entry covers the whole screen, so cutting the list short loses no change.
  EXPECT_EQ(changes.back(), (ScreenChange{ScreenChange::Kind::kRedraw, 0, 5, 0, 80, 0}));
}

TEST(AnsiEmulator, AnswersAndBellsStayBounded) {
  AnsiEmulator e(24, CharacterSet::kCp437);
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\x1b[6n\x07";
  e.Feed(flood);
  const std::string answers = e.TakeAnswers();
  EXPECT_LE(answers.size(), AnsiEmulator::kAnswerLimit);
  // Only whole answers are kept.
  EXPECT_EQ(answers.size() % std::string("\x1b[1;1R").size(), 0u);
  // The bells are all counted even when answers are dropped, and taking the count sets it back to
  // 0.
  EXPECT_EQ(e.TakeBells(), 1000);
  EXPECT_EQ(e.TakeBells(), 0);
}

TEST(AnsiEmulator, CursorVisibilityAndResetFollowTheHost) {
  AnsiEmulator e(24, CharacterSet::kCp437);
  e.Feed("\x1b[?25l\x1b[5;5Hxyz\x1b[s");
  EXPECT_FALSE(e.Cursor().visible);
  e.Feed(
      "\x1b"
      "c");  // a full reset
  EXPECT_EQ(e.Cursor(), (CursorState{0, 0, true}));
  EXPECT_EQ(RowText(e, 4), "");
  // ESC [ 3;3H first moves away from home, so Q on the top row shows that ESC [ u went home rather
  // than doing nothing or going back to row 4.
  e.Feed("\x1b[3;3H\x1b[uQ");  // the reset forgot the saved position
  EXPECT_EQ(RowText(e, 0), "Q");
}

}  // namespace
}  // namespace kestrel
