#include "core/line_settings.h"

namespace kestrel {

LineSettingsImage EncodeLineSettings(const LineSettings& line) {
  return {static_cast<std::uint8_t>(line.baud & 0xFF), static_cast<std::uint8_t>(line.baud >> 8),
          line.dataBits, line.parity, line.echo, line.stopBits, line.xonXoff};
}

LineSettings DecodeLineSettings(const std::uint8_t* image) {
  LineSettings line{};
  line.baud = static_cast<std::uint16_t>(image[0] | (image[1] << 8));
  line.dataBits = image[2];
  line.parity = image[3];
  line.echo = image[4];
  line.stopBits = image[5];
  line.xonXoff = image[6];
  return line;
}

}  // namespace kestrel
