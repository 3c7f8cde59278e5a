/*
 * Runs simulated serial lines in real time, with the tests playing programs at the ends, and
 * checks which bytes arrive, when they arrive and what the report says of the run. The in-process
 * cases build a Config with line(), add delay or faults, start the simulator, move seeded bytes
 * through the descriptors, then let the run end or call stop() before wait() hands over the
 * report. Where the data could outgrow the buffers on the way, writing and reading go on separate
 * threads. The last cases run the command-line program through the shell instead.
 */
#include "line_simulator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "test_io.h"

namespace {

using namespace std::chrono_literals;
using linesim::Config;
using linesim::Dir;
using linesim::Endpoint;
using linesim::FaultKind;
using linesim::LineSimulator;
using linesim::Report;
using linesim::Side;
using linesim_test::Clock;
using linesim_test::openSlave;
using linesim_test::randomBytes;
using linesim_test::readFor;
using linesim_test::writeAll;
using Bytes = std::vector<std::uint8_t>;

// Index 0 is side a and index 1 side b, the same order the per-direction arrays use: 0 is a>b, 1
// is b>a. With no linger a closed pty counts as finished at once; a test that reopens one has to
// raise lingerMs.
Config line(Endpoint a, Endpoint b, std::uint32_t baud) {
  Config c;
  c.baud = baud;
  c.endpoint[0] = std::move(a);
  c.endpoint[1] = std::move(b);
  c.lingerMs = 0;
  c.timeoutMs = 20000;  // a hung test fails instead of hanging ctest
  return c;
}

double secondsSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The descriptor a test uses to play one side: a pty slave it opens, or its end
// of a socket.
class SideFd {
 public:
  // A pty side opens a descriptor of its own each time, so two SideFd on one side are two separate
  // opens. A socket descriptor is borrowed from the simulator, and owned_ stays false so that it
  // is not closed here.
  SideFd(LineSimulator& sim, Side s) {
    if (sim.config().endpoint[index(s)].kind == Endpoint::Kind::Pty) {
      fd_ = openSlave(sim.slavePath(s));
      owned_ = true;
    } else {
      fd_ = sim.socketFd(s);
    }
  }
  ~SideFd() { close(); }
  int get() const { return fd_; }
  // Done sending: a pty is closed, a socket shut for writing (it still reads).
  void finishSending() {
    // A pty has no half-close, so closing it is the way to say that no more will come. Nothing can
    // be read through this object afterwards: take in all the expected data first.
    if (owned_) {
      close();
    } else {
      ::shutdown(fd_, SHUT_WR);
    }
  }
  void close() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    // Lets the destructor run after an explicit close() without closing the same number twice,
    // which by then could belong to another file.
    if (owned_) fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// --- bytes pass unchanged ---------------------------------------------------------

struct TransportCase {
  const char* name;
  Endpoint a;
  Endpoint b;
  bool echoAtB;  // b is a command echoing back what it gets: the data goes a>b>a
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class Transport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Transport, CarriesEveryByteValueExactlyBothWays) {
  const TransportCase& tc = GetParam();
  // At ten bits a byte, 64 KiB take 655360 / 4000000 = 0.16 s each way, far inside the 10 s the
  // readers allow.
  LineSimulator sim(line(tc.a, tc.b, 4'000'000));
  SideFd a(sim, Side::A);
  ASSERT_GE(a.get(), 0);
  sim.start();
  const Bytes toB = randomBytes(64 * 1024, 1);
  const Bytes toA = randomBytes(64 * 1024, 2);

  if (tc.echoAtB) {
    // The echo starts coming back while the data are still going out. Written and read on one
    // thread, the return path could fill up, cat would stop reading, and the write would stall
    // with nobody left to empty the buffers.
    auto writer = std::async(std::launch::async, [&] { return writeAll(a.get(), toB); });
    const auto back = readFor(a.get(), toB.size(), 10s);
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(back.bytes == toB) << "echoed " << back.bytes.size() << " of " << toB.size();
    // Side a is still open, so the run would go on waiting for more from it. The status below
    // shows that cat then exits normally and is not killed by a signal.
    sim.stop();
    const Report r = sim.wait();
    EXPECT_EQ(r.dir[0].delivered, toB.size());
    EXPECT_EQ(r.dir[1].delivered, toB.size());
    EXPECT_EQ(r.side[1].status(), "exit 0");
    return;
  }
  SideFd b(sim, Side::B);
  ASSERT_GE(b.get(), 0);
  // Both directions are loaded at the same time, so that traffic one way would show up if it
  // disturbed the other. The futures are declared after the buffers and descriptors they refer to,
  // and their destructors wait for the threads, so an early end of the test leaves no thread with
  // dangling references.
  auto writeA = std::async(std::launch::async, [&] { return writeAll(a.get(), toB); });
  auto writeB = std::async(std::launch::async, [&] { return writeAll(b.get(), toA); });
  auto readA = std::async(std::launch::async, [&] { return readFor(a.get(), toA.size(), 10s); });
  const auto atB = readFor(b.get(), toB.size(), 10s);
  const auto atA = readA.get();
  EXPECT_TRUE(writeA.get());
  EXPECT_TRUE(writeB.get());
  EXPECT_TRUE(atB.bytes == toB) << "b got " << atB.bytes.size() << " of " << toB.size();
  EXPECT_TRUE(atA.bytes == toA) << "a got " << atA.bytes.size() << " of " << toA.size();
  // Comes after both reads, since finishing closes a pty. With both sides finished the run ends by
  // itself, which is what SidesDone checks; no stop() is needed.
  a.finishSending();
  b.finishSending();
  const Report r = sim.wait();
  EXPECT_EQ(r.ending, linesim::Ending::SidesDone);
  EXPECT_EQ(r.dir[0].taken, toB.size());
  EXPECT_EQ(r.dir[1].taken, toA.size());
  EXPECT_TRUE(r.faults.empty());
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, Transport,
    ::testing::Values(TransportCase{"PtyToPty", Endpoint::pty(), Endpoint::pty(), false},
                      TransportCase{"SocketToSocket", Endpoint::socket(), Endpoint::socket(), false},
                      TransportCase{"PtyToCommand", Endpoint::pty(), Endpoint::exec({"cat"}), true},
                      TransportCase{"SocketToCommand", Endpoint::socket(), Endpoint::exec({"cat"}), true}),
    [](const auto& c) { return std::string(c.param.name); });

// --- pacing and delay ---------------------------------------------------------------

struct PacingCase {
  const char* name;
  std::uint32_t baud;
  std::uint32_t delayMs;
  std::size_t bytes;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class Pacing : public ::testing::TestWithParam<PacingCase> {};

// Byte k (from 0) cannot have arrived before k+1 byte times plus the delay have
// passed since it was written; that holds for every byte, not just on average.
TEST_P(Pacing, NoByteArrivesBeforeTheLineCouldHaveCarriedIt) {
  const PacingCase& pc = GetParam();
  Config c = line(Endpoint::pty(), Endpoint::pty(), pc.baud);
  // Only a>b is delayed; that is the direction measured.
  c.delayMs[0] = pc.delayMs;
  LineSimulator sim(c);
  SideFd a(sim, Side::A);
  SideFd b(sim, Side::B);
  sim.start();
  const Bytes data = randomBytes(pc.bytes, 3);
  // Read before the first write, while readFor stamps bytes after reading them. Both errors make a
  // byte look later than it was, so a busy machine cannot fail this lower bound.
  const auto sent = Clock::now();
  ASSERT_TRUE(writeAll(a.get(), data));
  const auto got = readFor(b.get(), data.size(), 15s);
  ASSERT_TRUE(got.bytes == data);
  const double byteTime = 10.0 / pc.baud;
  const double slack = 0.0005;  // the two clocks are read a little apart
  for (std::size_t k = 0; k < got.at.size(); ++k) {
    // For 9600 baud and 250 ms, byte 0 is due no sooner than 1 / 960 s + 0.25 s = 251.04 ms, and
    // byte 47 no sooner than 50 ms + 250 ms = 300 ms. Bytes that came in one read share a stamp,
    // so the last of them is the strictest check.
    const double earliest = static_cast<double>(k + 1) * byteTime + pc.delayMs / 1000.0;
    ASSERT_GE(secondsSince(sent, got.at[k]) + slack, earliest) << "byte " << k;
  }
  // The run ends when both sides are done, so both slaves are closed before wait(); otherwise it
  // would last until the config's timeout.
  a.close();
  b.close();
  sim.wait();
}

// Without the delay these take 1920 / 1920 = 1 s, 48 / 960 = 50 ms and 4000 / 11520 = 347 ms, all
// well within the 15 s allowed for reading.
INSTANTIATE_TEST_SUITE_P(Lines, Pacing,
                         ::testing::Values(PacingCase{"Baud19200", 19200, 0, 1920},
                                           PacingCase{"Baud9600Delay250", 9600, 250, 48},
                                           PacingCase{"Baud115200Delay100", 115200, 100, 4000}),
                         [](const auto& c) { return std::string(c.param.name); });

// The line takes bytes only as it can carry them: a sender with far more to say
// than the line has carried is held back by its own buffer filling up.
TEST(Pacing, SenderIsHeldBackByTheLine) {
  LineSimulator sim(line(Endpoint::pty(), Endpoint::pty(), 9600));
  SideFd a(sim, Side::A);
  SideFd b(sim, Side::B);
  sim.start();
  const Bytes data = randomBytes(64 * 1024, 4);
  std::size_t written = 0;
  const auto until = Clock::now() + 300ms;
  while (Clock::now() < until) {
    // The slave is non-blocking, so a full buffer gives -1 at once and the loop tries again 1 ms
    // later. writeAll() would not do here: it waits for room until everything is written, and 64
    // KiB at 960 bytes a second take 68 s.
    const ssize_t n = write(a.get(), data.data() + written, data.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(1ms);
  }
  sim.stop();
  const Report r = sim.wait();
  // The line took no more than it could carry in the time it ran...
  EXPECT_LE(static_cast<double>(r.dir[0].taken), 1 + r.elapsedMs * 0.96);
  // ...and the sender got no further than that plus the tty's buffers (about
  // 17 KiB on Linux), far from all of it.
  EXPECT_LT(written, r.dir[0].taken + 32768);
}

// --- seeded faults ---------------------------------------------------------------------

struct FaultRun {
  Report report;
  Bytes atB;
  Bytes atA;
};

// A fault key: what a fault is, without the time it happened.
std::vector<std::tuple<int, int, std::uint64_t, int, int, std::uint32_t>> keys(const Report& r) {
  std::vector<std::tuple<int, int, std::uint64_t, int, int, std::uint32_t>> k;
  for (const auto& f : r.faults) {
    k.emplace_back(static_cast<int>(f.kind), index(f.dir), f.byteIndex, f.original, f.value, f.durationMs);
  }
  // Takes the order of recording out of the comparison, so runs in which the two directions
  // interleaved differently still compare equal.
  std::sort(k.begin(), k.end());
  return k;
}

// Shared by all the fault runs, so that the simulator's seed is the one input that differs between
// them. The lengths and seeds differ by direction, so bytes delivered the wrong way would not
// match.
const Bytes kToB = randomBytes(64 * 1024, 5);
const Bytes kToA = randomBytes(32 * 1024, 6);

FaultRun runWithFaults(std::uint64_t seed) {
  Config c = line(Endpoint::socket(), Endpoint::socket(), 4'000'000);
  c.seed = seed;
  for (auto& f : c.faults) {
    // Each pair is a rate, one in so many bytes: 65536 / 500 gives the 131 corruptions expected
    // a>b, and 65536 / 1000 the 66 drops and 66 inserts.
    f.corrupt = {1, 500};
    f.drop = {1, 1000};
    f.insert = {1, 1000};
  }
  LineSimulator sim(c);
  const int a = sim.socketFd(Side::A);
  const int b = sim.socketFd(Side::B);
  sim.start();
  auto writeA = std::async(std::launch::async, [&] {
    const bool ok = writeAll(a, kToB);
    // Drops and inserts change the length, so the readers ask for SIZE_MAX bytes and rely on the
    // end of the stream. Without this shutdown they would sit out their 10 s.
    shutdown(a, SHUT_WR);
    return ok;
  });
  auto writeB = std::async(std::launch::async, [&] {
    const bool ok = writeAll(b, kToA);
    shutdown(b, SHUT_WR);
    return ok;
  });
  auto readA = std::async(std::launch::async, [&] { return readFor(a, SIZE_MAX, 10s); });
  FaultRun run;
  run.atB = readFor(b, SIZE_MAX, 10s).bytes;
  run.atA = readA.get().bytes;
  EXPECT_TRUE(writeA.get());
  EXPECT_TRUE(writeB.get());
  run.report = sim.wait();
  return run;
}

// What the receiver should have got if the report tells the truth.
Bytes applyFaults(const Bytes& sent, const Report& r, Dir dir) {
  Bytes out;
  // Two tables, because one byte can be dropped or corrupted and also have a byte inserted after
  // it. The checked at() below turns a reported index beyond the data into an exception, and so a
  // failed test, instead of a write outside the table.
  std::vector<const linesim::FaultEvent*> at(sent.size() + 1, nullptr);
  std::vector<const linesim::FaultEvent*> ins(sent.size() + 1, nullptr);
  for (const auto& f : r.faults) {
    if (f.dir != dir) continue;
    (f.kind == FaultKind::Insert ? ins : at).at(f.byteIndex) = &f;
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (at[i] == nullptr) {
      out.push_back(sent[i]);
    } else if (at[i]->kind == FaultKind::Corrupt) {
      EXPECT_EQ(at[i]->original, sent[i]);
      out.push_back(at[i]->value);
    }
    // The inserted byte follows byte i even when that byte was dropped. With byte 5 dropped and
    // 0x41 inserted at 5, the receiver gets byte 4, 0x41, byte 6. A drop needs no branch above:
    // nothing is appended for it.
    if (ins[i] != nullptr) out.push_back(ins[i]->value);
  }
  return out;
}

TEST(SeededFaults, SameSeedSameFaultsDifferentSeedOthersAndTheReportIsTrue) {
  const FaultRun first = runWithFaults(7);
  const FaultRun again = runWithFaults(7);
  const FaultRun other = runWithFaults(8);

  for (const FaultRun* run : {&first, &again, &other}) {
    std::size_t count[2][3] = {};
    // The columns follow the numeric values of FaultKind, with corruptions, drops and inserts at
    // 0, 1 and 2. A run that also had stalls or a hang-up would need a wider table.
    for (const auto& f : run->report.faults) ++count[index(f.dir)][static_cast<int>(f.kind)];
    // About 131 corruptions, 66 drops and 66 inserts a>b, half that b>a.
    EXPECT_GT(count[0][0], 80u);
    EXPECT_LT(count[0][0], 190u);
    EXPECT_GT(count[0][1], 30u);
    EXPECT_GT(count[0][2], 30u);
    EXPECT_GT(count[1][0], 30u);
    EXPECT_TRUE(run->atB == applyFaults(kToB, run->report, Dir::AtoB));
    EXPECT_TRUE(run->atA == applyFaults(kToA, run->report, Dir::BtoA));
    EXPECT_EQ(run->report.dir[0].taken, kToB.size());
    // Taken counts bytes before the faults and delivered counts them after: with 66 dropped and 60
    // inserted, 65536 taken become 65530 delivered.
    EXPECT_EQ(run->report.dir[0].delivered, run->atB.size());
  }
  EXPECT_EQ(keys(first.report), keys(again.report));
  EXPECT_TRUE(first.atB == again.atB);
  EXPECT_TRUE(first.atA == again.atA);
  EXPECT_NE(keys(first.report), keys(other.report));
  EXPECT_FALSE(first.atB == other.atB);
}

// --- stalls ---------------------------------------------------------------------------

TEST(Stall, AfterBytesHoldsTheNextByteBackForItsLength) {
  Config c = line(Endpoint::socket(), Endpoint::socket(), 1'000'000);
  // The length in ms comes first, then whether the last number is a time. Here it is not, so bytes
  // 0 to 99 pass and byte 100 waits.
  c.faults[0].stalls.push_back({300, false, 100});
  LineSimulator sim(c);
  sim.start();
  const Bytes data = randomBytes(200, 7);
  const auto sent = Clock::now();
  ASSERT_TRUE(writeAll(sim.socketFd(Side::A), data));
  const auto got = readFor(sim.socketFd(Side::B), data.size(), 5s);
  ASSERT_TRUE(got.bytes == data);
  // Byte 100 waits out the stall on top of the 101 byte times of 10 us.
  EXPECT_GE(secondsSince(sent, got.at[100]), 0.300 + 101 * 10e-6);
  // Both sockets are still open, so nothing else would end the run before its timeout.
  sim.stop();
  const Report r = sim.wait();
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0].kind, FaultKind::Stall);
  EXPECT_EQ(r.faults[0].byteIndex, 100u);
}

TEST(Stall, AtATimeCarriesNothingUntilItEnds) {
  Config c = line(Endpoint::socket(), Endpoint::socket(), 1'000'000);
  // With the flag set, 100 is in ms from the start, so the line stands still from 100 to 400 ms.
  // The byte written at about 150 ms falls inside that and would arrive almost at once without the
  // stall.
  c.faults[0].stalls.push_back({300, true, 100});
  LineSimulator sim(c);
  // Read before start(), so the measured time cannot come out shorter than the simulator's own.
  const auto start = Clock::now();
  sim.start();
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(writeAll(sim.socketFd(Side::A), {0x55}));
  const auto got = readFor(sim.socketFd(Side::B), 1, 5s);
  ASSERT_EQ(got.bytes.size(), 1u);
  EXPECT_GE(secondsSince(start, got.at[0]), 0.400);
  sim.stop();
  const Report r = sim.wait();
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_TRUE(r.faults[0].byTime);
}

// --- hang-up ------------------------------------------------------------------------------

struct HangupCase {
  const char* name;
  // Each case sets one of the two triggers, and the test checks the exact byte count or the
  // elapsed time accordingly.
  std::optional<std::uint64_t> afterBytes;
  std::optional<std::uint64_t> atMs;
};

void PrintTo(const HangupCase& c, std::ostream* os) { *os << c.name; }

class Hangup : public ::testing::TestWithParam<HangupCase> {};

TEST_P(Hangup, BothSlavesSeeTheLineGoAndTheReceiverGotOnlyWhatCameBefore) {
  const HangupCase& hc = GetParam();
  // 10000 bytes a second make the 20000 bytes last 2 s, so both triggers, 1000 bytes at 0.1 s and
  // 300 ms, strike in the middle of the transfer.
  Config c = line(Endpoint::pty(), Endpoint::pty(), 100'000);
  c.faults[0].hangupAfterBytes = hc.afterBytes;
  c.hangupAtMs = hc.atMs;
  LineSimulator sim(c);
  SideFd a(sim, Side::A);
  SideFd b(sim, Side::B);
  // A second descriptor on each slave, as a program that opened its port twice
  // would hold: the hang-up must reach it too.
  SideFd b2(sim, Side::B);
  sim.start();
  const Bytes data = randomBytes(20000, 8);
  auto writer = std::async(std::launch::async, [&] { return writeAll(a.get(), data); });
  const auto got = readFor(b.get(), data.size(), 10s);
  EXPECT_TRUE(got.ended);
  EXPECT_FALSE(writer.get()) << "the sender should have felt the hang-up";
  EXPECT_TRUE(linesim_test::hungUp(b.get(), 1s));
  EXPECT_TRUE(linesim_test::hungUp(b2.get(), 1s));
  EXPECT_TRUE(linesim_test::hungUp(a.get(), 1s));
  EXPECT_LT(got.bytes.size(), data.size());
  // The hang-up may cut the data short but not alter them: what arrived must be the beginning of
  // what was sent.
  EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), data.begin()));
  if (hc.afterBytes) {
    EXPECT_EQ(got.bytes.size(), *hc.afterBytes);
  }
  const Report r = sim.wait();
  EXPECT_TRUE(r.hungUp);
  ASSERT_FALSE(r.faults.empty());
  EXPECT_EQ(r.faults.back().kind, FaultKind::Hangup);
  if (hc.afterBytes) {
    // Indexes count from 0, so after 1000 carried bytes the hang-up stands at index 1000, the
    // first byte not carried.
    EXPECT_EQ(r.faults.back().byteIndex, *hc.afterBytes);
  }
  if (hc.atMs) {
    EXPECT_GE(r.elapsedMs, static_cast<double>(*hc.atMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Triggers, Hangup,
                         ::testing::Values(HangupCase{"AfterBytes", 1000, std::nullopt},
                                           HangupCase{"AtTime", std::nullopt, 300}),
                         [](const auto& c) { return std::string(c.param.name); });

// --- pty comings and goings --------------------------------------------------------------

TEST(PtySide, WaitsForItsUserKeepsEarlyBytesAndSurvivesAReopen) {
  Config c = line(Endpoint::socket(), Endpoint::pty(), 1'000'000);
  // Replaces the zero from line(). Side a is already finished when b closes for the first time, so
  // without a linger that close would end the run before the reopen.
  c.lingerMs = 300;
  LineSimulator sim(c);
  const int a = sim.socketFd(Side::A);
  sim.start();
  ASSERT_TRUE(writeAll(a, {'h', 'e', 'l', 'l', 'o'}));
  shutdown(a, SHUT_WR);  // a is done; the run must wait for b, never opened yet
  std::this_thread::sleep_for(150ms);

  int b = openSlave(sim.slavePath(Side::B));
  ASSERT_GE(b, 0);
  EXPECT_EQ(readFor(b, 5, 2s).bytes, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  close(b);
  b = openSlave(sim.slavePath(Side::B));  // within the linger time
  ASSERT_GE(b, 0);
  ASSERT_TRUE(writeAll(b, {'b', 'a', 'c', 'k'}));
  EXPECT_EQ(readFor(a, 4, 2s).bytes, (Bytes{'b', 'a', 'c', 'k'}));
  const auto closed = Clock::now();
  close(b);
  const Report r = sim.wait();
  EXPECT_GE(secondsSince(closed, Clock::now()), 0.3);
  EXPECT_EQ(r.ending, linesim::Ending::SidesDone);
  EXPECT_EQ(r.side[1].opens, 2);
}

// --- commands --------------------------------------------------------------------------------

struct ExitCase {
  const char* name;
  const char* command;
  const char* status;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class CommandSide : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CommandSide, ReportsHowTheCommandEnded) {
  const ExitCase& ec = GetParam();
  LineSimulator sim(line(Endpoint::shell(ec.command), Endpoint::socket(), 1'000'000));
  // Side b has nothing to send, so the run is over once the command is. The socket can still read
  // the command's output.
  shutdown(sim.socketFd(Side::B), SHUT_WR);
  sim.start();
  const auto got = readFor(sim.socketFd(Side::B), SIZE_MAX, 5s);
  const Report r = sim.wait();
  EXPECT_EQ(r.ending, linesim::Ending::SidesDone);
  EXPECT_EQ(r.side[0].status(), ec.status);
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "out");
}

// $$ is the shell's own process id, so in the last case the shell ends itself by SIGTERM, signal
// 15, after its output is written.
INSTANTIATE_TEST_SUITE_P(Statuses, CommandSide,
                         ::testing::Values(ExitCase{"Success", "printf out", "exit 0"},
                                           ExitCase{"Failure", "printf out; exit 3", "exit 3"},
                                           ExitCase{"Signal", "printf out; kill -TERM $$", "signal 15"}),
                         [](const auto& c) { return std::string(c.param.name); });

// --- the command line, end to end ---------------------------------------------------------

std::string readFile(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing report shows up as a
  // failed check on its text.
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/linesim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(Command, CarriesAnXmodemTransferBetweenLrzszCommands) {
  if (!have("sx") || !have("rx")) GTEST_SKIP() << "lrzsz is not installed";
  // Not a multiple of the 128-byte block: 23 blocks hold 2944 bytes, so a 24th is sent padded and
  // the received file has 24 * 128 = 3072.
  const Bytes data = randomBytes(3000, 9);
  {
    // The inner scope closes the stream, which puts the data on disk before sx opens the file.
    std::ofstream f(dir_ / "in.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string cmd = std::string("cd ") + dir_.string() + " && " + LINESIM_COMMAND +
                          " --baud 57600 --delay-ms 20 --timeout 30 --a 'exec:sx -q in.bin'"
                          " --b 'exec:rx -c -q out.bin' --report report >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = readFile(dir_ / "out.bin");
  ASSERT_EQ(out.size(), 3072u);  // rx keeps the padding of the last block
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + 3000) == data);
  const std::string report = readFile(dir_ / "report");
  EXPECT_NE(report.find("side a exec:sx -q in.bin status=exit 0"), std::string::npos) << report;
  EXPECT_NE(report.find("side b exec:rx -c -q out.bin status=exit 0"), std::string::npos) << report;
}

TEST_F(Command, WritesThePtyPathForAScriptAndEndsWhenThePtyIsClosed) {
  const auto paths = dir_ / "paths";
  // With --until any and no linger, closing the pty is enough to end the run, although cat is
  // still waiting for input.
  const std::string cmd = std::string(LINESIM_COMMAND) + " --baud 115200 --timeout 20 --until any --linger-ms 0" +
                          " --a pty --b exec:cat --paths-file " + paths.string() + " --report " +
                          (dir_ / "report").string() + " >/dev/null";
  auto run = std::async(std::launch::async, [&] { return std::system(cmd.c_str()); });
  // Waits up to 500 * 10 ms = 5 s for the program to start. If the file does not appear, the text
  // is empty and the check on its first line fails.
  for (int i = 0; i < 500 && !std::filesystem::exists(paths); ++i) std::this_thread::sleep_for(10ms);
  const std::string text = readFile(paths);
  ASSERT_EQ(text.rfind("A=/dev/pts/", 0), 0u) << text;
  // From "A=/dev/pts/7" and a newline, this cuts out "/dev/pts/7".
  const int a = openSlave(text.substr(2, text.find('\n') - 2));
  ASSERT_GE(a, 0);
  const Bytes data = randomBytes(1000, 10);
  ASSERT_TRUE(writeAll(a, data));
  EXPECT_TRUE(readFor(a, data.size(), 5s).bytes == data);
  // Has to come before run.get(), which would otherwise wait for the program's 20 s timeout.
  close(a);
  const int status = run.get();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string report = readFile(dir_ / "report");
  EXPECT_NE(report.find("carried a>b taken=1000 delivered=1000"), std::string::npos) << report;
  // The first byte's time, by which a transfer is timed from its first block.
  const auto first = report.find("first_ms=", report.find("carried a>b"));
  ASSERT_NE(first, std::string::npos) << report;
  // Skips the nine characters of "first_ms="; stod stops at the first character that is not part
  // of the number.
  EXPECT_GE(std::stod(report.substr(first + 9)), 0.0);
  EXPECT_NE(report.find("side b exec:cat status=exit 0"), std::string::npos) << report;
}

}  // namespace
