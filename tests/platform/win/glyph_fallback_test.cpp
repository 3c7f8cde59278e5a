#include "platform/win/glyph_fallback.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/cp437.h"

namespace {

using platform::win::FallbackFor;

// Under the C locale every glyph the line can bring must still be seen: each
// visible code page 437 glyph outside ASCII has a visible ASCII stand-in of
// its own (not the '?' of characters nobody thought of).
TEST(GlyphFallback, EveryVisibleCodePage437GlyphHasAnAsciiStandIn) {
  for (int b = 0; b < 256; ++b) {
    const char32_t glyph = platform::Cp437Glyph(static_cast<std::uint8_t>(b));
    if (glyph >= 0x20 && glyph < 0x7F) continue;
    const char ascii = FallbackFor(glyph).ascii;
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_GE(ascii, 0x20);
    EXPECT_LT(ascii, 0x7F);
    if (glyph == U'\u00A0') {
      EXPECT_EQ(ascii, ' ');  // the no-break space is a blank
    } else if (glyph == U'¿') {
      EXPECT_EQ(ascii, '?');
    } else {
      EXPECT_NE(ascii, ' ');
      EXPECT_NE(ascii, '?') << "no stand-in chosen for U+" << std::hex << static_cast<unsigned>(glyph);
    }
  }
}

// The box-drawing block of code page 437 (0xB3 to 0xDA) and the window
// system's frames take the terminal's line-drawing set, single lines for
// double ones, so that frames join up.
TEST(GlyphFallback, LinesTakeTheLineDrawingSetWithTheRightShape) {
  struct Case {
    char32_t ch;
    char lineDrawing;
    char ascii;
  };
  const Case cases[] = {
      {U'─', 'q', '-'}, {U'│', 'x', '|'}, {U'┌', 'l', '+'}, {U'┐', 'k', '+'}, {U'└', 'm', '+'}, {U'┘', 'j', '+'},
      {U'├', 't', '+'}, {U'┤', 'u', '+'}, {U'┬', 'w', '+'}, {U'┴', 'v', '+'}, {U'┼', 'n', '+'}, {U'═', 'q', '='},
      {U'║', 'x', '|'}, {U'╔', 'l', '+'}, {U'╝', 'j', '+'}, {U'╪', 'n', '+'}, {U'░', 'h', '#'}, {U'█', '0', '#'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(c.ch)));
    EXPECT_EQ(FallbackFor(c.ch).lineDrawing, c.lineDrawing);
    EXPECT_EQ(FallbackFor(c.ch).ascii, c.ascii);
  }
  for (int b = 0xB3; b <= 0xDA; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_NE(FallbackFor(platform::Cp437Glyph(static_cast<std::uint8_t>(b))).lineDrawing, 0);
  }
}

TEST(GlyphFallback, LettersLoseTheirAccentsAndTheUnknownShowsAQuestionMark) {
  EXPECT_EQ(FallbackFor(U'é').ascii, 'e');
  EXPECT_EQ(FallbackFor(U'Ñ').ascii, 'N');
  EXPECT_EQ(FallbackFor(U'—').ascii, '-');  // the notes' dashes
  EXPECT_EQ(FallbackFor(U'√').lineDrawing, 0);
  EXPECT_EQ(FallbackFor(U'字').ascii, '?');
}

}  // namespace
