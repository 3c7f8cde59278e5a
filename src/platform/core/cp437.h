// Code page 437, the PC's OEM character set: what the terminal shows for each
// byte from the line, and which byte a typed character stands for.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// The glyph of every byte in the PC's OEM character set.
extern const std::array<char32_t, 256> kCp437Glyphs;

// The glyph shown for a byte drawn with the OEM fixed font. Control codes have
// glyphs of their own (0x01 is U+263A, 0x1B is U+2190). Inline: the screen
// looks up every character it draws.
inline char32_t Cp437Glyph(std::uint8_t byte) { return kCp437Glyphs[byte]; }

// The byte of code page 437 that stands for a typed character: control codes and
// ASCII as they are, others by their glyph in 0x80 to 0xFF; -1 when it has none.
int Cp437FromUnicode(char32_t ch);

}  // namespace platform
