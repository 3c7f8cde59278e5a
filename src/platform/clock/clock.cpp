#include "platform/clock/clock.h"

#include "platform/clock/time_source.h"

namespace platform {

DosTime DosTimeOfDay() {
  const std::int64_t now = CurrentTimeSource().NowMicros();
  DosTime t{};
  t.seconds = static_cast<std::int32_t>(now / 1'000'000);
  // MS-DOS keeps hundredths of a second.
  t.milliseconds = static_cast<std::uint16_t>((now % 1'000'000) / 10'000 * 10);
  return t;
}

}  // namespace platform
