#include "platform/comm/device_line_settings.h"

#include "platform/comm/api.h"
#include "platform/comm/parity.h"

namespace platform {

// The driver turns a DCB's parity code into the enum by value.
static_assert(static_cast<BYTE>(Parity::None) == NOPARITY && static_cast<BYTE>(Parity::Odd) == ODDPARITY &&
              static_cast<BYTE>(Parity::Even) == EVENPARITY && static_cast<BYTE>(Parity::Mark) == MARKPARITY &&
              static_cast<BYTE>(Parity::Space) == SPACEPARITY);

std::string DescribeLine(const DeviceLineSettings& s) {
  std::string text = std::to_string(s.baud) + " " + std::to_string(s.dataBits);
  text += ParityLetter(static_cast<std::uint8_t>(s.parity));
  switch (s.stopBits) {
    case StopBits::One: text += "1"; break;
    case StopBits::OneAndHalf: text += "1.5"; break;
    case StopBits::Two: text += "2"; break;
  }
  if (s.outX || s.inX) text += " Xon/Xoff";
  return text;
}

}  // namespace platform
