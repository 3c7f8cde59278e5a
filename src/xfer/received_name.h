// The rule for names that come from the line. A sender names the files it
// sends, and a name it chooses must not decide what happens on our side: it
// never reaches outside the receiving directory, never replaces a file there,
// never takes the program's own files or a hidden one, and never carries bytes
// that a terminal or a shell would act on.
//
//   DiskNameFor("SUB\\FILE.TXT", 16)   -> "FILE.TXT"  (the last part of a path only)
//   DiskNameFor(".bashrc", 16)         -> "_bashrc"   (a leading '.' or '-' becomes '_')
//   DiskNameFor("A\x01B", 16)          -> "A_B"       (bytes below 0x20 and 0x7F become '_')
//   DiskNameFor("..", 16)              -> ""          (no name of its own)
//   NumberedName("FILE.TXT", 2, 16)    -> "FILE2.TXT" (the number before the extension)
//
// The names tried for a file, in order, are its disk name (unless that is one
// of the program's own files) and then the numbered names from 2 on; the first
// one that no file has is taken (received_file.h makes it exclusively).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

// The longest received name when the protocol sets no shorter bound: what the
// file dialogs take in their name field.
inline constexpr std::size_t kReceivedNameMaxLength = 79;

// The name a file announced as `announced` has on disk before any number is
// added: the part after the last '/', '\\' or ':' (the text ends at a NUL),
// cut to maxLength bytes without splitting a character, each byte below 0x20
// and 0x7F replaced by '_', and a leading '.' or '-' replaced by '_'. Empty
// when that part is empty, "." or "..": such a name names no file of its own.
std::string DiskNameFor(std::string_view announced, std::size_t maxLength = kReceivedNameMaxLength);

// True for the names of the program's own files (KESTREL.CFG, KESTREL.DIR),
// in any case: a file from the line never takes them, even when they are not
// there, since the program would read it at its next start.
bool IsProgramFileName(std::string_view name);

// `name` with `number` written before its extension (the part from its last
// '.', when that is not its first byte), the base cut so that the whole fits
// maxLength bytes; when the extension alone leaves no room for a base byte, it
// is cut as well. A cut never splits a character. Pre: name is a disk name
// (DiskNameFor) and maxLength leaves room for the number.
std::string NumberedName(std::string_view name, unsigned number, std::size_t maxLength = kReceivedNameMaxLength);

}  // namespace kestrel
