// The line parameters: the packed 7-byte group that begins the settings record
// and ends every dialing-directory entry, copied between them as one block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel {

struct LineSettings {
  std::uint16_t baud;      // bits per second
  std::uint8_t dataBits;   // 4 to 8
  std::uint8_t parity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t echo;       // local echo of typed characters: 1 on, 0 off
  std::uint8_t stopBits;   // 0 one; any other value two
  std::uint8_t xonXoff;    // 1 on, 0 off

  bool operator==(const LineSettings&) const = default;
};

inline constexpr std::size_t kLineSettingsSize = 7;
using LineSettingsImage = std::array<std::uint8_t, kLineSettingsSize>;

// The group as it is stored: baud little-endian, then the five bytes in order.
LineSettingsImage EncodeLineSettings(const LineSettings& line);
LineSettings DecodeLineSettings(const std::uint8_t* image);

}  // namespace kestrel
