#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/idle_wait.h"
#include "platform/clock/simulated_clock.h"
#include "platform/core/idle.h"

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
  return (now.seconds - start.seconds) * 1000 +
         static_cast<std::int16_t>(now.milliseconds - start.milliseconds);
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
    // Reading the clock right after I/O never lets time pass by itself.
    platform::NoteIo();
    const DosTime start = DosTimeOfDay();
    clock.Advance(c.advance);
    platform::NoteIo();
    const DosTime now = DosTimeOfDay();
    EXPECT_EQ(now.seconds - start.seconds, c.seconds) << c.name;
    EXPECT_EQ(now.milliseconds, c.milliseconds) << c.name;
    EXPECT_EQ(ElapsedBetween(start, now), c.seconds * 1000 + c.milliseconds) << c.name;
  }
}

// Busy-waits on the clock as the application's delay does.
std::uint64_t SpinFor(std::int32_t ms) {
  const DosTime start = DosTimeOfDay();
  std::uint64_t reads = 1;
  while (ElapsedBetween(start, DosTimeOfDay()) < ms) ++reads;
  return reads;
}

TEST_F(ClockTest, SimulatedTimeMovesWhenTheProgramSpinsOnTheClock) {
  auto& clock = UseSimulatedClock();
  const std::uint64_t reads = SpinFor(240'000);
  EXPECT_GE(clock.Now(), 240'000ms);
  EXPECT_LT(clock.Now(), 240'010ms);
  const std::uint64_t waits = clock.Waits();
  // 10 ms per idle poll: four minutes take 24000 waits, not millions of reads.
  EXPECT_LE(waits, 24'001u);
  EXPECT_LE(reads, waits + platform::kClockReadsBeforeWaiting + 1);

  // The same spin again takes exactly the same course.
  auto& again = UseSimulatedClock();
  EXPECT_EQ(SpinFor(240'000), reads);
  EXPECT_EQ(again.Waits(), waits);
}

TEST_F(ClockTest, PollsRightAfterIoNeverWait) {
  auto& clock = UseSimulatedClock();
  // A sender that moves a byte and polls twice between bytes is never held up.
  for (int i = 0; i < 1000; ++i) {
    platform::NoteIo();
    (void)DosTimeOfDay();
    (void)DosTimeOfDay();
  }
  EXPECT_EQ(clock.Waits(), 0u);
  EXPECT_EQ(clock.Now(), 0us);
  // Quiet polls in a row start to wait from the third on.
  platform::NoteIo();
  for (int i = 1; i <= 5; ++i) {
    platform::NotePoll();
    EXPECT_EQ(clock.Waits(), static_cast<std::uint64_t>(std::max(0, i - platform::kPollsBeforeWaiting + 1)))
        << "poll " << i;
  }
}

TEST_F(ClockTest, ClockReadsBetweenAReplyAndTheAnswerNeverWait) {
  auto& clock = UseSimulatedClock();
  // An engine sets and checks a few deadlines between a reply it read and the
  // block it sends next; none of those clock reads may sleep.
  for (int i = 0; i < 100; ++i) {
    platform::NoteIo();
    for (int read = 0; read < 8; ++read) (void)DosTimeOfDay();
  }
  EXPECT_EQ(clock.Waits(), 0u);
  // A spin on the clock alone still sleeps once past the limit.
  platform::NoteIo();
  for (int read = 1; read <= platform::kClockReadsBeforeWaiting + 2; ++read) (void)DosTimeOfDay();
  EXPECT_EQ(clock.Waits(), 3u);
}

int hookRuns = 0;
void CountHook() {
  ++hookRuns;
  // A hook that reads the clock must not recurse into the hooks or sleep.
  (void)DosTimeOfDay();
}

TEST_F(ClockTest, IdleHooksRunAboutEveryTenMillisecondsWhileSpinning) {
  auto& clock = UseSimulatedClock();
  clock.SetIdleStep(1ms);
  hookRuns = 0;
  platform::RegisterIdleHook(CountHook);
  SpinFor(1000);
  platform::UnregisterIdleHook(CountHook);
  EXPECT_GE(hookRuns, 95);
  EXPECT_LE(hookRuns, 102);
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

TEST_F(ClockTest, SimulatedEventsRunAtTheirOwnTimesInOrder) {
  auto& clock = UseSimulatedClock();
  Alarms sorted({1500us, 3ms, 3ms, 7s});
  clock.Attach(&sorted);
  clock.Advance(5ms);
  EXPECT_EQ(sorted.ran_, (std::vector<SimTime>{1500us, 3ms, 3ms}));
  EXPECT_EQ(clock.Now(), 5ms);
  // An idle wait stops at the next event when that comes before the idle step.
  clock.SetIdleStep(10s);
  clock.Wait(nullptr, 0, clock.IdleWaitMicros());
  EXPECT_EQ(clock.Now(), 7s);
  EXPECT_EQ(sorted.ran_.back(), 7s);
  clock.Detach(&sorted);
  clock.Wait(nullptr, 0, clock.IdleWaitMicros());
  EXPECT_EQ(clock.Now(), 17s);
}

}  // namespace
