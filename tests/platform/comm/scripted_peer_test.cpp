// The driver over the scripted peer, in simulated time: the seam every
// transfer test stands on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/idle_until.h"
#include "platform/clock/simulated_clock.h"
#include "platform/clock/time_source.h"
#include "platform/comm/api.h"
#include "platform/comm/port_record.h"
#include "platform/comm/testing.h"
#include "platform/core/notes.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::ScriptedPeer;
using platform::testing::SimTime;

std::int64_t NowMicros() { return platform::CurrentTimeSource().NowMicros(); }

// The program's side, waiting as the application does: a delay and a timed
// read of one byte that sleep in the platform's wait until their deadline.
class Program {
 public:
  explicit Program(std::int16_t id) : id_(id) {}

  void DelayMs(std::uint16_t ms) const {
    const std::int64_t until = NowMicros() + std::int64_t{ms} * 1000;
    while (NowMicros() < until) platform::IdleUntil(until);
  }

  int ReadByteTimed(std::uint16_t ms) const {
    const std::int64_t until = NowMicros() + std::int64_t{ms} * 1000;
    for (;;) {
      platform::COMSTAT stat{};
      platform::GetCommError(id_, &stat);
      std::uint8_t byte = 0;
      if (stat.cbInQue != 0 && platform::ReadComm(id_, &byte, 1) > 0) return byte;
      if (NowMicros() >= until) return -1;
      platform::IdleUntil(until);
    }
  }

  void Write(std::string_view bytes) const {
    for (char c : bytes) ASSERT_EQ(platform::WriteComm(id_, &c, 1), 1);
  }

 private:
  std::int16_t id_;
};

class ScriptedPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_ = &platform::testing::UseSimulatedClock(); }
  void TearDown() override {
    platform::CloseComm(0);
    platform::CloseComm(1);
    platform::testing::UseRealClock();
  }

  std::int16_t Open(const char* name = "COM1", platform::UINT in = 2048, platform::UINT out = 1024) {
    const std::int16_t id = platform::OpenComm(name, in, out);
    EXPECT_GE(id, 0);
    return id;
  }

  platform::testing::SimulatedClock* clock_ = nullptr;
};

TEST_F(ScriptedPeerTest, APeerWrittenAsAStateMachineAnswersEachByte) {
  ScriptedPeer peer;
  // Answers NAK to the first byte and ACK to each after it.
  int seen = 0;
  peer.OnByte([&seen](ScriptedPeer& p, std::uint8_t b) {
    if (b == '\r') return;
    p.Send(seen++ == 0 ? "\x15" : "\x06");
  });
  const std::int16_t id = Open();
  Program program(id);
  program.Write("A");
  EXPECT_EQ(program.ReadByteTimed(1000), 0x15);
  program.Write("B\r");
  EXPECT_EQ(program.ReadByteTimed(1000), 0x06);
  EXPECT_EQ(program.ReadByteTimed(0), -1);
  EXPECT_EQ(peer.ReceivedText(), "AB\r");
}

// A receiver's four-minute wait with the reply coming just before its end.
struct LongWaitResult {
  int byte;
  SimTime seenAt;
  std::uint64_t waits;
  bool operator==(const LongWaitResult&) const = default;
};

LongWaitResult RunLongWait() {
  auto& clock = platform::testing::UseSimulatedClock();
  ScriptedPeer peer;
  peer.SendAt(239'995ms, "C");
  const std::int16_t id = platform::OpenComm("COM1", 2048, 1024);
  Program program(id);
  int byte = -1;
  for (int i = 0; i < 4 && byte < 0; ++i) byte = program.ReadByteTimed(60'000);
  LongWaitResult result{byte, clock.Now(), clock.Waits()};
  platform::CloseComm(id);
  return result;
}

TEST_F(ScriptedPeerTest, AFourMinuteWaitRunsInSimulatedTimeTheSameWayEveryTime) {
  const LongWaitResult first = RunLongWait();
  EXPECT_EQ(first.byte, 'C');
  EXPECT_GE(first.seenAt, 239'995ms);
  EXPECT_LT(first.seenAt, 240'005ms);
  // Four minutes in a few waits, each straight to its deadline or the byte,
  // not a spin of millions of polls.
  EXPECT_LE(first.waits, 8u);
  EXPECT_EQ(RunLongWait(), first);
}

TEST_F(ScriptedPeerTest, HangUpHoldsDtrLowForTwoSecondsAndCloseDropsIt) {
  ScriptedPeer peer;
  const std::int16_t id = Open();
  Program program(id);
  EXPECT_TRUE(peer.Dtr());
  clock_->Advance(5s);
  EXPECT_EQ(platform::EscapeCommFunction(id, platform::CLRDTR), 0);
  EXPECT_FALSE(peer.Dtr());
  program.DelayMs(2000);
  EXPECT_EQ(platform::EscapeCommFunction(id, platform::SETDTR), 0);
  EXPECT_TRUE(peer.Dtr());
  EXPECT_EQ(platform::EscapeCommFunction(id, platform::CLRRTS), 0);
  EXPECT_FALSE(peer.Rts());
  platform::CloseComm(id);
  EXPECT_FALSE(peer.Dtr());

  using Line = ScriptedPeer::Line;
  std::vector<std::pair<Line, bool>> changes;
  for (const auto& c : peer.LineChanges()) changes.emplace_back(c.line, c.on);
  EXPECT_EQ(changes, (std::vector<std::pair<Line, bool>>{{Line::Dtr, true},
                                                         {Line::Rts, true},
                                                         {Line::Dtr, false},
                                                         {Line::Dtr, true},
                                                         {Line::Rts, false},
                                                         {Line::Dtr, false},
                                                         {Line::Rts, false}}));
  const SimTime low = peer.LineChanges()[2].at;
  const SimTime high = peer.LineChanges()[3].at;
  EXPECT_EQ(low, 5s);
  EXPECT_GE(high - low, 2000ms);
  EXPECT_LT(high - low, 2010ms);
}

TEST_F(ScriptedPeerTest, AtTheLineRateBytesTakeTheirTimeEachWay) {
  ScriptedPeer peer;
  peer.ModelLineRate(9600);  // 1041 us a byte
  const std::int16_t id = Open();
  Program program(id);
  const std::string block(100, 'x');
  ASSERT_EQ(platform::WriteComm(id, block.data(), static_cast<std::int16_t>(block.size())), 100);
  platform::COMSTAT stat{};
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbOutQue, 100u);  // none of it on the line yet
  peer.Send("ok");
  EXPECT_EQ(program.ReadByteTimed(1000), 'o');
  EXPECT_EQ(program.ReadByteTimed(1000), 'k');
  program.DelayMs(200);
  ASSERT_EQ(peer.Received().size(), 100u);
  for (std::size_t i = 1; i < peer.Received().size(); ++i) {
    EXPECT_EQ(peer.Received()[i].at - peer.Received()[i - 1].at, 1041us) << i;
  }
  EXPECT_EQ(peer.Received().back().at - peer.Received().front().at, 99 * 1041us);
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbOutQue, 0u);

  // What has not reached the peer when the transmit queue is flushed never does.
  ASSERT_EQ(platform::WriteComm(id, block.data(), 50), 50);
  clock_->Advance(10'500us);  // ten bytes' time
  EXPECT_EQ(platform::FlushComm(id, 0), 0);
  program.DelayMs(200);
  EXPECT_EQ(peer.Received().size(), 110u);
  EXPECT_EQ(peer.OutputFlushes(), 1);
}

// Bytes sent for a time before bytes already queued take their places by
// time, each after those queued for the same moment, whether they come one by
// one or as a run that overlaps the queue.
TEST_F(ScriptedPeerTest, BytesSentForAnEarlierTimeArriveInTimeOrder) {
  struct Case {
    const char* name;
    unsigned baud;  // 0: every byte of a send at one moment
    std::vector<std::pair<SimTime, std::string>> sends;
    std::string arrives;
  };
  const std::vector<Case> cases = {
      {"a reply before a later step", 0, {{500ms, "later"}, {100ms, "now"}}, "nowlater"},
      {"the same moment: the first queued first", 0, {{100ms, "ab"}, {100ms, "cd"}}, "abcd"},
      {"between two steps", 0, {{100ms, "a"}, {300ms, "c"}, {200ms, "b"}}, "abc"},
      // At 9600 baud a byte takes 1041 us: the run from 2 ms interleaves
      // with the one from 1.5 ms byte by byte, ties going to the first queued.
      {"two runs overlapping at the line rate", 9600, {{1500us, "ACEG"}, {2000us, "bdf"}}, "AbCdEfG"},
      {"a run before the whole queue", 9600, {{10ms, "yz"}, {1ms, "abc"}}, "abcyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::UseSimulatedClock();
    ScriptedPeer peer;
    peer.ModelLineRate(c.baud);
    const std::int16_t id = Open();
    for (const auto& [at, bytes] : c.sends) peer.SendAt(at, bytes);
    std::string got;
    Program program(id);
    for (int b; got.size() < c.arrives.size() && (b = program.ReadByteTimed(1000)) >= 0;) {
      got += static_cast<char>(b);
    }
    EXPECT_EQ(got, c.arrives);
    platform::CloseComm(id);
  }
}

// A byte handler may put another in its place while it runs; it runs to its
// end, and the bytes after go to the new one.
TEST_F(ScriptedPeerTest, AHandlerThatReplacesItselfRunsToItsEnd) {
  ScriptedPeer peer;
  std::string heard;
  peer.OnByte([&heard](ScriptedPeer& p, std::uint8_t b) {
    const std::string before = "first:" + std::string(1, static_cast<char>(b));
    p.OnByte([&heard](ScriptedPeer&, std::uint8_t b2) { heard += " second:" + std::string(1, static_cast<char>(b2)); });
    heard += before;  // what the first handler held is still there
  });
  const std::int16_t id = Open();
  Program program(id);
  program.Write("xyz");
  EXPECT_EQ(heard, "first:x second:y second:z");
}

TEST_F(ScriptedPeerTest, QueuesCountReadAndFlushWithoutLosingBytes) {
  ScriptedPeer peer;
  const std::int16_t id = Open("COM1", 16, 16);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += static_cast<char>('A' + i % 26);
  peer.Send(sent);
  platform::COMSTAT stat{};
  EXPECT_EQ(platform::GetCommError(id, &stat), 0);
  EXPECT_EQ(stat.cbInQue, 16u);  // the queue is full; the rest waits in the device
  EXPECT_EQ(peer.PendingToProgram(), 24u);
  std::string got;
  char buffer[10];
  for (int turn = 0; turn < 10 && got.size() < sent.size(); ++turn) {
    const std::int16_t n = platform::ReadComm(id, buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, sent);
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 0u);

  // A receive flush takes what is in the queue and what waits in the device.
  peer.Send(sent);
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 16u);
  EXPECT_EQ(platform::FlushComm(id, 1), 0);
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 0u);
  EXPECT_EQ(peer.InputFlushes(), 1);
  peer.Send("Z");
  EXPECT_EQ(platform::ReadComm(id, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'Z');
  EXPECT_EQ(platform::FlushComm(id, 2), -1);
}

TEST_F(ScriptedPeerTest, CarrierIsTheModemStatusBitOfTheOpenPort) {
  ScriptedPeer peer;
  EXPECT_EQ(platform::ReadIoPort(0x3FE), 0);  // not open yet
  const std::int16_t id = Open();
  EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0x80);
  EXPECT_EQ(platform::ReadIoPort(0x2FE), 0);  // COM2 is not open
  EXPECT_EQ(platform::ReadIoPort(0x3F8), 0);  // not the modem-status register
  peer.At(3s, [](ScriptedPeer& p) { p.SetCarrier(false); });
  Program program(id);
  program.DelayMs(2990);
  EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0x80);
  program.DelayMs(20);
  EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0);
}

TEST_F(ScriptedPeerTest, PortCallsRefuseWhatIsNotOpenOrNotThere) {
  ScriptedPeer peer;
  char byte = 'x';
  platform::COMSTAT stat{1, 7, 7};
  EXPECT_EQ(platform::GetCommError(0, &stat), platform::IE_NOPEN);
  EXPECT_EQ(stat.cbInQue, 0u);  // a program that polls a port that failed to open sees nothing
  EXPECT_EQ(platform::ReadComm(0, &byte, 1), platform::IE_NOPEN);
  EXPECT_EQ(platform::WriteComm(0, &byte, 1), platform::IE_NOPEN);
  EXPECT_EQ(platform::FlushComm(-5, 0), platform::IE_NOPEN);
  EXPECT_EQ(platform::EscapeCommFunction(1, platform::SETDTR), platform::IE_NOPEN);
  EXPECT_EQ(platform::SetCommEventMask(0, platform::EV_CTS), nullptr);
  EXPECT_EQ(platform::OpenComm("COM3", 2048, 1024), platform::IE_BADID);
  EXPECT_EQ(platform::OpenComm("LPT1", 2048, 1024), platform::IE_BADID);
  EXPECT_EQ(platform::OpenComm("COM1", 0, 1024), platform::IE_MEMORY);
  EXPECT_EQ(platform::OpenComm("COM1", 2048, 1024), 0);
  EXPECT_EQ(platform::OpenComm("COM1", 2048, 1024), platform::IE_OPEN);
  EXPECT_NE(platform::SetCommEventMask(0, platform::EV_CTS), nullptr);
  EXPECT_EQ(platform::CloseComm(0), 0);
  EXPECT_EQ(platform::CloseComm(0), platform::IE_NOPEN);
  EXPECT_FALSE(peer.IsOpen());
  EXPECT_EQ(peer.Opens(), 1);
}

TEST_F(ScriptedPeerTest, SetCommStateAppliesTheDcbAndKeepsTheLastGoodRate) {
  ScriptedPeer peer;
  const std::int16_t id = Open();
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB("COM1:24,E,7,1", &dcb), 0);
  dcb.fOutX = dcb.fInX = true;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  ASSERT_EQ(platform::SetCommState(&dcb), 0);
  platform::PortRecord record;
  ASSERT_TRUE(platform::GetPortRecord(id, &record));
  EXPECT_TRUE(record.settingsApplied);
  EXPECT_EQ(platform::DescribeLine(record.applied), "2400 7E1 Xon/Xoff");
  ASSERT_EQ(peer.AppliedSettings().size(), 1u);
  EXPECT_EQ(peer.AppliedSettings()[0].settings, record.applied);

  struct Bad {
    const char* name;
    platform::UINT baud;
    platform::BYTE byteSize;
    platform::BYTE parity;
    char xoff;
    std::int16_t error;
  };
  const Bad bad[] = {
      {"no such rate", 2000, 8, platform::NOPARITY, 0x13, platform::IE_BAUDRATE},
      {"no rate", 0, 8, platform::NOPARITY, 0x13, platform::IE_BAUDRATE},
      {"three data bits", 9600, 3, platform::NOPARITY, 0x13, platform::IE_BYTESIZE},
      {"no such parity", 9600, 8, 9, 0x13, platform::IE_DEFAULT},
      {"Xon and Xoff the same", 9600, 8, platform::NOPARITY, 0x11, platform::IE_DEFAULT},
  };
  for (const Bad& b : bad) {
    platform::DCB wrong = dcb;
    wrong.BaudRate = b.baud;
    wrong.ByteSize = b.byteSize;
    wrong.Parity = b.parity;
    wrong.XoffChar = b.xoff;
    EXPECT_EQ(platform::SetCommState(&wrong), b.error) << b.name;
    ASSERT_TRUE(platform::GetPortRecord(id, &record));
    EXPECT_EQ(platform::DescribeLine(record.applied), "2400 7E1 Xon/Xoff") << b.name;
  }
  EXPECT_EQ(peer.AppliedSettings().size(), 1u);
  platform::DCB back{};
  ASSERT_EQ(platform::GetCommState(id, &back), 0);
  EXPECT_EQ(back.BaudRate, 2400);
  dcb.Id = 1;  // COM2 is not open
  EXPECT_EQ(platform::SetCommState(&dcb), platform::IE_NOPEN);
}

TEST_F(ScriptedPeerTest, AWriteToALineThatIsGoneIsReportedNotLost) {
  const std::int16_t id = [&] {
    ScriptedPeer gone;
    return Open();
  }();
  // The peer is gone while the port is open: the device takes nothing more.
  const char bytes[] = "abc";
  const std::int16_t n = platform::WriteComm(id, bytes, 3);
  platform::COMSTAT stat{};
  const std::int16_t errors = platform::GetCommError(id, &stat);
  EXPECT_TRUE(n < 3);
  EXPECT_TRUE(errors & platform::CE_IOE);
  EXPECT_EQ(stat.cbOutQue, 0u);
  EXPECT_EQ(platform::GetCommError(id, &stat), 0);  // read once, then cleared
}

}  // namespace
