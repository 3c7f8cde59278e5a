// Simulated time for tests. The clock does not tick by itself: time moves when
// the test advances it, and when the program waits (IdleUntil, idle_until.h),
// straight to the end of the wait or to the next scheduled event if that comes
// sooner. A scenario of minutes of line time thus runs at once, and the same
// way every time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock/time_source.h"

namespace platform::testing {

// Simulated time, counted from the moment the clock was (re)started.
using SimTime = std::chrono::microseconds;

// Something with work scheduled in simulated time (a scripted peer's deliveries).
class SimulatedEvents {
 public:
  virtual ~SimulatedEvents() = default;
  // When the next piece of work is due, or nothing.
  virtual std::optional<SimTime> NextEvent() const = 0;
  // Does all the work due at or before now. Afterwards NextEvent() is later than now.
  virtual void RunDue(SimTime now) = 0;
};

// 1 March 2024, 23:59:00 UTC: any fixed moment serves; this one is a minute
// before midnight, so that tests cross a day boundary without trying.
inline constexpr std::int64_t kSimulatedStartEpochSeconds = 1709337540;

class SimulatedClock final : public TimeSource {
 public:
  SimulatedClock() = default;
  SimulatedClock(const SimulatedClock&) = delete;
  SimulatedClock& operator=(const SimulatedClock&) = delete;

  // Back to time 0 at the given calendar moment; the count of waits is reset,
  // attached event sources stay.
  void Restart(std::int64_t startEpochSeconds = kSimulatedStartEpochSeconds);

  SimTime Now() const { return now_; }
  std::int64_t StartEpochSeconds() const { return startEpochSeconds_; }

  // Moves time forward, doing every scheduled piece of work on the way in time order.
  void Advance(SimTime by);
  void AdvanceTo(SimTime when);

  // How many times the program waited: a deterministic measure of how much
  // waking a scenario took.
  std::uint64_t Waits() const { return waits_; }

  void Attach(SimulatedEvents* events);
  void Detach(SimulatedEvents* events);

  // TimeSource
  std::int64_t NowMicros() override { return startEpochSeconds_ * 1'000'000 + now_.count(); }
  // Moves time to maxMicros from now, or to the next scheduled event if that
  // comes sooner, doing the work due on the way.
  bool Wait(pollfd* fds, int count, std::int64_t maxMicros) override;

 private:
  std::optional<SimTime> NextEvent() const;
  void RunDue();

  SimTime now_{0};
  std::int64_t startEpochSeconds_ = kSimulatedStartEpochSeconds;
  std::uint64_t waits_ = 0;
  std::vector<SimulatedEvents*> sources_;
};

// The one simulated clock of the process. It exists whether or not it is in use.
SimulatedClock& TheSimulatedClock();

// Restarts the simulated clock and makes it the time source of the platform.
SimulatedClock& UseSimulatedClock(std::int64_t startEpochSeconds = kSimulatedStartEpochSeconds);

// Goes back to real time.
void UseRealClock();

// True while the simulated clock is the time source.
bool SimulatedClockInUse();

}  // namespace platform::testing
