// The seam between the program and time. Everything that reads the time of day
// or waits for the line goes through the current TimeSource: the real one reads
// the system's clocks and sleeps in poll(); a simulated one (simulated_clock.h)
// lets a test decide when time moves, so that minutes of line time run at once
// and the same way every time.
#pragma once

#include <cstdint>

struct pollfd;

namespace platform {

class TimeSource {
 public:
  virtual ~TimeSource() = default;

  // Microseconds since the epoch. Never goes back, whatever is done to the
  // system's calendar clock.
  virtual std::int64_t NowMicros() = 0;

  // Waits at most maxMicros (kForever: with no limit) for one of fds to become
  // ready (count may be 0), and says in each one's revents what it became. A
  // simulated source lets time pass instead, and says every descriptor is
  // ready, so that its callers look at everything. Returning early is always
  // allowed: callers look again at whatever they wait for. Returns false when
  // it is sure that nothing became ready (the real source's time-out).
  // Signals blocked outside waits (core/wait_signals.h) end the wait.
  static constexpr std::int64_t kForever = INT64_MAX;
  virtual bool Wait(pollfd* fds, int count, std::int64_t maxMicros) = 0;
};

// The source in use: the real one unless a test installed another.
TimeSource& CurrentTimeSource();

// Installs source (not owned; it must outlive its use). nullptr goes back to the
// real source.
void SetTimeSource(TimeSource* source);

}  // namespace platform
