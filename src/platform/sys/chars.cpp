// Character stepping over UTF-8 text. A well-formed character is stepped over
// whole; any byte that does not begin one (a stray continuation byte, a lead
// byte without its continuations, an overlong or surrogate form) is a
// character of its own, so stepping always moves and never reads past the NUL.
#include <cstring>

#include "platform/sys/api.h"

namespace platform {

namespace {

// The length of the well-formed character at `p`, or 1 when none begins there.
// Pre: p points into a NUL-terminated text and *p is not NUL.
std::size_t CharLength(const unsigned char* p) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char low = 0x80;  // the range allowed for the second byte
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (p[1] < low || p[1] > high) return 1;
  // The NUL is no continuation byte, so these tests stop at the end of the text.
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 1;
  }
  return length;
}

}  // namespace

char* AnsiNext(const char* current) {
  if (*current == '\0') return const_cast<char*>(current);
  return const_cast<char*>(current + CharLength(reinterpret_cast<const unsigned char*>(current)));
}

char* AnsiPrev(const char* start, const char* current) {
  if (current <= start) return const_cast<char*>(start);
  // A lead byte is never a continuation byte, so the character that ends at
  // `current` when read forward from `start` is the one found here: the
  // longest well-formed character ending exactly at `current`, or else the
  // single byte before it.
  for (std::size_t back = 4; back >= 2; --back) {
    if (static_cast<std::size_t>(current - start) < back) continue;
    const char* candidate = current - back;
    if (CharLength(reinterpret_cast<const unsigned char*>(candidate)) == back) {
      return const_cast<char*>(candidate);
    }
  }
  return const_cast<char*>(current - 1);
}

// File names and dialog text share one character set here, so a name read
// from the file system opens the same file after this copy.
void OemToAnsi(const char* oem, char* ansi) {
  if (oem == ansi) return;
  std::memmove(ansi, oem, std::strlen(oem) + 1);
}

}  // namespace platform
