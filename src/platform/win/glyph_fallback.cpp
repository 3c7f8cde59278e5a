#include "platform/win/glyph_fallback.h"

#include <array>

namespace platform::win {
namespace {

struct Entry {
  char32_t ch;
  char lineDrawing;
  char ascii;
};

// Every glyph the window system draws and every glyph of code page 437. The
// VT100 set has single lines only: double and mixed lines take the single
// shape. Letters lose their accents, and symbols take the ASCII character
// that looks most like them.
constexpr std::array kFallbacks = std::to_array<Entry>({
    // Lines: horizontal, vertical, corners, tees and crosses.
    {U'─', 'q', '-'}, {U'═', 'q', '='}, {U'│', 'x', '|'}, {U'║', 'x', '|'},
    {U'┌', 'l', '+'}, {U'╔', 'l', '+'}, {U'╒', 'l', '+'}, {U'╓', 'l', '+'},
    {U'┐', 'k', '+'}, {U'╗', 'k', '+'}, {U'╕', 'k', '+'}, {U'╖', 'k', '+'},
    {U'└', 'm', '+'}, {U'╚', 'm', '+'}, {U'╘', 'm', '+'}, {U'╙', 'm', '+'},
    {U'┘', 'j', '+'}, {U'╝', 'j', '+'}, {U'╛', 'j', '+'}, {U'╜', 'j', '+'},
    {U'├', 't', '+'}, {U'╠', 't', '+'}, {U'╞', 't', '+'}, {U'╟', 't', '+'},
    {U'┤', 'u', '+'}, {U'╣', 'u', '+'}, {U'╡', 'u', '+'}, {U'╢', 'u', '+'},
    {U'┴', 'v', '+'}, {U'╩', 'v', '+'}, {U'╧', 'v', '+'}, {U'╨', 'v', '+'},
    {U'┬', 'w', '+'}, {U'╦', 'w', '+'}, {U'╤', 'w', '+'}, {U'╥', 'w', '+'},
    {U'┼', 'n', '+'}, {U'╬', 'n', '+'}, {U'╪', 'n', '+'}, {U'╫', 'n', '+'},
    // Shades and blocks.
    {U'░', 'h', '#'}, {U'▒', 'a', '#'}, {U'▓', 'a', '#'}, {U'█', '0', '#'},
    {U'▄', '0', '_'}, {U'▀', '0', '"'}, {U'▌', '0', '#'}, {U'▐', '0', '#'},
    {U'■', '0', '#'}, {U'▬', 0, '-'},
    // Arrows and triangles (list box scroll bars, code page 437 0x10 to 0x1F).
    {U'↑', '-', '^'}, {U'↓', '.', 'v'}, {U'→', '+', '>'}, {U'←', ',', '<'},
    {U'▲', 0, '^'}, {U'▼', 0, 'v'}, {U'►', 0, '>'}, {U'◄', 0, '<'},
    {U'↕', 0, '|'}, {U'↨', 0, '|'}, {U'↔', 0, '-'}, {U'∟', 'm', 'L'},
    // Marks of radio buttons and check boxes.
    {U'●', 0, '*'}, {U'○', 0, 'o'}, {U'☒', 0, 'X'}, {U'☐', 0, '_'},
    // The other glyphs of code page 437 0x01 to 0x1F, and 0x7F.
    {U'☺', 0, 'o'}, {U'☻', 0, 'o'}, {U'♥', 0, 'v'}, {U'♦', '`', '+'},
    {U'♣', 0, '+'}, {U'♠', 0, '^'}, {U'•', '~', '*'}, {U'◘', 0, '#'},
    {U'◙', 0, 'O'}, {U'♂', 0, 'o'}, {U'♀', 0, 'o'}, {U'♪', 0, 'd'},
    {U'♫', 0, 'd'}, {U'☼', 0, '*'}, {U'‼', 0, '!'}, {U'¶', 0, 'P'},
    {U'§', 0, 'S'}, {U'⌂', 0, '^'},
    // Code page 437 0x80 to 0xA8: accented letters and currency.
    {U'Ç', 0, 'C'}, {U'ü', 0, 'u'}, {U'é', 0, 'e'}, {U'â', 0, 'a'},
    {U'ä', 0, 'a'}, {U'à', 0, 'a'}, {U'å', 0, 'a'}, {U'ç', 0, 'c'},
    {U'ê', 0, 'e'}, {U'ë', 0, 'e'}, {U'è', 0, 'e'}, {U'ï', 0, 'i'},
    {U'î', 0, 'i'}, {U'ì', 0, 'i'}, {U'Ä', 0, 'A'}, {U'Å', 0, 'A'},
    {U'É', 0, 'E'}, {U'æ', 0, 'a'}, {U'Æ', 0, 'A'}, {U'ô', 0, 'o'},
    {U'ö', 0, 'o'}, {U'ò', 0, 'o'}, {U'û', 0, 'u'}, {U'ù', 0, 'u'},
    {U'ÿ', 0, 'y'}, {U'Ö', 0, 'O'}, {U'Ü', 0, 'U'}, {U'¢', 0, 'c'},
    {U'£', '}', 'L'}, {U'¥', 0, 'Y'}, {U'₧', 0, 'P'}, {U'ƒ', 0, 'f'},
    {U'á', 0, 'a'}, {U'í', 0, 'i'}, {U'ó', 0, 'o'}, {U'ú', 0, 'u'},
    {U'ñ', 0, 'n'}, {U'Ñ', 0, 'N'}, {U'ª', 0, 'a'}, {U'º', 0, 'o'},
    {U'¿', 0, '?'},
    // 0xA9 to 0xAF: signs and quotes.
    {U'⌐', 0, '-'}, {U'¬', 0, '-'}, {U'½', 0, '%'}, {U'¼', 0, '%'},
    {U'¡', 0, '!'}, {U'«', 0, '<'}, {U'»', 0, '>'},
    // 0xE0 to 0xFF: Greek letters and mathematics.
    {U'α', 0, 'a'}, {U'ß', 0, 'B'}, {U'Γ', 0, 'r'}, {U'π', '{', 'n'},
    {U'Σ', 0, 'E'}, {U'σ', 0, 'o'}, {U'µ', 0, 'u'}, {U'τ', 0, 't'},
    {U'Φ', 0, 'O'}, {U'Θ', 0, 'O'}, {U'Ω', 0, 'O'}, {U'δ', 0, 'd'},
    {U'∞', 0, '8'}, {U'φ', 0, 'o'}, {U'ε', 0, 'e'}, {U'∩', 0, 'n'},
    {U'≡', 0, '='}, {U'±', 'g', '+'}, {U'≥', 'z', '>'}, {U'≤', 'y', '<'},
    {U'⌠', 0, '('}, {U'⌡', 0, ')'}, {U'÷', 0, '/'}, {U'≈', 0, '~'},
    {U'°', 'f', 'o'}, {U'∙', '~', '.'}, {U'·', '~', '.'}, {U'√', 0, 'v'},
    {U'ⁿ', 0, 'n'}, {U'²', 0, '2'}, {U'\u00A0', 0, ' '},
    // Punctuation of the program's own texts.
    {U'—', 0, '-'}, {U'–', 0, '-'}, {U'…', 0, '.'}, {U'‘', 0, '\''},
    {U'’', 0, '\''}, {U'“', 0, '"'}, {U'”', 0, '"'}, {U'▸', 0, '>'},
    {U'≠', '|', '#'},
});

}  // namespace

GlyphFallback FallbackFor(char32_t ch) {
  for (const Entry& e : kFallbacks)
    if (e.ch == ch) return GlyphFallback{e.lineDrawing, e.ascii};
  // A control code is never written to the terminal as it is.
  if (ch < 0x20 || ch == 0x7F) return GlyphFallback{0, ' '};
  return GlyphFallback{};
}

}  // namespace platform::win
