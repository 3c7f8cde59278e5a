// Settings that KESTREL.CFG's 1470-byte record has no field for: the terminal's
// mode and character set, ZMODEM's auto-start and resume, and whatever later
// ones join them. They live in a
// block of their own after the record, which a reader of the record alone
// never reads (it reads 1470 bytes and stops), so a file holding the block is
// still the record a reader of that layout expects.
//
// The block: the tag "KXT" and a format byte 1, a 16-bit little-endian length,
// then that many bytes of fields, each at a fixed offset:
//   0  terminal mode     0 Dumb, 1 ANSI
//   1  character set     0 code page 437, 1 UTF-8
//   2  ZMODEM auto-start 0 off, 1 on (the default)
//   3  ZMODEM resume     0 off (the default), 1 on
// New fields go after the last; the length says how many a file holds. A
// reader takes each field the length covers and gives the rest their default,
// so an older file gets the defaults for what is newer, and bytes beyond the
// fields a reader knows are passed over. A field holding a value the reader
// does not know keeps its default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/zmodem_settings.h"

namespace kestrel {

enum class TerminalMode : std::uint8_t {
  kDumb = 0,  // the plain teletype of 80 columns
  kAnsi = 1,  // ANSI/VT100: colours, cursor addressing, keys that send codes
};

// How the ANSI terminal reads the host's bytes other than its sequences.
enum class CharacterSet : std::uint8_t {
  kCp437 = 0,  // a BBS: every byte a glyph of the PC's code page, but for the controls
  kUtf8 = 1,   // a Linux host: UTF-8, the C0 controls as a VT100 takes them
};

struct ExtendedSettingsRecord {
  TerminalMode terminalMode = TerminalMode::kDumb;
  CharacterSet characterSet = CharacterSet::kCp437;
  ZmodemSettings zmodem{};
  bool operator==(const ExtendedSettingsRecord&) const = default;
};

// The live record, read and written directly as CommSettings is.
extern ExtendedSettingsRecord ExtendedSettings;

namespace cfgext {
inline constexpr std::uint8_t kTag[4] = {'K', 'X', 'T', 1};
inline constexpr std::size_t kHeaderSize = 6;  // the tag and the length
inline constexpr std::size_t kTerminalMode = 0;
inline constexpr std::size_t kCharacterSet = 1;
inline constexpr std::size_t kZmodemAutoStart = 2;
inline constexpr std::size_t kZmodemResume = 3;
inline constexpr std::size_t kFieldsSize = 4;  // the fields this program writes
// Bytes after the record that a reader looks at: a longer block is read only
// as far as this.
inline constexpr std::size_t kMaxBlockSize = 256;
}  // namespace cfgext

// The block for the record.
std::vector<std::uint8_t> EncodeExtendedSettings(const ExtendedSettingsRecord& settings);

// What follows the 1470 bytes of KESTREL.CFG, read into a record that starts
// with the defaults. Without a block (a file of the record alone, or bytes
// that are no block of ours) the defaults stay and the result is empty.
std::optional<ExtendedSettingsRecord> DecodeExtendedSettings(std::span<const std::uint8_t> bytes);

}  // namespace kestrel
