// The one live settings record and the image KESTREL.CFG holds of it: line
// parameters, the nine modem strings, two redial values, nine function-key
// macros and the port. Reading and writing the file is settings/settings_file.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/line_settings.h"

namespace kestrel {

inline constexpr std::size_t kTextFieldSize = 81;  // 80 characters and the terminator
inline constexpr int kMacroCount = 9;
inline constexpr int kNoConnectCount = 4;

struct CommSettingsRecord {
  LineSettings line;
  char initString[kTextFieldSize];
  char dialCommand[kTextFieldSize];
  char dialSuffix[kTextFieldSize];
  char connectString[kTextFieldSize];
  char noConnect[kNoConnectCount][kTextFieldSize];
  char hangupString[kTextFieldSize];
  std::uint16_t redialTimeout;
  std::uint16_t redialPause;
  char macros[kMacroCount][kTextFieldSize];
  std::uint8_t port;  // 1 = COM1, 2 = COM2
};

// The live record, read and written directly by every part of the program.
extern CommSettingsRecord CommSettings;

// Byte layout of KESTREL.CFG: no header, 16-bit numbers little-endian, every
// string in its full 81-byte field.
namespace cfg {
inline constexpr std::size_t kLine = 0;
inline constexpr std::size_t kInitString = 7;
inline constexpr std::size_t kDialCommand = 88;
inline constexpr std::size_t kDialSuffix = 169;
inline constexpr std::size_t kConnectString = 250;
inline constexpr std::size_t kNoConnect = 331;  // four fields in a row
inline constexpr std::size_t kHangupString = 655;
inline constexpr std::size_t kRedialTimeout = 736;
inline constexpr std::size_t kRedialPause = 738;
inline constexpr std::size_t kMacros = 740;  // nine fields in a row
inline constexpr std::size_t kPort = 1469;
inline constexpr std::size_t kFileSize = 1470;

static_assert(kInitString == kLine + kLineSettingsSize);
static_assert(kDialCommand == kInitString + kTextFieldSize);
static_assert(kDialSuffix == kDialCommand + kTextFieldSize);
static_assert(kConnectString == kDialSuffix + kTextFieldSize);
static_assert(kNoConnect == kConnectString + kTextFieldSize);
static_assert(kHangupString == kNoConnect + kNoConnectCount * kTextFieldSize);
static_assert(kRedialTimeout == kHangupString + kTextFieldSize);
static_assert(kRedialPause == kRedialTimeout + 2);
static_assert(kMacros == kRedialPause + 2);
static_assert(kPort == kMacros + kMacroCount * kTextFieldSize);
static_assert(kFileSize == kPort + 1);
}  // namespace cfg

using SettingsImage = std::array<std::uint8_t, cfg::kFileSize>;

// The record as the file holds it, and back. Decoding keeps every string field
// terminated (a field without a terminator is cut at its last byte).
SettingsImage EncodeSettings(const CommSettingsRecord& settings);
void DecodeSettings(const SettingsImage& image, CommSettingsRecord& settings);

// The values a record has before any file is read.
CommSettingsRecord DefaultSettings();

}  // namespace kestrel
