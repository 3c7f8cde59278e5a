// What a host may send to the ANSI terminal: any bytes. The first two bytes
// of the input choose how it is run:
//   byte 0, bit 0: the character set (code page 437 or UTF-8);
//   byte 0, bit 1: split and compare, or split and disturb;
//   byte 0, bit 2: slices of one byte (so that the checks see the state after
//     every byte), or of 1 to 82;
//   byte 1: the screen's rows, and the seed of the slice lengths.
// Split and compare feeds the stream whole to one terminal and in slices to
// another: a sequence cut anywhere must give the same screen, cursor and
// answers. Split and disturb resizes the screen, switches the character set
// and presses keys between slices.
//
// After every slice: the cursor is on the grid; answers to the host are 7-bit
// and within their limit; the list of changes is within its limit and on the
// grid; the scrollback is within its capacity. Often, and at the end: every
// cell holds a printable character (never a control code) in one of the
// sixteen colours.
#include <cstdint>
#include <string>

#include "fuzz_program.h"
#include "term/ansi_emulator.h"
#include "term/scrollback.h"

namespace {

using namespace kestrel;

constexpr std::uint8_t kKnownAttrs = kCellBold | kCellUnderline | kCellBlink | kCellReverse | kCellWide | kCellWideTail;

bool Printable(char32_t ch) {
  return ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0) && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

std::string Where(int row, int column) { return "row " + std::to_string(row) + " column " + std::to_string(column); }

void CheckScreen(AnsiEmulator& e, const Scrollback& store, bool cells) {
  const int rows = e.Rows();
  KESTREL_FUZZ_CHECK(rows >= 1 && rows <= AnsiEmulator::kMaxRows, std::to_string(rows));
  const CursorState cursor = e.Cursor();
  KESTREL_FUZZ_CHECK(
      cursor.row >= 0 && cursor.row < rows && cursor.column >= 0 && cursor.column < AnsiEmulator::kColumns,
      Where(cursor.row, cursor.column));
  for (int r = 0; cells && r < rows; ++r) {
    for (int c = 0; c < AnsiEmulator::kColumns; ++c) {
      const ScreenCell cell = e.At(r, c);
      KESTREL_FUZZ_CHECK(Printable(cell.ch), Where(r, c) + " holds U+" + std::to_string(cell.ch));
      KESTREL_FUZZ_CHECK(cell.fg < 16 && cell.bg < 16 && (cell.attrs & ~kKnownAttrs) == 0, Where(r, c));
    }
  }
  for (const ScreenChange& change : e.TakeChanges()) {
    const bool onGrid = change.top >= 0 && change.top < change.bottom && change.bottom <= rows && change.left >= 0 &&
                        change.left < change.right && change.right <= AnsiEmulator::kColumns;
    KESTREL_FUZZ_CHECK(onGrid, "change rows " + std::to_string(change.top) + "-" + std::to_string(change.bottom) +
                                   " columns " + std::to_string(change.left) + "-" + std::to_string(change.right) +
                                   " on " + std::to_string(rows) + " rows");
    if (change.kind == ScreenChange::Kind::kScroll) {
      const int height = change.bottom - change.top;
      KESTREL_FUZZ_CHECK(change.by != 0 && change.by < height && -change.by < height, std::to_string(change.by));
    }
  }
  KESTREL_FUZZ_CHECK(store.Size() <= store.Capacity(), std::to_string(store.Size()));
}

std::string TakeCheckedAnswers(AnsiEmulator& e) {
  std::string answers = e.TakeAnswers();
  KESTREL_FUZZ_CHECK(answers.size() <= AnsiEmulator::kAnswerLimit, std::to_string(answers.size()));
  for (char ch : answers) KESTREL_FUZZ_CHECK(static_cast<unsigned char>(ch) < 0x80, "an 8-bit answer");
  return answers;
}

// Slice lengths and disturbances: a small generator seeded by the input.
struct Dice {
  std::uint32_t state;
  std::uint32_t Next(std::uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % range;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const CharacterSet set = (data[0] & 1) ? CharacterSet::kUtf8 : CharacterSet::kCp437;
  const bool compare = (data[0] & 2) == 0;
  const bool byteByByte = (data[0] & 4) != 0;
  const int rows = 1 + data[1] % 60;
  Dice dice{static_cast<std::uint32_t>(data[0] << 8 | data[1])};
  const std::uint8_t* stream = data + 2;
  const std::size_t length = size - 2;

  Scrollback store(40);
  AnsiEmulator sliced(rows, set, &store);
  std::string slicedAnswers;
  unsigned slices = 0;
  for (std::size_t at = 0; at < length;) {
    const std::size_t n = std::min<std::size_t>(length - at, byteByByte ? 1 : 1 + dice.Next(82));
    sliced.Feed(stream + at, n);
    at += n;
    if (!compare) {
      switch (dice.Next(16)) {
        case 0: sliced.Resize(1 + static_cast<int>(dice.Next(70))); break;
        case 1: sliced.SetCharacterSet(dice.Next(2) ? CharacterSet::kUtf8 : CharacterSet::kCp437); break;
        case 2: sliced.PressKey(static_cast<TerminalKey>(dice.Next(22)), dice.Next(2) != 0); break;
        case 3: sliced.Reset(); break;
        default: break;
      }
    }
    slicedAnswers += TakeCheckedAnswers(sliced);
    if (slicedAnswers.size() > 4 * AnsiEmulator::kAnswerLimit) slicedAnswers.erase(0, AnsiEmulator::kAnswerLimit);
    // The cells of every sixteenth slice and of the last one; the rest of the state after every slice.
    CheckScreen(sliced, store, ++slices % 16 == 0 || at == length);
  }
  if (!compare) return 0;

  Scrollback wholeStore(40);
  AnsiEmulator whole(rows, set, &wholeStore);
  whole.Feed(stream, length);
  const std::string wholeAnswers = TakeCheckedAnswers(whole);
  CheckScreen(whole, wholeStore, true);
  KESTREL_FUZZ_CHECK(whole.Cursor() == sliced.Cursor(), "the cursor differs when the stream is split");
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < AnsiEmulator::kColumns; ++c)
      KESTREL_FUZZ_CHECK(whole.At(r, c) == sliced.At(r, c), "split stream: " + Where(r, c) + " differs");
  // Answers dropped at the limit depend on when they were taken; below it they are the same.
  if (slicedAnswers.size() < AnsiEmulator::kAnswerLimit / 2 && wholeAnswers.size() < AnsiEmulator::kAnswerLimit / 2)
    KESTREL_FUZZ_CHECK(wholeAnswers == slicedAnswers, "the answers differ when the stream is split");
  KESTREL_FUZZ_CHECK(wholeStore.Size() == store.Size(), "the scrollback differs when the stream is split");
  return 0;
}
