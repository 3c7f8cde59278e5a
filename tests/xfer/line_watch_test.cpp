// The watch over an engine's waits, on a line of its own in simulated time.
// The line wakes a wait only for its own bytes: a carrier that goes away or a
// cancel asked for bring no news, as on a tty, so the watch must look for
// them itself.
#include "xfer/line_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "comm/timing.h"
#include "platform/clock/simulated_clock.h"
#include "xfer/block_format.h"

namespace kestrel {
namespace {

class TimedLine final : public TransferLine {
 public:
  std::int32_t carrierGoesAtMs = -1;
  std::int32_t cancelAtMs = -1;
  std::uint32_t baud = 9600;

  // A byte that is there from `ms` on.
  void ByteAt(std::int32_t ms, std::uint8_t byte) { bytes_.emplace_back(ms, byte); }

  void PutByte(std::uint8_t) override {}
  std::int16_t GetByte(std::uint16_t) override {
    if (bytes_.empty() || bytes_.front().first > ElapsedMs()) return -1;
    const std::uint8_t b = bytes_.front().second;
    bytes_.pop_front();
    return b;
  }
  bool BytesWaiting() override { return !bytes_.empty() && bytes_.front().first <= ElapsedMs(); }
  void FlushInput() override {}
  void FlushOutput() override {}
  bool CarrierPresent() override { return carrierGoesAtMs < 0 || ElapsedMs() < carrierGoesAtMs; }
  bool CancelRequested() override { return cancelAtMs >= 0 && ElapsedMs() >= cancelAtMs; }
  void Pump() override {}
  void WaitUntil(std::int32_t deadline) override {
    ++waits;
    if (!bytes_.empty()) deadline = std::min(deadline, bytes_.front().first);
    if (tellsOfStops) {
      for (const std::int32_t at : {carrierGoesAtMs, cancelAtMs}) {
        if (at > ElapsedMs()) deadline = std::min(deadline, at);
      }
    }
    kestrel::WaitUntil(deadline);
  }
  // As the program's line: a wait ends by itself when the carrier goes or
  // the user cancels.
  bool WaitEndsForCarrierAndCancel() override { return tellsOfStops; }
  bool tellsOfStops = false;
  void ShowStatus(std::int16_t, const char*) override {}
  void ShowInTerminal(const char*, std::size_t) override {}
  std::uint32_t Baud() override { return baud; }

  int waits = 0;

 private:
  std::deque<std::pair<std::int32_t, std::uint8_t>> bytes_;
};

class LineWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseSimulatedClock();
    ResetClockOrigin();
  }
  void TearDown() override { platform::testing::UseRealClock(); }
};

// A 15 s wait for a byte ends within a second of the loss, with the reason.
TEST_F(LineWatchTest, ACarrierLostInsideALongWaitIsSeenWithinASecond) {
  TimedLine line;
  line.carrierGoesAtMs = 3500;
  LineWatch watch(line);
  EXPECT_EQ(watch.ReadByte(15000), -1);
  EXPECT_EQ(watch.Stopped(), LineWatch::Stop::kCarrierLost);
  EXPECT_GE(ElapsedMs(), 3500);
  EXPECT_LE(ElapsedMs(), 4500);
  // Once stopped, a read gives nothing at once.
  const std::int32_t now = ElapsedMs();
  EXPECT_EQ(watch.ReadByte(15000), -1);
  EXPECT_EQ(ElapsedMs(), now);
}

TEST_F(LineWatchTest, ACancelAskedForInsideALongSleepIsSeenWithinASecond) {
  TimedLine line;
  line.cancelAtMs = 7200;
  LineWatch watch(line);
  watch.WaitUntil(30000);
  while (!watch.Stopping() && ElapsedMs() < 30000) watch.WaitUntil(30000);
  EXPECT_TRUE(watch.CancelRequested());
  EXPECT_LE(ElapsedMs(), 8200);
}

// On a line whose waits end by themselves for the carrier and the cancel, the
// watch does not wake to look for them: a wait sleeps to its end, or to the
// moment the line tells of.
TEST_F(LineWatchTest, ALineThatTellsOfTheCarrierAndTheCancelIsNotLookedAtEachSecond) {
  TimedLine quiet;
  quiet.tellsOfStops = true;
  LineWatch watch(quiet);
  EXPECT_EQ(watch.ReadByte(15000), -1);
  EXPECT_EQ(ElapsedMs(), 15000);
  EXPECT_EQ(quiet.waits, 1);
  EXPECT_FALSE(watch.Stopping());

  TimedLine line;
  line.tellsOfStops = true;
  line.carrierGoesAtMs = ElapsedMs() + 3500;
  LineWatch lost(line);
  EXPECT_EQ(lost.ReadByte(15000), -1);
  EXPECT_EQ(lost.Stopped(), LineWatch::Stop::kCarrierLost);
  EXPECT_EQ(ElapsedMs(), line.carrierGoesAtMs);
  EXPECT_EQ(line.waits, 1);

  // The progress bound is the watch's own, and still ends the wait.
  TimedLine bound;
  bound.tellsOfStops = true;
  LineWatch bounded(bound);
  bounded.StartProgressBound();
  const std::int32_t started = ElapsedMs();
  bounded.WaitUntil(started + 120000);
  EXPECT_EQ(ElapsedMs(), started + LineWatch::kProgressBoundMs);
  EXPECT_EQ(bounded.Check(), LineWatch::Stop::kNoProgress);
}

// The bound runs only once started, and each renewal gives it 60 s afresh,
// whatever bytes come meanwhile.
TEST_F(LineWatchTest, TheProgressBoundEndsSixtySecondsAfterTheLastProgress) {
  TimedLine line;
  for (std::int32_t ms = 1000; ms < 200000; ms += 1000) line.ByteAt(ms, 'x');
  LineWatch watch(line);
  for (int i = 0; i < 30; ++i) watch.ReadByte(2000);  // 30 s of bytes, no bound yet
  EXPECT_FALSE(watch.Stopping());
  watch.StartProgressBound();
  const std::int32_t started = ElapsedMs();
  for (int i = 0; i < 20; ++i) watch.ReadByte(2000);
  watch.Progressed();
  const std::int32_t renewed = ElapsedMs();
  EXPECT_GT(renewed - started, 15000);
  while (watch.ReadByte(2000) >= 0) {
  }
  EXPECT_EQ(watch.Stopped(), LineWatch::Stop::kNoProgress);
  EXPECT_GE(ElapsedMs() - renewed, 60000);
  EXPECT_LT(ElapsedMs() - renewed, 61000);
}

// One block's time at the line's rate, never less than 100 ms, never more
// than a second.
TEST_F(LineWatchTest, QuietTimeFollowsTheLineRate) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {9600, 139}, {2400, 555}, {57600, 100}, {300, 1000}, {0, 100}};
  for (const auto& [baud, quiet] : cases) {
    SCOPED_TRACE(baud);
    TimedLine line;
    line.baud = baud;
    EXPECT_EQ(LineWatch(line).QuietMs(), quiet);
  }
}

TEST_F(LineWatchTest, DiscardGoesOnUntilTheLineIsQuiet) {
  TimedLine line;
  // A burst with gaps shorter than the quiet time (139 ms), then silence.
  for (int i = 0; i < 20; ++i) line.ByteAt(100 * i, 'b');
  line.ByteAt(5000, 'n');
  LineWatch watch(line);
  EXPECT_EQ(watch.DiscardUntilQuiet(), 20);
  EXPECT_GE(ElapsedMs(), 1900 + 139);
  EXPECT_LT(ElapsedMs(), 2200);
  EXPECT_EQ(watch.ReadByte(5000), 'n');
  // A limit that runs out first.
  const std::int32_t now = ElapsedMs();
  for (int i = 0; i < 50; ++i) line.ByteAt(now + 50 * i, 'b');
  EXPECT_EQ(watch.DiscardUntilQuiet(1000), -1);
  EXPECT_FALSE(watch.Stopping());
}

TEST_F(LineWatchTest, AReadEndsWithCansOnlyWhenNothingButBackspacesFollowedThem) {
  const std::pair<std::string, int> cases[] = {
      {"abc\x18\x18", 2},   {"abc\x18\x18\x08\x08", 2},
      {"\x18\x18\x18x", 0}, {"\x18\x08\x18\x18", 2},
      {"\x08\x08", 0},      {"\x18\x18\x18\x18\x18\x18\x18\x18", 8},
  };
  for (const auto& [bytes, cans] : cases) {
    SCOPED_TRACE(bytes);
    TimedLine line;
    for (char c : bytes) line.ByteAt(0, static_cast<std::uint8_t>(c));
    LineWatch watch(line);
    while (watch.ReadByte(0) >= 0) {
    }
    EXPECT_EQ(watch.EndsWithCans(cans) && !watch.EndsWithCans(cans + 1), true) << cans;
    watch.ForgetTail();
    EXPECT_FALSE(watch.EndsWithCans(1));
  }
}

}  // namespace
}  // namespace kestrel
