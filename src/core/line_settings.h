// The line parameters: the packed 7-byte group that begins the settings record
// and ends every dialing-directory entry, copied between them as one block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel {

struct LineSettings {
  std::uint16_t baud;     // bits per second, or a stored form of a faster rate (below)
  std::uint8_t dataBits;  // 4 to 8
  std::uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t echo;      // local echo of typed characters: 1 on, 0 off
  std::uint8_t stopBits;  // 0 one; any other value two
  std::uint8_t xonXoff;   // 1 on, 0 off

  bool operator==(const LineSettings&) const = default;
};

inline constexpr std::size_t kLineSettingsSize = 7;
using LineSettingsImage = std::array<std::uint8_t, kLineSettingsSize>;

// Rates up to 57600 are stored as themselves. The faster ones do not fit the
// 16-bit field and are stored as the rate divided by ten. That value's MODE
// baud field (the value in hundreds: 115 and 230) names no rate, so a reader
// that knows only the slower rates refuses it and keeps the port at its last
// good rate instead of running it at a wrong one; 1152 (115200 in hundreds)
// would have read as 11, that is 110 baud.
inline constexpr std::uint16_t kStored115200 = 11520;
inline constexpr std::uint16_t kStored230400 = 23040;

// The rate in bits per second that a stored baud field stands for.
std::uint32_t BaudRate(std::uint16_t stored);
// The stored field for a rate, or 0 for a rate the field cannot hold.
std::uint16_t StoredBaud(std::uint32_t rate);

// The group as it is stored: baud little-endian, then the five bytes in order.
LineSettingsImage EncodeLineSettings(const LineSettings& line);
LineSettings DecodeLineSettings(const std::uint8_t* image);

}  // namespace kestrel
