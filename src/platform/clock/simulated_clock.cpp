#include "platform/clock/simulated_clock.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <span>

namespace platform::testing {

void SimulatedClock::Restart(std::int64_t startEpochSeconds) {
  now_ = SimTime{0};
  startEpochSeconds_ = startEpochSeconds;
  waits_ = 0;
}

void SimulatedClock::Attach(SimulatedEvents* events) {
  if (std::find(sources_.begin(), sources_.end(), events) == sources_.end()) sources_.push_back(events);
}

void SimulatedClock::Detach(SimulatedEvents* events) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), events), sources_.end());
}

std::optional<SimTime> SimulatedClock::NextEvent() const {
  std::optional<SimTime> next;
  for (const SimulatedEvents* source : sources_) {
    const std::optional<SimTime> t = source->NextEvent();
    if (t && (!next || *t < *next)) next = t;
  }
  return next;
}

void SimulatedClock::RunDue() {
  // A source may attach or detach others while it works, so the sources are
  // those attached when the round began and still attached when their turn
  // comes. Every wait runs a round: the list is copied to the stack, not the
  // heap, when it is as short as it almost always is.
  constexpr std::size_t kOnStack = 8;
  std::array<SimulatedEvents*, kOnStack> onStack{};
  std::vector<SimulatedEvents*> onHeap;
  std::span<SimulatedEvents* const> sources;
  if (sources_.size() <= kOnStack) {
    std::copy(sources_.begin(), sources_.end(), onStack.begin());
    sources = std::span<SimulatedEvents* const>(onStack.data(), sources_.size());
  } else {
    onHeap = sources_;
    sources = onHeap;
  }
  for (SimulatedEvents* source : sources) {
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) source->RunDue(now_);
  }
}

void SimulatedClock::Advance(SimTime by) { AdvanceTo(now_ + std::max(by, SimTime{0})); }

void SimulatedClock::AdvanceTo(SimTime when) {
  for (;;) {
    const std::optional<SimTime> next = NextEvent();
    if (!next || *next > when) break;
    now_ = std::max(now_, *next);
    RunDue();
  }
  now_ = std::max(now_, when);
  RunDue();
}

bool SimulatedClock::Wait(pollfd* fds, int count, std::int64_t maxMicros) {
  ++waits_;
  // Nothing here can tell what a descriptor became: each counts as ready.
  for (int i = 0; i < count; ++i) fds[i].revents = fds[i].events;
  const std::optional<SimTime> next = NextEvent();
  if (maxMicros == kForever) {
    // Only what is scheduled can end a wait for news; with nothing scheduled
    // time stands, and the caller looks again.
    if (next) AdvanceTo(std::max(*next, now_));
    return true;
  }
  SimTime target = now_ + SimTime{std::max<std::int64_t>(maxMicros, 0)};
  if (next && *next < target) target = std::max(*next, now_);
  AdvanceTo(target);
  return true;
}

SimulatedClock& TheSimulatedClock() {
  static SimulatedClock clock;
  return clock;
}

namespace {
bool inUse = false;
}

SimulatedClock& UseSimulatedClock(std::int64_t startEpochSeconds) {
  SimulatedClock& clock = TheSimulatedClock();
  clock.Restart(startEpochSeconds);
  SetTimeSource(&clock);
  inUse = true;
  return clock;
}

void UseRealClock() {
  SetTimeSource(nullptr);
  inUse = false;
}

bool SimulatedClockInUse() { return inUse; }

}  // namespace platform::testing
