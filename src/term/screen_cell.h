// One character cell of the terminal's screen as the ANSI mode and the
// scrollback keep it: the character, the two colours to draw it in and the
// attributes the host asked for.
#pragma once

#include <cstdint>

namespace kestrel {

// The sixteen colours of the PC's text screen, by their SGR numbers: 0 to 7 as
// SGR 30-37 and 40-47 name them, 8 to 15 their bright forms.
enum TextColour : std::uint8_t {
  kBlack = 0,
  kRed = 1,
  kGreen = 2,
  kBrown = 3,  // dark yellow
  kBlue = 4,
  kMagenta = 5,
  kCyan = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kBrightWhite = 15,
};
inline constexpr std::uint8_t kBrightBit = 8;

// What the host asked for; the colours of a cell already show their effect
// (bold brightens the foreground, blink the background, reverse swaps them).
enum CellAttribute : std::uint8_t {
  kCellBold = 1,
  kCellUnderline = 2,
  kCellBlink = 4,
  kCellReverse = 8,
  kCellWide = 16,      // a character two cells wide; the cell after it is its tail
  kCellWideTail = 32,  // the second half of a wide character: draw nothing
};

struct ScreenCell {
  char32_t ch = U' ';
  std::uint8_t fg = kLightGrey;
  std::uint8_t bg = kBlack;
  std::uint8_t attrs = 0;
  bool operator==(const ScreenCell&) const = default;
};

}  // namespace kestrel
