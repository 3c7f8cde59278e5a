// The line status the driver keeps for the menu bar: port, device, the applied
// rate and format, and the carrier with its time online, in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/clock/idle_until.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/api.h"
#include "platform/comm/line_status_report.h"
#include "platform/comm/registry.h"
#include "platform/comm/testing.h"
#include "platform/core/line_status.h"

namespace {

using namespace std::chrono_literals;
using platform::CurrentLineStatus;
using platform::LineStatus;
using platform::testing::ScriptedPeer;

TEST(CarrierWatch, CountsTheTimeOnlineFromTheRiseAndIsDueEachWholeSecond) {
  struct Case {
    const char* what;
    std::int64_t now;
    const char* text;
    std::int64_t due;
  };
  platform::CarrierWatch watch;
  EXPECT_EQ(watch.Text(0), "offline");
  EXPECT_EQ(watch.DueMicros(0), platform::kNoStatusDue);  // no wake-up while offline
  watch.Observe(true, 5'250'000);
  watch.Observe(true, 6'000'000);  // a later reading does not restart the count
  const Case cases[] = {
      {"at the rise", 5'250'000, "online 00:00:00", 6'250'000},
      {"just before a second", 6'249'999, "online 00:00:00", 6'250'000},
      {"on the second", 6'250'000, "online 00:00:01", 7'250'000},
      {"an hour, a minute, a second", 5'250'000 + 3'661'000'000, "online 01:01:01", 5'250'000 + 3'662'000'000},
      {"a hundred hours", 5'250'000 + 360'000'000'000, "online 100:00:00", 5'250'000 + 360'001'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch.Text(c.now), c.text) << c.what;
    EXPECT_EQ(watch.DueMicros(c.now), c.due) << c.what;
  }
  watch.Observe(false, 9'000'000);
  EXPECT_EQ(watch.Text(9'000'000), "offline");
  EXPECT_EQ(watch.DueMicros(9'000'000), platform::kNoStatusDue);
  watch.Observe(true, 20'000'000);  // a new call counts from its own rise
  EXPECT_EQ(watch.Text(21'500'000), "online 00:00:01");
}

TEST(RateAndFormat, SaysRateDataBitsParityAndStopBits) {
  struct Case {
    unsigned baud;
    int dataBits;
    platform::Parity parity;
    platform::StopBits stopBits;
    const char* text;
  };
  const Case cases[] = {
      {9600, 8, platform::Parity::None, platform::StopBits::One, "9600 8N1"},
      {115200, 7, platform::Parity::Even, platform::StopBits::Two, "115200 7E2"},
      {300, 5, platform::Parity::Mark, platform::StopBits::OneAndHalf, "300 5M1.5"},
      {1200, 6, platform::Parity::Space, platform::StopBits::One, "1200 6S1"},
      {2400, 7, platform::Parity::Odd, platform::StopBits::One, "2400 7O1"},
  };
  for (const Case& c : cases) {
    platform::DeviceLineSettings s;
    s.baud = c.baud;
    s.dataBits = c.dataBits;
    s.parity = c.parity;
    s.stopBits = c.stopBits;
    s.outX = s.inX = true;  // flow control is not shown
    EXPECT_EQ(platform::RateAndFormat(s), c.text);
  }
}

class DriverLineStatus : public ::testing::Test {
 protected:
  void SetUp() override { clock_ = &platform::testing::UseSimulatedClock(); }
  void TearDown() override {
    platform::CloseComm(0);
    platform::CloseComm(1);
    platform::testing::UseRealClock();
  }
  // What the main loop does between messages: it polls the port, then waits
  // for news, a second at most.
  void PollFor(std::chrono::milliseconds span, std::int16_t id) {
    const std::int64_t end = clock_->NowMicros() + span.count() * 1000;
    for (;;) {
      platform::COMSTAT stat{};
      platform::GetCommError(id, &stat);
      const std::int64_t now = clock_->NowMicros();
      if (now >= end) break;
      platform::IdleUntil(std::min(end, now + 1'000'000));
    }
  }
  void Apply(std::int16_t id, const char* mode) {
    platform::DCB dcb{};
    ASSERT_EQ(platform::BuildCommDCB(mode, &dcb), 0);
    dcb.Id = static_cast<platform::BYTE>(id);
    ASSERT_EQ(platform::SetCommState(&dcb), 0);
  }
  platform::testing::SimulatedClock* clock_ = nullptr;
};

TEST_F(DriverLineStatus, FollowsThePortItsSettingsAndItsCarrier) {
  ScriptedPeer peer("COM2");
  const std::int16_t id = platform::OpenComm("COM2", 2048, 1024);
  ASSERT_EQ(id, 1);
  EXPECT_EQ(CurrentLineStatus(), (LineStatus{"COM2", "scripted peer on COM2", "", "online 00:00:00"}));
  Apply(id, "COM2:96,E,7,2");
  EXPECT_EQ(CurrentLineStatus().format, "9600 7E2");

  PollFor(65'100ms, id);
  EXPECT_EQ(CurrentLineStatus().carrier, "online 00:01:05");
  // The next change is due at the next whole second online, not sooner.
  const std::int64_t now = clock_->NowMicros();
  EXPECT_GT(platform::LineStatusDueMicros(), now);
  EXPECT_LE(platform::LineStatusDueMicros(), now + 1'000'000);

  // A drop on a quiet line shows at the next second online, when the
  // carrier is read with the clock.
  peer.SetCarrier(false);
  PollFor(1'100ms, id);
  EXPECT_EQ(CurrentLineStatus().carrier, "offline");
  EXPECT_EQ(platform::LineStatusDueMicros(), platform::kNoStatusDue);
  const unsigned version = platform::LineStatusVersion();
  PollFor(10s, id);
  EXPECT_EQ(platform::LineStatusVersion(), version) << "nothing to redraw while offline";

  // Offline, a quiet line is not read (no wake-up for it): a carrier that
  // rises without a byte shows with the next bytes, and counts from there.
  peer.SetCarrier(true);
  PollFor(2s, id);
  EXPECT_EQ(CurrentLineStatus().carrier, "offline");
  peer.Send("CONNECT 9600\r\n");
  PollFor(2'100ms, id);
  EXPECT_EQ(CurrentLineStatus().carrier, "online 00:00:02");

  platform::CloseComm(id);
  EXPECT_EQ(CurrentLineStatus(), (LineStatus{"COM2", "scripted peer on COM2", "", "closed"}));
}

// Bytes moved bring a reading of the carrier. Offline it has a wake-up of its
// own, soon (a CONNECT shows at once); online it waits for the clock's next
// tick, or each block of a transfer would wake the program once more.
TEST_F(DriverLineStatus, BytesMovedAskForAnEarlyReadingOnlyOffline) {
  ScriptedPeer peer("COM2");
  const std::int16_t id = platform::OpenComm("COM2", 2048, 1024);
  ASSERT_EQ(id, 1);
  PollFor(1'100ms, id);
  ASSERT_EQ(CurrentLineStatus().carrier, "online 00:00:01");
  const std::int64_t tick = platform::LineStatusDueMicros();
  ASSERT_GT(tick - clock_->NowMicros(), 500'000);
  ASSERT_EQ(platform::WriteComm(id, "x", 1), 1);
  peer.Send("y");
  PollFor(10ms, id);
  char byte = 0;
  ASSERT_EQ(platform::ReadComm(id, &byte, 1), 1);
  EXPECT_EQ(platform::LineStatusDueMicros(), tick) << "online, the reading waits for the clock";

  peer.SetCarrier(false);
  PollFor(1'100ms, id);
  ASSERT_EQ(CurrentLineStatus().carrier, "offline");
  ASSERT_EQ(platform::LineStatusDueMicros(), platform::kNoStatusDue);
  PollFor(1s, id);
  ASSERT_EQ(platform::WriteComm(id, "x", 1), 1);
  EXPECT_LE(platform::LineStatusDueMicros(), clock_->NowMicros() + 250'000) << "offline, a reading soon";
  platform::CloseComm(id);
}

TEST_F(DriverLineStatus, APortThatCannotBeOpenedIsShownNotOpenWithItsDevice) {
  platform::OverrideDevice("COM1", [](const std::string&) {
    platform::OpenResult failed;
    failed.error = platform::IE_BADID;
    failed.note = "COM1 (/dev/nowhere) does not exist";
    return failed;
  });
  EXPECT_LT(platform::OpenComm("COM1", 2048, 1024), 0);
  platform::OverrideDevice("COM1", nullptr);
  EXPECT_EQ(CurrentLineStatus().port, "COM1");
  EXPECT_EQ(CurrentLineStatus().carrier, "not open");
  EXPECT_EQ(CurrentLineStatus().format, "");
}

}  // namespace
