// The program's clock: milliseconds since start, taken from the MS-DOS time of
// day (so it moves in steps of 10 ms), with a busy wait, deadlines and a timed
// read of one byte from the port. None of these handle messages.
#pragma once

#include <cstdint>

namespace kestrel {

// Milliseconds since the clock's origin, taken before the program's entry.
std::int32_t ElapsedMs();

// Waits ms milliseconds by reading the clock; the processor is not given to
// other work of the program and no message is handled.
void DelayMs(std::uint16_t ms);

std::int32_t DeadlineAfter(std::uint16_t ms);
// 1 once ElapsedMs has reached the deadline (signed comparison), else 0.
std::int16_t DeadlinePassed(std::int32_t deadline);

// The next byte from the port as 0 to 255, or -1 when none came within ms. The
// read is tried before the deadline is tested, so 0 ms makes exactly one try.
std::int16_t ReadByteTimed(std::uint16_t ms);
// The same on another open port than PortId.
std::int16_t ReadByteTimed(std::int16_t port, std::uint16_t ms);

// Takes the clock's origin anew (tests that switch to simulated time).
void ResetClockOrigin();

}  // namespace kestrel
