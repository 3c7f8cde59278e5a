// The program's clock: milliseconds since start, taken from the MS-DOS time of
// day (so it moves in steps of 10 ms), with a delay, deadlines, a wait until a
// deadline and a timed read of one byte from the port. Every wait here sleeps
// in the platform's one wait (platform/clock/idle_until.h) until its deadline
// or until news comes; none of them handle messages.
#pragma once

#include <cstdint>

namespace kestrel {

// Milliseconds since the clock's origin, taken before the program's entry.
std::int32_t ElapsedMs();

// Waits ms milliseconds; no message is handled meanwhile.
void DelayMs(std::uint16_t ms);

std::int32_t DeadlineAfter(std::uint16_t ms);
// 1 once ElapsedMs has reached the deadline (signed comparison), else 0.
std::int16_t DeadlinePassed(std::int32_t deadline);
// The milliseconds left until the deadline: 0 once it has passed, and at most
// 65535 (the longest timed read).
std::uint16_t MsUntil(std::int32_t deadline);

// Sleeps until ElapsedMs reaches the deadline, or until news comes (a byte on
// the port, a key, a signal, a look a part of the platform asked for),
// whichever is first; returns at once when the deadline has passed. It may
// return early, so a caller looks again at what it waits for. Bytes that came
// are left in the port's queue.
void WaitUntil(std::int32_t deadline);

// Sleeps until news comes, however long that takes: the main loop with
// nothing to do. Nothing wakes it otherwise.
void WaitForNews();

// The next byte from the port as 0 to 255, or -1 when none came within ms. The
// read is tried before the deadline is tested, so 0 ms makes exactly one try
// and never waits.
std::int16_t ReadByteTimed(std::uint16_t ms);
// The same on another open port than PortId.
std::int16_t ReadByteTimed(std::int16_t port, std::uint16_t ms);

// Takes the clock's origin anew (tests that switch to simulated time).
void ResetClockOrigin();

}  // namespace kestrel
