// The pieces of the menu bar's line status that the driver works out: the rate
// and format as applied ("9600 8N1"), and the carrier with its time online.
#pragma once

#include <cstdint>
#include <string>

#include "platform/comm/device_line_settings.h"

namespace platform {

// "9600 8N1", "115200 7E2": the applied rate, data bits, parity letter and
// stop bits. Flow control is left out: the status line is short.
std::string RateAndFormat(const DeviceLineSettings& applied);

// The carrier as the status line tells it. The time online counts from the
// first reading that found the carrier up after one that found it down.
class CarrierWatch {
 public:
  // A reading of the carrier-detect line taken at nowMicros.
  void Observe(bool carrier, std::int64_t nowMicros);
  bool Carrier() const { return carrier_; }
  // "online 00:12:34" (hours go past 99 if they must), or "offline".
  std::string Text(std::int64_t nowMicros) const;
  // When Text next changes by itself: the next whole second online; never
  // (kNoStatusDue) while offline.
  std::int64_t DueMicros(std::int64_t nowMicros) const;

 private:
  bool carrier_ = false;
  std::int64_t since_ = 0;
};

}  // namespace platform
