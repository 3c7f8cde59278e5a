// How the driver moves bytes between its queues and a device that sends at the
// line's rate: blocks, not bytes, and never later than the line would have
// sent them. The device is one end of a socket pair that counts the calls the
// driver makes of it; the test holds the other end.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock/idle_until.h"
#include "platform/clock/simulated_clock.h"
#include "platform/clock/time_source.h"
#include "platform/comm/api.h"
#include "platform/comm/registry.h"
#include "platform/core/idle.h"

namespace platform {
namespace {

struct Calls {
  int writes = 0;
  int reads = 0;
  std::string written;
  // A tty gives at most 64 bytes a read, however much it holds.
  std::size_t mostPerRead = 1 << 16;
  bool sendsAtLineRate = true;
};

// What every fake device here does alike: takes any settings, always has DTR
// and RTS, and holds no output of its own; the line's ends differ.
class FakeDevice : public SerialDevice {
 public:
  explicit FakeDevice(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }
  long Write(const std::uint8_t*, std::size_t size) override { return static_cast<long>(size); }
  long OutputPending() override { return 0; }
  void Flush(bool, bool) override {}
  ApplyResult Apply(const DeviceLineSettings& asked) override {
    ApplyResult result;
    result.applied = asked;
    return result;
  }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  bool SuspendOutput(bool) override { return true; }
  BYTE ModemStatus() override { return kModemDcd; }
  int Fd() const override { return -1; }

 private:
  std::string name_;
};

class CountingDevice final : public FakeDevice {
 public:
  CountingDevice(int fd, Calls* calls) : FakeDevice("counting device"), fd_(fd), calls_(calls) {}
  long Read(std::uint8_t* buffer, std::size_t size) override {
    ++calls_->reads;
    const ssize_t n = recv(fd_, buffer, std::min(size, calls_->mostPerRead), MSG_DONTWAIT);
    return n > 0 ? static_cast<long>(n) : 0;
  }
  long Write(const std::uint8_t* data, std::size_t size) override {
    ++calls_->writes;
    const ssize_t n = send(fd_, data, size, MSG_DONTWAIT);
    if (n <= 0) return 0;
    calls_->written.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    return static_cast<long>(n);
  }
  BYTE ModemStatus() override { return kModemDcd | kModemDsr | kModemCts; }
  int Fd() const override { return fd_; }
  bool SendsAtLineRate() const override { return calls_->sendsAtLineRate; }

 private:
  int fd_;
  Calls* calls_;
};

class DriverQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    OverrideDevice("COM1", [this](const std::string&) {
      OpenResult result;
      result.device = std::make_unique<CountingDevice>(fds_[0], &calls_);
      return result;
    });
    id_ = OpenComm("COM1", 2048, 1024);
    ASSERT_EQ(id_, 0);
    DCB dcb{};
    ASSERT_EQ(BuildCommDCB("COM1:96,N,8,1", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
  }
  void TearDown() override {
    CloseComm(id_);
    OverrideDevice("COM1", {});
    close(fds_[0]);
    close(fds_[1]);
  }

  // What the far end has received so far.
  std::string FarEnd() {
    std::string got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int fds_[2] = {-1, -1};
  std::int16_t id_ = -1;
  Calls calls_;
};

// The far end's bytes, sent from a thread after `micros`: they come while the
// program waits, as from a line, not before.
class SentLater {
 public:
  SentLater(int fd, std::string bytes, std::int64_t micros)
      : thread_([fd, bytes = std::move(bytes), micros] {
          std::this_thread::sleep_for(std::chrono::microseconds(micros));
          (void)send(fd, bytes.data(), bytes.size(), 0);
        }) {}
  ~SentLater() { thread_.join(); }
  SentLater(const SentLater&) = delete;
  SentLater& operator=(const SentLater&) = delete;

 private:
  std::thread thread_;
};

std::string Block() {
  std::string block;
  for (int i = 0; i < 133; ++i) block += static_cast<char>(i * 7);
  return block;
}

TEST_F(DriverQueuesTest, ABlockWrittenByteByByteGoesOutInTwoWritesTheFirstByteAtOnce) {
  const std::string block = Block();
  for (std::size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(WriteComm(id_, &block[i], 1), 1);
    // The line was idle: its first byte goes at once, not after the block.
    if (i == 0) {
      EXPECT_EQ(calls_.written, block.substr(0, 1));
    }
  }
  // The program looks at the line (a timed read of the reply): the device,
  // about to run dry, is handed the rest in one piece.
  COMSTAT stat{};
  GetCommError(id_, &stat);
  EXPECT_EQ(calls_.written, block);
  EXPECT_EQ(calls_.writes, 2);
  EXPECT_EQ(FarEnd(), block);
}

TEST_F(DriverQueuesTest, AFrameGoesToAnIdleDeviceInOneWriteOnceItIsWhole) {
  const std::string block = Block();
  HoldCommOutput(id_, true);
  for (char c : block) {
    ASSERT_EQ(WriteComm(id_, &c, 1), 1);
    // A look for replies between the bytes (as the WXmodem sender makes).
    COMSTAT stat{};
    GetCommError(id_, &stat);
  }
  EXPECT_EQ(calls_.writes, 0) << "the line is idle, but more of the frame follows";
  HoldCommOutput(id_, false);
  EXPECT_EQ(calls_.writes, 1);
  EXPECT_EQ(calls_.written, block);
  EXPECT_EQ(FarEnd(), block);
  // The next frame finds the device busy with the first: it goes as any
  // bytes for a busy device do, before the program sleeps.
  HoldCommOutput(id_, true);
  for (char c : block) ASSERT_EQ(WriteComm(id_, &c, 1), 1);
  HoldCommOutput(id_, false);
  EXPECT_EQ(calls_.writes, 1);
  IdleUntil(CurrentTimeSource().NowMicros() + 1000);
  EXPECT_EQ(calls_.writes, 2);
  EXPECT_EQ(calls_.written, block + block);
}

TEST_F(DriverQueuesTest, AFrameNeverHoldsBytesPastAWaitNorOnADeviceNotPacedByItsRate) {
  // A wait inside the frame (a WXmodem sender held by XOFF) sends what was
  // written before it sleeps.
  HoldCommOutput(id_, true);
  const std::string first = "\x16\x01\x01\xfe";
  for (char c : first) ASSERT_EQ(WriteComm(id_, &c, 1), 1);
  IdleUntil(CurrentTimeSource().NowMicros() + 1000);
  EXPECT_EQ(calls_.written, first);
  HoldCommOutput(id_, false);
  EXPECT_EQ(FarEnd(), first);
  // A device that is handed every byte at once is handed them in a frame too.
  calls_.sendsAtLineRate = false;
  calls_.written.clear();
  HoldCommOutput(id_, true);
  for (char c : std::string("abc")) ASSERT_EQ(WriteComm(id_, &c, 1), 1);
  EXPECT_EQ(calls_.written, "abc");
  HoldCommOutput(id_, false);
}

// A windowed sender's replies can wait while the device sends: its wait
// sleeps until three quarters of what the device was handed can have gone,
// then reads what came. Off, or with nothing left to send, a reply is news.
TEST_F(DriverQueuesTest, RepliesThatCanWaitForOutputAreReadWhenMostOfItHasGone) {
  struct ReplyCase {
    const char* what;
    bool repliesWait;
    std::size_t sent;          // handed to the device just before the wait
    std::int64_t leastMicros;  // the wait lasts at least this
    std::int64_t mostMicros;   // and less than this
  };
  // 480 bytes at 9600 baud: 500 ms on the line, 469 ms by the early estimate.
  const ReplyCase cases[] = {
      {"replies wait", true, 480, 330'000, 1'000'000},
      {"replies are news", false, 480, 0, 200'000},
      {"nothing left to send", true, 0, 0, 200'000},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    LetInputWaitForOutput(id_, c.repliesWait);
    // The device has sent what an earlier case handed it.
    IdleUntil(CurrentTimeSource().NowMicros() + 600'000);
    FarEnd();
    const std::string block(c.sent, 'w');
    const auto count = static_cast<std::int16_t>(c.sent);
    if (count > 0) {
      ASSERT_EQ(WriteComm(id_, block.data(), count), count);
    }
    const std::int64_t start = CurrentTimeSource().NowMicros();
    {
      SentLater far(fds_[1], "\x06\x01", 20'000);
      IdleUntil(start + 5'000'000);
    }
    const std::int64_t slept = CurrentTimeSource().NowMicros() - start;
    EXPECT_GE(slept, c.leastMicros);
    EXPECT_LT(slept, c.mostMicros);
    char reply[2] = {};
    EXPECT_EQ(ReadComm(id_, reply, 2), 2);
    EXPECT_EQ(std::string(reply, 2), "\x06\x01");
  }
  LetInputWaitForOutput(id_, false);
}

TEST_F(DriverQueuesTest, WhatABusyDeviceWasNotHandedGoesBeforeTheProgramSleeps) {
  // A second and more of line time: the device is busy long after this.
  const std::string first(1000, 'a');
  ASSERT_EQ(WriteComm(id_, first.data(), static_cast<std::int16_t>(first.size())), 1000);
  ASSERT_EQ(calls_.writes, 1);
  const std::string more = "0123456789";
  for (char c : more) ASSERT_EQ(WriteComm(id_, &c, 1), 1);
  EXPECT_EQ(calls_.writes, 1) << "held while the device has a second's work";
  IdleUntil(CurrentTimeSource().NowMicros() + 1000);
  EXPECT_EQ(calls_.writes, 2);
  EXPECT_EQ(calls_.written, first + more);
  EXPECT_EQ(FarEnd(), first + more);
}

TEST_F(DriverQueuesTest, AWaitThatEndsForInputTakesAllOfItInOneRead) {
  const std::string sent(500, 'z');
  ASSERT_EQ(send(fds_[1], sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  const int readsBefore = calls_.reads;
  IdleUntil(CurrentTimeSource().NowMicros() + 5'000'000);
  EXPECT_EQ(calls_.reads, readsBefore + 1);
  COMSTAT stat{};
  GetCommError(id_, &stat);
  ASSERT_EQ(stat.cbInQue, 500u);
  char buffer[600];
  EXPECT_EQ(ReadComm(id_, buffer, sizeof buffer), 500);
  EXPECT_EQ(std::string(buffer, 500), sent);
}

// A wait in which poll() said the device had nothing has answered for it: the
// look that follows (a timed read of a reply) makes no read of its own.
TEST_F(DriverQueuesTest, ALookRightAfterAWaitThatFoundNothingReadsNothing) {
  // At 300 baud a byte takes 33 ms: the look comes well within it.
  DCB dcb{};
  ASSERT_EQ(BuildCommDCB("COM1:30,N,8,1", &dcb), 0);
  ASSERT_EQ(SetCommState(&dcb), 0);
  IdleUntil(CurrentTimeSource().NowMicros() + 5'000);
  const int readsBefore = calls_.reads;
  COMSTAT stat{};
  GetCommError(id_, &stat);
  char byte = 0;
  EXPECT_EQ(ReadComm(id_, &byte, 1), 0);
  EXPECT_EQ(calls_.reads, readsBefore);
  // A byte's time later a look reads again: what came since is seen.
  ASSERT_EQ(send(fds_[1], "q", 1, 0), 1);
  usleep(40'000);
  EXPECT_EQ(ReadComm(id_, &byte, 1), 1);
  EXPECT_EQ(byte, 'q');
}

// Right after a screen update the main loop's sleep leaves the line's news for
// a moment, so that bytes streaming in are shown many at a time; then it takes
// in what came. A wait with a deadline (a transfer's) never holds the line.
TEST_F(DriverQueuesTest, OnlyTheWaitForNewsHoldsTheLineAndTakesInWhatCameAtTheEnd) {
  ASSERT_EQ(send(fds_[1], "a", 1, 0), 1);
  HoldLineNews(5'000'000);
  std::int64_t start = CurrentTimeSource().NowMicros();
  IdleUntil(start + 10'000'000);
  EXPECT_LT(CurrentTimeSource().NowMicros() - start, 5'000'000) << "a deadline's wait ended for the byte";
  char byte = 0;
  ASSERT_EQ(ReadComm(id_, &byte, 1), 1);

  ASSERT_EQ(send(fds_[1], "b", 1, 0), 1);
  HoldLineNews(50'000);
  start = CurrentTimeSource().NowMicros();
  IdleUntil(kNoDeadline);
  EXPECT_GE(CurrentTimeSource().NowMicros() - start, 50'000) << "the byte did not end the hold";
  COMSTAT stat{};
  GetCommError(id_, &stat);
  EXPECT_EQ(stat.cbInQue, 1u) << "taken in when the hold ended";
  ASSERT_EQ(ReadComm(id_, &byte, 1), 1);
  EXPECT_EQ(byte, 'b');
}

// An update that showed no bytes from the line (the status line's clock, after
// a wait that ended with nothing from the line) is followed by no hold: the
// next byte ends the sleep at once, and no wake-up of the hold's own comes.
TEST_F(DriverQueuesTest, AnUpdateAfterAQuietWaitHoldsNothing) {
  IdleUntil(CurrentTimeSource().NowMicros() + 1'000);
  HoldLineNews(5'000'000);
  ASSERT_EQ(send(fds_[1], "c", 1, 0), 1);
  const std::int64_t start = CurrentTimeSource().NowMicros();
  IdleUntil(kNoDeadline);
  EXPECT_LT(CurrentTimeSource().NowMicros() - start, 5'000'000) << "held after a quiet wait";
  char byte = 0;
  ASSERT_EQ(ReadComm(id_, &byte, 1), 1);
  EXPECT_EQ(byte, 'c');
}

// An update that showed a flood from the line (more than a serial line brings
// in many holds) is followed by no hold: the sender of the flood is not kept
// waiting on a full kernel buffer. A trickle before and after is held as ever.
TEST_F(DriverQueuesTest, AnUpdateAfterAFloodHoldsNothing) {
  struct Case {
    std::size_t before;
    bool held;
  };
  for (const Case c : {Case{kHoldBelowLineBytes - 1, true}, Case{kHoldBelowLineBytes, false}}) {
    SCOPED_TRACE(c.before);
    const std::string flood(c.before, 'f');
    ASSERT_EQ(send(fds_[1], flood.data(), flood.size(), 0), static_cast<ssize_t>(flood.size()));
    // The wait that brings the flood in, and the main loop's reading of it.
    IdleUntil(CurrentTimeSource().NowMicros() + 100'000);
    std::string got(flood.size() + 1, '\0');
    ASSERT_EQ(ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size())),
              static_cast<std::int16_t>(flood.size()));
    HoldLineNews(200'000);
    ASSERT_EQ(send(fds_[1], "g", 1, 0), 1);
    const std::int64_t start = CurrentTimeSource().NowMicros();
    IdleUntil(kNoDeadline);
    const std::int64_t slept = CurrentTimeSource().NowMicros() - start;
    if (c.held) {
      EXPECT_GE(slept, 200'000) << "a trickle's update held nothing";
    } else {
      EXPECT_LT(slept, 200'000) << "held after a flood";
    }
    char byte = 0;
    ASSERT_EQ(ReadComm(id_, &byte, 1), 1);
    EXPECT_EQ(byte, 'g');
  }
}

// The rest of a block the program is about to read is taken in with one read
// once its time on the line has passed: the wait does not end for the bytes
// that come meanwhile (a tty would wake it for each), and then the line is
// news again.
TEST_F(DriverQueuesTest, BytesTheProgramExpectsAreTakenInTogetherOnceTheyCanHaveCome) {
  ExpectCommBytes(id_, 100);
  const std::string block(100, 'b');
  const int readsBefore = calls_.reads;
  std::int64_t start = CurrentTimeSource().NowMicros();
  {
    SentLater far(fds_[1], block, 20'000);
    IdleUntil(start + 5'000'000);
  }
  const std::int64_t slept = CurrentTimeSource().NowMicros() - start;
  // A hundred bytes at 9600 baud take 104 ms; the wait errs on the early side.
  EXPECT_GE(slept, 90'000) << "woken by the bytes while they were expected";
  EXPECT_LT(slept, 1'000'000);
  EXPECT_EQ(calls_.reads, readsBefore + 2) << "a look as the wait began, and the read at its end";
  COMSTAT stat{};
  GetCommError(id_, &stat);
  EXPECT_EQ(stat.cbInQue, 100u);
  std::string got(100, '\0');
  ASSERT_EQ(ReadComm(id_, got.data(), 100), 100);
  EXPECT_EQ(got, block);

  ASSERT_EQ(send(fds_[1], "n", 1, 0), 1);
  start = CurrentTimeSource().NowMicros();
  IdleUntil(start + 5'000'000);
  EXPECT_LT(CurrentTimeSource().NowMicros() - start, 90'000) << "the next byte is news again";
}

// Where a read gives less than the device holds (a tty: 64 bytes), the rest
// of what is expected is read as the program takes the bytes, without a wait
// between: a block read byte by byte is there to the end.
TEST_F(DriverQueuesTest, ExpectedBytesThatAReadLeftInTheDeviceAreReadWithoutAWait) {
  calls_.mostPerRead = 64;
  const std::string block = Block();
  ExpectCommBytes(id_, static_cast<UINT>(block.size()));
  {
    SentLater far(fds_[1], block, 20'000);
    IdleUntil(CurrentTimeSource().NowMicros() + 5'000'000);
  }
  const int readsAfterWait = calls_.reads;
  std::string got;
  for (std::size_t i = 0; i < block.size(); ++i) {
    char byte = 0;
    if (ReadComm(id_, &byte, 1) != 1) break;
    got += byte;
  }
  EXPECT_EQ(got, block);
  EXPECT_EQ(calls_.reads, readsAfterWait + 2) << "64 + 64 + 5, each read once";
}

// What an expectation may never do: keep a wait past its own deadline, keep
// the line out of the waits for more than a second (a hang-up is news), or
// outlive the input it was about; and a device that does not deliver at a
// line's rate takes no notice of it.
TEST_F(DriverQueuesTest, AnExpectationNeverLengthensAWaitBeyondItsBounds) {
  struct Case {
    const char* name;
    const char* mode;
    UINT expected;
    bool flushFirst;
    bool lineRate;
    std::int64_t waitMicros;
    std::int64_t atLeast;
    std::int64_t below;
  };
  const Case cases[] = {
      {"the wait's own deadline", "COM1:96,N,8,1", 1000, false, true, 20'000, 19'000, 90'000},
      {"a second at most", "COM1:30,N,8,1", 1000, false, true, 5'000'000, 900'000, 1'500'000},
      {"flushed with the input", "COM1:96,N,8,1", 1000, true, true, 5'000'000, 0, 90'000},
      {"a device not at a line's rate", "COM1:96,N,8,1", 1000, false, false, 5'000'000, 0, 90'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.sendsAtLineRate = c.lineRate;
    DCB dcb{};
    ASSERT_EQ(BuildCommDCB(c.mode, &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    ExpectCommBytes(id_, c.expected);
    if (c.flushFirst) FlushComm(id_, 1);
    // A byte comes early on: only the expectation keeps the wait from it.
    const std::int64_t start = CurrentTimeSource().NowMicros();
    {
      SentLater far(fds_[1], "e", 5'000);
      IdleUntil(start + c.waitMicros);
    }
    const std::int64_t slept = CurrentTimeSource().NowMicros() - start;
    EXPECT_GE(slept, c.atLeast);
    EXPECT_LT(slept, c.below);
    char byte = 0;
    EXPECT_EQ(ReadComm(id_, &byte, 1), 1);
  }
}

// A block that is here already, or that comes faster than the line's rate (a
// pty with nothing pacing it), is read as it comes: a wait held for it would
// hold it up. A device found that fast is not waited for again until the
// port's settings change.
TEST_F(DriverQueuesTest, BytesThatComeFasterThanTheLinesPaceAreNotWaitedFor) {
  const std::string block = Block();
  struct Case {
    const char* name;
    std::size_t inQueue;  // of the block, in the queue when the program says it expects it
  };
  for (const Case c : {Case{"in the queue already", 3}, Case{"in the device already", 0}}) {
    SCOPED_TRACE(c.name);
    DCB dcb{};
    ASSERT_EQ(BuildCommDCB("COM1:96,N,8,1", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    if (c.inQueue > 0) {
      ASSERT_EQ(send(fds_[1], block.data(), c.inQueue, 0), static_cast<ssize_t>(c.inQueue));
      IdleUntil(CurrentTimeSource().NowMicros() + 100'000);
    }
    ExpectCommBytes(id_, static_cast<UINT>(block.size() - 1));
    ASSERT_EQ(send(fds_[1], block.data() + c.inQueue, block.size() - 1 - c.inQueue, 0),
              static_cast<ssize_t>(block.size() - 1 - c.inQueue));
    const std::int64_t start = CurrentTimeSource().NowMicros();
    IdleUntil(start + 5'000'000);
    EXPECT_LT(CurrentTimeSource().NowMicros() - start, 50'000) << "held for bytes that were there";
    std::string got(block.size(), '\0');
    ASSERT_EQ(ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size())),
              static_cast<std::int16_t>(block.size() - 1));
  }
  // The device was found faster than its rate: a block that now comes while
  // the program waits is not waited for either.
  ExpectCommBytes(id_, static_cast<UINT>(block.size()));
  std::int64_t start = CurrentTimeSource().NowMicros();
  {
    SentLater far(fds_[1], block, 20'000);
    IdleUntil(start + 5'000'000);
  }
  EXPECT_LT(CurrentTimeSource().NowMicros() - start, 90'000) << "held on a line found to outpace its rate";
  std::string got(block.size(), '\0');
  EXPECT_GT(ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size())), 0);
  while (ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size())) > 0) {
  }
  IdleUntil(CurrentTimeSource().NowMicros() + 50'000);
  while (ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size())) > 0) {
  }
  // New settings (a transfer's start) give the line a fresh chance.
  DCB dcb{};
  ASSERT_EQ(BuildCommDCB("COM1:96,N,8,1", &dcb), 0);
  ASSERT_EQ(SetCommState(&dcb), 0);
  ExpectCommBytes(id_, static_cast<UINT>(block.size()));
  start = CurrentTimeSource().NowMicros();
  {
    SentLater far(fds_[1], block, 20'000);
    IdleUntil(start + 5'000'000);
  }
  EXPECT_GE(CurrentTimeSource().NowMicros() - start, 110'000) << "not held after new settings";
}

// A port set slower than its line runs (a pty whose far end a faster line
// paces): a long block is held only to the expectation's bound, and the bytes,
// there long before their time at the set rate, show the line outpaces it,
// even when the queue's wrap has them taken in over more than one read.
TEST_F(DriverQueuesTest, ALineFasterThanItsSetRateIsFoundOutByBytesReadAfterTheHold) {
  DCB dcb{};
  ASSERT_EQ(BuildCommDCB("COM1:12,N,8,1", &dcb), 0);
  ASSERT_EQ(SetCommState(&dcb), 0);
  std::string got(2048, '\0');
  // Moves the queue's ends on, so that a block's bytes wrap round it.
  const std::string before(1500, 'x');
  ASSERT_EQ(send(fds_[1], before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
  IdleUntil(CurrentTimeSource().NowMicros() + 50'000);
  std::size_t taken = 0;
  for (int i = 0; i < 10 && taken < before.size(); ++i) {
    const std::int16_t n = ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size()));
    if (n > 0) taken += static_cast<std::size_t>(n);
    if (n <= 0) IdleUntil(CurrentTimeSource().NowMicros() + 20'000);
  }
  ASSERT_EQ(taken, before.size());
  const std::string block(1029, 'y');
  // A 1K block's rest: 8.6 s at 1200 baud, held to the bound of a second.
  ExpectCommBytes(id_, static_cast<UINT>(block.size()));
  std::int64_t start = CurrentTimeSource().NowMicros();
  {
    SentLater far(fds_[1], block, 20'000);
    taken = 0;
    while (taken < block.size() && CurrentTimeSource().NowMicros() - start < 5'000'000) {
      IdleUntil(start + 5'000'000);
      for (std::int16_t n; (n = ReadComm(id_, got.data(), static_cast<std::int16_t>(got.size()))) > 0;)
        taken += static_cast<std::size_t>(n);
    }
  }
  ASSERT_EQ(taken, block.size());
  EXPECT_LT(CurrentTimeSource().NowMicros() - start, 1'500'000) << "held past the expectation's bound";
  // The next block is not held: the line was found to outpace its set rate.
  ExpectCommBytes(id_, static_cast<UINT>(block.size()));
  start = CurrentTimeSource().NowMicros();
  {
    SentLater far(fds_[1], block, 20'000);
    IdleUntil(start + 5'000'000);
  }
  EXPECT_LT(CurrentTimeSource().NowMicros() - start, 300'000) << "held on a line found to outpace its rate";
}

// A device that always has more to say than the queue takes (a modem echoing a
// macro nobody reads): a delay, which reads nothing, still sleeps to its end,
// and the bytes wait in the device.
class ChattyDevice final : public FakeDevice {
 public:
  ChattyDevice() : FakeDevice("chatty device") {}
  long Read(std::uint8_t* buffer, std::size_t size) override {
    std::memset(buffer, 'x', size);
    return static_cast<long>(size);
  }
  bool HasInput() const override { return true; }
};

TEST(DriverWaits, ADelayOnADeviceWithMoreThanTheQueueTakesSleepsToItsEnd) {
  auto& clock = testing::UseSimulatedClock();
  OverrideDevice("COM1", [](const std::string&) {
    OpenResult result;
    result.device = std::make_unique<ChattyDevice>();
    return result;
  });
  const std::int16_t id = OpenComm("COM1", 2048, 1024);
  ASSERT_EQ(id, 0);
  const std::int64_t deadline = CurrentTimeSource().NowMicros() + 1'000'000;
  int waits = 0;
  while (CurrentTimeSource().NowMicros() < deadline && waits < 1000) {
    IdleUntil(deadline);
    ++waits;
  }
  EXPECT_EQ(clock.Now(), std::chrono::seconds(1));
  EXPECT_LT(waits, 10);
  COMSTAT stat{};
  GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 2048u) << "the queue full, the rest in the device";
  CloseComm(id);
  OverrideDevice("COM1", {});
  testing::UseRealClock();
}

// A quiet device whose carrier's changes come as news, or as none.
class QuietDevice final : public FakeDevice {
 public:
  explicit QuietDevice(bool news) : FakeDevice("quiet device"), news_(news) {}
  long Read(std::uint8_t*, std::size_t) override { return 0; }
  bool CarrierChangeIsNews() const override { return news_; }

 private:
  bool news_;
};

// A program that reads the carrier (a transfer watching it) has its next wait
// end within a second where a change of the carrier would bring no news, and
// sleeps on where it would; a wait after no reading is never cut short.
TEST(DriverWaits, AReadingOfTheCarrierCutsTheNextWaitOnlyWhereItsChangeBringsNoNews) {
  struct Case {
    const char* name;
    bool news;
    bool read;
    std::chrono::microseconds slept;
  };
  const Case cases[] = {
      {"no news, carrier read", false, true, std::chrono::seconds(1)},
      {"no news, not read", false, false, std::chrono::seconds(10)},
      {"news, carrier read", true, true, std::chrono::seconds(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& clock = testing::UseSimulatedClock();
    OverrideDevice("COM1", [&c](const std::string&) {
      OpenResult result;
      result.device = std::make_unique<QuietDevice>(c.news);
      return result;
    });
    const std::int16_t id = OpenComm("COM1", 2048, 1024);
    ASSERT_EQ(id, 0);
    // A wait for nothing first: what the opening asked of it is done.
    IdleUntil(CurrentTimeSource().NowMicros());
    const auto start = clock.Now();
    if (c.read) {
      EXPECT_EQ(ReadIoPort(0x3FE) & kModemDcd, kModemDcd);
    }
    IdleUntil(CurrentTimeSource().NowMicros() + 10'000'000);
    EXPECT_EQ(clock.Now() - start, c.slept);
    CloseComm(id);
    OverrideDevice("COM1", {});
    testing::UseRealClock();
  }
}

}  // namespace
}  // namespace platform
