#include "xfer/file_dialog_chars.h"

#include <cstring>

#include "platform/sys/api.h"

namespace kestrel {

using platform::AnsiNext;
using platform::AnsiPrev;

char* FindChar(const char* text, char ch) {
  for (const char* p = text; *p != '\0'; p = AnsiNext(p)) {
    if (*p == ch) return const_cast<char*>(p);
  }
  return nullptr;
}

char* FindLastChar(const char* text, char ch) {
  const char* p = text + std::strlen(text);
  while (p > text) {
    p = AnsiPrev(text, p);
    if (*p == ch) return const_cast<char*>(p);
  }
  return nullptr;
}

char* LastChar(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length == 0) return nullptr;
  return AnsiPrev(text, text + length);
}

}  // namespace kestrel
