// What the screen shows for a character its terminal cannot display: under the
// C locale (or any codeset without the character) the frames, marks and the
// line's code page 437 glyphs are drawn with the terminal's line-drawing set
// where it has the shape, else with the nearest ASCII character. A blank is
// never the answer for a visible glyph, so that no frame or mark vanishes.
#pragma once

namespace platform::win {

struct GlyphFallback {
  // The letter of the VT100 line-drawing set with this shape ('q' for a
  // horizontal line, as terminfo's acsc names it), or 0 when it has none.
  char lineDrawing = 0;
  // Printable ASCII; used where the terminal has no line-drawing set, and for
  // every character without a line-drawing shape.
  char ascii = '?';
};

// Pre: ch is not printable ASCII (those are shown as they are).
GlyphFallback FallbackFor(char32_t ch);

}  // namespace platform::win
