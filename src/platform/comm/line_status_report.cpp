#include "platform/comm/line_status_report.h"

#include <cstdio>

#include "platform/comm/parity.h"
#include "platform/core/line_status.h"

namespace platform {

std::string RateAndFormat(const DeviceLineSettings& applied) {
  std::string text = std::to_string(applied.baud) + " " + std::to_string(applied.dataBits);
  text += ParityLetter(static_cast<std::uint8_t>(applied.parity));
  switch (applied.stopBits) {
    case StopBits::One: text += "1"; break;
    case StopBits::OneAndHalf: text += "1.5"; break;
    case StopBits::Two: text += "2"; break;
  }
  return text;
}

void CarrierWatch::Observe(bool carrier, std::int64_t nowMicros) {
  if (carrier && !carrier_) since_ = nowMicros;
  carrier_ = carrier;
}

std::string CarrierWatch::Text(std::int64_t nowMicros) const {
  if (!carrier_) return "offline";
  // A clock set back (never with the steady clock) shows 0 rather than less.
  const std::int64_t seconds = nowMicros > since_ ? (nowMicros - since_) / 1'000'000 : 0;
  char text[40];
  std::snprintf(text, sizeof text, "online %02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::int64_t CarrierWatch::DueMicros(std::int64_t nowMicros) const {
  if (!carrier_) return kNoStatusDue;
  if (nowMicros < since_) return since_ + 1'000'000;
  return nowMicros + 1'000'000 - (nowMicros - since_) % 1'000'000;
}

}  // namespace platform
