#include "core/line_settings.h"

namespace kestrel {

namespace {

struct WideRate {
  std::uint16_t stored;
  std::uint32_t rate;
};
constexpr WideRate kWideRates[] = {{kStored115200, 115200}, {kStored230400, 230400}};

}  // namespace

std::uint32_t BaudRate(std::uint16_t stored) {
  for (const WideRate& w : kWideRates)
    if (w.stored == stored) return w.rate;
  return stored;
}

std::uint16_t StoredBaud(std::uint32_t rate) {
  for (const WideRate& w : kWideRates)
    if (w.rate == rate) return w.stored;
  // A slower rate is itself, unless it is one of the stored forms.
  if (rate > 0xFFFF || BaudRate(static_cast<std::uint16_t>(rate)) != rate) return 0;
  return static_cast<std::uint16_t>(rate);
}

LineSettingsImage EncodeLineSettings(const LineSettings& line) {
  return {static_cast<std::uint8_t>(line.baud & 0xFF),
          static_cast<std::uint8_t>(line.baud >> 8),
          line.dataBits,
          line.parity,
          line.echo,
          line.stopBits,
          line.xonXoff};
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
