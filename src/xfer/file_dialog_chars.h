// Character searches for the file dialogs. Names are UTF-8 here, so these step
// over whole characters with AnsiNext and AnsiPrev: a byte inside a multi-byte
// character is never taken for the character searched for, and a text is never
// cut in the middle of a character.
#pragma once

namespace kestrel {

// The first occurrence of ch in text, or null.
char* FindChar(const char* text, char ch);

// The last occurrence of ch in text, or null; searches backwards from the end.
char* FindLastChar(const char* text, char ch);

// The last character of text (its first byte), or null for an empty text.
char* LastChar(const char* text);

}  // namespace kestrel
