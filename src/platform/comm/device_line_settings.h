// The settings of a serial line as the driver asks a device for them and as the
// device reports having applied them. The driver builds them from a DCB; the
// program's own record of the line is kestrel::LineSettings, the stored group.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

struct DeviceLineSettings {
  unsigned baud = 9600;
  int dataBits = 8;  // 4 to 8 asked; a device may apply fewer choices
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  bool outX = false;  // stop sending while the other end has sent Xoff
  bool inX = false;   // send Xoff/Xon as the input fills and empties
  char xonChar = 0x11;
  char xoffChar = 0x13;

  friend bool operator==(const DeviceLineSettings&, const DeviceLineSettings&) = default;
};

// The rates the driver offers. A device may lack the fastest (230400); it then
// refuses them when they are applied.
inline constexpr unsigned kStandardBauds[] = {110,  150,   300,   600,   1200,   2400,  4800,
                                              9600, 19200, 38400, 57600, 115200, 230400};

constexpr bool IsStandardBaud(unsigned baud) {
  for (unsigned b : kStandardBauds) {
    if (b == baud) return true;
  }
  return false;
}

// "9600 8N1", "1200 7E2 Xon/Xoff": for notes and test messages.
std::string DescribeLine(const DeviceLineSettings& settings);

}  // namespace platform
