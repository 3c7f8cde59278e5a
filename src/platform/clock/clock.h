// The time of day as MS-DOS keeps it, and the seam through which tests replace
// it with simulated time.
#pragma once

#include <cstdint>

namespace platform {

// Seconds counted from the epoch and milliseconds in steps of 10. It runs on
// steadily across midnight, and setting the system clock does not make it jump.
struct DosTime {
  std::int32_t seconds;
  std::uint16_t milliseconds;
};
DosTime DosTimeOfDay();

}  // namespace platform
