// Fixed-size NUL-terminated text fields of the settings and directory records.
// A field always keeps its terminator in memory: text is cut to fit, and a field
// read from a file without one is cut at its last byte.
#pragma once

#include <cstddef>
#include <cstring>

namespace kestrel {

// Copies text into field, cut to N - 1 bytes, always terminated.
template <std::size_t N>
void SetTextField(char (&field)[N], const char* text) {
  const std::size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
  std::memset(field + n, 0, N - n);
}

// Fills field from an N-byte image; the last byte is always the terminator.
template <std::size_t N>
void ReadTextField(char (&field)[N], const unsigned char* image) {
  std::memcpy(field, image, N);
  field[N - 1] = '\0';
}

// Writes field into an N-byte image exactly as it is held.
template <std::size_t N>
void WriteTextField(unsigned char* image, const char (&field)[N]) {
  std::memcpy(image, field, N);
}

}  // namespace kestrel
