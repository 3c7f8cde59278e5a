#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/idle_until.h"
#include "platform/clock/simulated_clock.h"
#include "platform/clock/time_source.h"
#include "platform/core/idle.h"
#include "platform/core/notes.h"
#include "platform/core/wait_signals.h"

namespace {

using namespace std::chrono_literals;
using platform::DosTime;
using platform::DosTimeOfDay;
using platform::testing::SimTime;
using platform::testing::UseRealClock;
using platform::testing::UseSimulatedClock;

std::int64_t AsMs(DosTime t) { return std::int64_t{t.seconds} * 1000 + t.milliseconds; }

// How the application derives its millisecond count: seconds and a signed
// 16-bit millisecond difference, in 32-bit arithmetic.
std::int32_t ElapsedBetween(DosTime start, DosTime now) {
  return (now.seconds - start.seconds) * 1000 + static_cast<std::int16_t>(now.milliseconds - start.milliseconds);
}

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { UseRealClock(); }
};

TEST_F(ClockTest, RealClockMovesInHundredthsAndNeverGoesBack) {
  UseRealClock();
  const DosTime first = DosTimeOfDay();
  EXPECT_LE(std::abs(first.seconds - static_cast<std::int32_t>(std::time(nullptr))), 2);
  DosTime previous = first;
  int steps = 0;
  std::int64_t smallestStep = 1'000'000;
  while (AsMs(previous) - AsMs(first) < 200) {
    const DosTime now = DosTimeOfDay();
    ASSERT_EQ(now.milliseconds % 10, 0);
    ASSERT_LT(now.milliseconds, 1000);
    const std::int64_t step = AsMs(now) - AsMs(previous);
    ASSERT_GE(step, 0);
    if (step > 0) {
      ++steps;
      smallestStep = std::min(smallestStep, step);
    }
    previous = now;
  }
  EXPECT_GE(steps, 2);
  EXPECT_GE(smallestStep, 10);
}

TEST_F(ClockTest, SimulatedTimeOfDayKeepsHundredthsAndCrossesMidnight) {
  struct Case {
    const char* name;
    SimTime advance;       // from the start, which is 23:59:00 UTC
    std::int32_t seconds;  // after the start
    std::uint16_t milliseconds;
  };
  const Case cases[] = {
      {"nothing yet", 0us, 0, 0},
      {"under a hundredth", 9999us, 0, 0},
      {"one hundredth", 10ms, 0, 10},
      {"truncated, not rounded", 19'999us, 0, 10},
      {"into the next second", 1'005ms, 1, 0},
      {"across midnight", 61'230ms, 61, 230},
      {"four minutes", 240'000ms, 240, 0},
  };
  for (const Case& c : cases) {
    auto& clock = UseSimulatedClock();
    const DosTime start = DosTimeOfDay();
    clock.Advance(c.advance);
    const DosTime now = DosTimeOfDay();
    EXPECT_EQ(now.seconds - start.seconds, c.seconds) << c.name;
    EXPECT_EQ(now.milliseconds, c.milliseconds) << c.name;
    EXPECT_EQ(ElapsedBetween(start, now), c.seconds * 1000 + c.milliseconds) << c.name;
  }
}

std::int64_t NowMicros() { return platform::CurrentTimeSource().NowMicros(); }

// Waits as the application's delay does: until the deadline, looking again
// whenever a wait ends early.
void WaitFor(std::int64_t micros) {
  const std::int64_t deadline = NowMicros() + micros;
  while (NowMicros() < deadline) platform::IdleUntil(deadline);
}

TEST_F(ClockTest, ReadingTheClockNeverLetsTimePass) {
  auto& clock = UseSimulatedClock();
  // An engine sets and checks any number of deadlines between a reply it read
  // and the block it sends next: none of those clock reads waits.
  for (int read = 0; read < 100'000; ++read) (void)DosTimeOfDay();
  EXPECT_EQ(clock.Waits(), 0u);
  EXPECT_EQ(clock.Now(), 0us);
}

TEST_F(ClockTest, AWaitInSimulatedTimeGoesStraightToItsDeadline) {
  auto& clock = UseSimulatedClock();
  const std::int64_t start = NowMicros();
  platform::IdleUntil(start + 240'000'000);
  // Four minutes in one step, not a spin of thousands of idle polls.
  EXPECT_EQ(clock.Now(), 240s);
  EXPECT_EQ(clock.Waits(), 1u);
  // A deadline that has passed does not wait at all.
  platform::IdleUntil(start);
  platform::IdleUntil(NowMicros());
  EXPECT_EQ(clock.Now(), 240s);
  EXPECT_EQ(clock.Waits(), 1u);

  // The same wait again takes exactly the same course.
  auto& again = UseSimulatedClock();
  WaitFor(240'000'000);
  EXPECT_EQ(again.Now(), 240s);
  EXPECT_EQ(again.Waits(), 1u);
}

TEST_F(ClockTest, ALookAskedForEndsTheNextWaitThenHoldsNoLonger) {
  auto& clock = UseSimulatedClock();
  platform::WakeWithin(30'000);
  platform::WakeWithin(50'000);  // the soonest wins
  platform::IdleUntil(NowMicros() + 10'000'000);
  EXPECT_EQ(clock.Now(), 30ms);
  platform::IdleUntil(NowMicros() + 10'000'000);
  EXPECT_EQ(clock.Now(), 10'030ms);
}

int hookRuns = 0;
std::int64_t hookRanAt = -1;
void CountHook() {
  ++hookRuns;
  hookRanAt = NowMicros();
  // A hook that reads the clock or waits must neither recurse into the hooks
  // nor sleep.
  (void)DosTimeOfDay();
  platform::IdleUntil(NowMicros() + 1'000'000);
}

TEST_F(ClockTest, IdleHooksRunBeforeEveryWaitAndBeforeItSleeps) {
  auto& clock = UseSimulatedClock();
  hookRuns = 0;
  platform::RegisterIdleHook(CountHook);
  const std::int64_t start = NowMicros();
  platform::IdleUntil(start + 5'000'000);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(hookRanAt, start);  // before the sleep, not after it
  EXPECT_EQ(clock.Now(), 5s);
  // Also when there is nothing left to wait for: what was drawn is shown.
  platform::IdleUntil(start);
  platform::UnregisterIdleHook(CountHook);
  EXPECT_EQ(hookRuns, 2);
  EXPECT_EQ(clock.Now(), 5s);
}

TEST_F(ClockTest, ARealWaitEndsWhenADescriptorHasNewsOrAtItsDeadline) {
  UseRealClock();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  platform::RegisterWaitFd(pipeFds[0]);
  // Nothing comes: the wait lasts until its deadline (and not much longer).
  std::int64_t start = NowMicros();
  platform::IdleUntil(start + 50'000);
  std::int64_t took = NowMicros() - start;
  EXPECT_GE(took, 50'000);
  EXPECT_LT(took, 5'000'000);
  // A byte on the descriptor ends a wait of a minute at once.
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  start = NowMicros();
  platform::IdleUntil(start + 60'000'000);
  took = NowMicros() - start;
  EXPECT_LT(took, 5'000'000);
  platform::UnregisterWaitFd(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The status line's clock asks the wait to wake for the hooks alone: they run
// at each of those wakes, and the caller sleeps on to its own end; anything
// else (news on a descriptor, a look asked for) still ends the wait there.
struct TickingHook {
  static inline int runs = 0;
  static inline bool alsoLook = false;
  static void Run() {
    ++runs;
    platform::WakeHooksWithin(5'000);
    if (alsoLook) platform::WakeWithin(5'000);
  }
};

TEST_F(ClockTest, AWakeForTheHooksAloneRunsThemAndLetsTheCallerSleepOn) {
  UseRealClock();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  platform::RegisterWaitFd(pipeFds[0]);
  platform::RegisterIdleHook(TickingHook::Run);
  TickingHook::runs = 0;
  TickingHook::alsoLook = false;
  std::int64_t start = NowMicros();
  platform::IdleUntil(start + 60'000);
  EXPECT_GE(NowMicros() - start, 60'000) << "the wait came back to its caller for the hooks' wake";
  // They ran before the sleep and at every wake of theirs (some 12; fewer on
  // a busy machine, never only once).
  EXPECT_GE(TickingHook::runs, 3);
  EXPECT_LE(TickingHook::runs, 13);

  // News ends the wait at once, however the hooks tick meanwhile.
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  start = NowMicros();
  platform::IdleUntil(start + 60'000'000);
  EXPECT_LT(NowMicros() - start, 5'000'000);
  char byte;
  ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);

  // A look asked for beside the hooks' wake ends the wait at it, as before.
  TickingHook::runs = 0;
  TickingHook::alsoLook = true;
  start = NowMicros();
  platform::IdleUntil(start + 60'000'000);
  EXPECT_LT(NowMicros() - start, 5'000'000);
  EXPECT_EQ(TickingHook::runs, 1);

  platform::UnregisterIdleHook(TickingHook::Run);
  (void)platform::TakeWakeWithin();
  (void)platform::TakeHooksWakeWithin();
  platform::UnregisterWaitFd(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A device the driver does not poll (one without a descriptor) is asked at
// every wake, also at the hooks' own: what it brought there, bytes or the
// note that it has gone, ends the wait for the caller to see.
struct UnpolledDevice {
  static inline int asked = 0;
  static inline int bringsAt = 0;
  static inline bool bytes = true;
  static int Descriptors(pollfd*, int) { return 0; }
  static void TakeIn(const pollfd*, int) {
    if (++asked != bringsAt) return;
    if (bytes)
      platform::NoteLineBytesIn(1);
    else
      platform::SetMenuBarNote("COM1 (/dev/ttyUSB0) is gone");
  }
};

TEST_F(ClockTest, WhatAnUnpolledDeviceBringsAtTheHooksWakeEndsTheWait) {
  UseRealClock();
  platform::RegisterIdleHook(TickingHook::Run);
  TickingHook::alsoLook = false;
  platform::SetDeviceWaits({UnpolledDevice::Descriptors, UnpolledDevice::TakeIn});
  for (const bool bytes : {true, false}) {
    UnpolledDevice::asked = 0;
    UnpolledDevice::bringsAt = 3;
    UnpolledDevice::bytes = bytes;
    const std::int64_t start = NowMicros();
    platform::IdleUntil(start + 60'000'000);
    EXPECT_EQ(UnpolledDevice::asked, 3) << (bytes ? "bytes" : "a note");
    EXPECT_LT(NowMicros() - start, 5'000'000) << (bytes ? "bytes" : "a note");
  }
  platform::SetDeviceWaits({});
  platform::SetMenuBarNote("");
  (void)platform::TakeLineBytesIn();
  platform::UnregisterIdleHook(TickingHook::Run);
  (void)platform::TakeWakeWithin();
  (void)platform::TakeHooksWakeWithin();
}

volatile sig_atomic_t usr1Seen = 0;
void OnUsr1(int) { usr1Seen = 1; }

// The flag a handler sets is looked at before the program sleeps; a signal that
// comes between that look and the sleep must end the sleep all the same, or it
// would wait for the next key. Blocked outside the waits, it waits for the
// sleep, which takes it at once.
TEST_F(ClockTest, ASignalThatCameJustBeforeTheSleepEndsIt) {
  UseRealClock();
  struct sigaction sa {};
  sa.sa_handler = OnUsr1;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
  platform::LetSignalsInOnlyWhileWaiting({SIGUSR1});
  ASSERT_NE(platform::WaitSignalMask(), nullptr);
  usr1Seen = 0;
  raise(SIGUSR1);
  EXPECT_EQ(usr1Seen, 0) << "taken outside a wait";
  const std::int64_t start = NowMicros();
  platform::IdleUntil(start + 20'000'000);
  EXPECT_EQ(usr1Seen, 1);
  EXPECT_LT(NowMicros() - start, 20'000'000) << "the sleep did not end for the signal";
}

// Records the simulated time at which each of its scheduled moments was run.
class Alarms final : public platform::testing::SimulatedEvents {
 public:
  explicit Alarms(std::vector<SimTime> due) : due_(std::move(due)) {}
  std::optional<SimTime> NextEvent() const override {
    if (next_ < due_.size()) return due_[next_];
    return std::nullopt;
  }
  void RunDue(SimTime now) override {
    while (next_ < due_.size() && due_[next_] <= now) {
      ran_.push_back(now);
      ++next_;
    }
  }
  std::vector<SimTime> ran_;

 private:
  std::vector<SimTime> due_;
  std::size_t next_ = 0;
};

// The main loop with nothing to do sleeps until the next thing due, however far
// off, in one wait; with nothing due, no time passes for it.
TEST_F(ClockTest, AWaitForNewsGoesToWhatIsDueNextInOneStep) {
  auto& clock = UseSimulatedClock();
  Alarms alarms({90s});
  clock.Attach(&alarms);
  platform::IdleUntil(platform::kNoDeadline);
  EXPECT_EQ(clock.Now(), 90s);
  EXPECT_EQ(clock.Waits(), 1u);
  platform::IdleUntil(platform::kNoDeadline);
  EXPECT_EQ(clock.Now(), 90s);
  clock.Detach(&alarms);
  EXPECT_EQ(alarms.ran_.size(), 1u);
}

TEST_F(ClockTest, SimulatedEventsRunAtTheirOwnTimesInOrder) {
  auto& clock = UseSimulatedClock();
  Alarms sorted({1500us, 3ms, 3ms, 7s});
  clock.Attach(&sorted);
  clock.Advance(5ms);
  EXPECT_EQ(sorted.ran_, (std::vector<SimTime>{1500us, 3ms, 3ms}));
  EXPECT_EQ(clock.Now(), 5ms);
  // A wait stops at the next event when that comes before its deadline.
  platform::IdleUntil(NowMicros() + 10'000'000);
  EXPECT_EQ(clock.Now(), 7s);
  EXPECT_EQ(sorted.ran_.back(), 7s);
  clock.Detach(&sorted);
  platform::IdleUntil(NowMicros() + 10'000'000);
  EXPECT_EQ(clock.Now(), 17s);
}

}  // namespace
