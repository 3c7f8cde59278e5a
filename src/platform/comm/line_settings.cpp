#include "platform/comm/line_settings.h"

namespace platform {

std::string DescribeLine(const LineSettings& s) {
  static constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
  std::string text = std::to_string(s.baud) + " " + std::to_string(s.dataBits);
  text += kParityLetters[static_cast<int>(s.parity)];
  switch (s.stopBits) {
    case StopBits::One: text += "1"; break;
    case StopBits::OneAndHalf: text += "1.5"; break;
    case StopBits::Two: text += "2"; break;
  }
  if (s.outX || s.inX) text += " Xon/Xoff";
  return text;
}

}  // namespace platform
