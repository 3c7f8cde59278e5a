// Measures the line simulator against what it promises: the byte rate of the
// baud rate, the one-way delay as set, and faults that repeat for a seed.
// Prints a table; takes about 20 seconds.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "line_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sums user and system time over every thread of this process, so a difference of two calls also
// takes in the bench's own writer and reader.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The standard fixes mt19937's output for a given seed, so equal arguments give equal bytes in
// every run; each byte is the low eight bits of one draw.
Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// Tries the write first and polls only when nothing was taken. It gives up without telling the
// caller after 5 s with no room or on a hang-up, so a short write shows only as missing bytes at
// the reader.
void writeAll(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 5000) <= 0 || (p.revents & (POLLHUP | POLLERR))) return;
  }
}

// Reads n bytes; returns the time each read that brought bytes came back.
std::vector<std::pair<std::size_t, Clock::time_point>> readTimed(int fd, std::size_t n, Bytes* into = nullptr) {
  std::vector<std::pair<std::size_t, Clock::time_point>> marks;
  std::size_t got = 0;
  std::uint8_t buf[4096];
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    // The 20 s limit starts anew for each wait, so it bounds silence, not the whole transfer. On a
    // timeout the caller gets the marks so far and must check the last count.
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) {
      if (k < 0 && errno == EAGAIN) continue;
      break;
    }
    // Marks hold running totals, not batch sizes: reads of 16 and then 8 bytes give 16 and 24.
    got += static_cast<std::size_t>(k);
    if (into != nullptr) into->insert(into->end(), buf, buf + k);
    marks.emplace_back(got, Clock::now());
  }
  return marks;
}

linesim::Config ptyLine(std::uint32_t baud, std::uint32_t delayMs) {
  linesim::Config c;
  c.baud = baud;
  c.delayMs[0] = c.delayMs[1] = delayMs;
  c.endpoint[0] = linesim::Endpoint::pty();
  c.endpoint[1] = linesim::Endpoint::pty();
  c.lingerMs = 0;
  return c;
}

// O_NONBLOCK leaves the waiting to the polls in writeAll and readTimed, whose time limits would
// not hold if a write or read could block.
int openSlave(const linesim::LineSimulator& sim, linesim::Side s) {
  return open(sim.slavePath(s).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void throughput(std::uint32_t baud, std::size_t bytes) {
  linesim::LineSimulator sim(ptyLine(baud, 0));
  const int a = openSlave(sim, linesim::Side::A);
  const int b = openSlave(sim, linesim::Side::B);
  sim.start();
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  // Writing runs on its own thread so that the far end is read meanwhile; the arrival times would
  // otherwise include bytes that had piled up.
  auto writer = std::async(std::launch::async, [&] { writeAll(a, randomBytes(bytes, 1)); });
  const auto marks = readTimed(b, bytes);
  const auto t1 = Clock::now();
  writer.get();
  const double cpu = cpuSeconds() - cpu0;
  close(a);
  close(b);
  sim.wait();
  if (marks.empty() || marks.back().first != bytes) {
    std::printf("throughput %u baud: only %zu of %zu bytes arrived\n", baud, marks.empty() ? 0 : marks.back().first,
                bytes);
    return;
  }
  // From the first arrival to the last, bytes - first batch crossed the line.
  const double span = seconds(marks.back().second - marks.front().second);
  // The first batch is left out because its crossing time lies before the span. With 6000 bytes, a
  // first batch of 16 and a span of 6.25 s, the rate is 5984 / 6.25 = 957.4 bytes a second.
  const double rate = static_cast<double>(bytes - marks.front().first) / span;
  // Ten bits on the line for each byte, so 9600 baud gives 960 bytes a second.
  const double nominal = baud / 10.0;
  std::printf("%-28s %8u %8zu %9.2f %10.2f %9.2f %+8.3f%% %7.2f%%\n", "throughput pty>pty", baud, bytes,
              seconds(t1 - t0), nominal, rate, 100.0 * (rate - nominal) / nominal, 100.0 * cpu / seconds(t1 - t0));
}

// Sends one byte at a time and waits for it before the next, so no sample queues behind another.
void latency(std::uint32_t baud, std::uint32_t delayMs, int samples) {
  linesim::LineSimulator sim(ptyLine(baud, delayMs));
  const int a = openSlave(sim, linesim::Side::A);
  const int b = openSlave(sim, linesim::Side::B);
  sim.start();
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    const auto sent = Clock::now();
    writeAll(a, {static_cast<std::uint8_t>(i)});
    const auto marks = readTimed(b, 1);
    if (marks.empty()) break;
    ms.push_back(1000.0 * seconds(marks.front().second - sent));
    std::this_thread::sleep_for(30ms);
  }
  close(a);
  close(b);
  sim.wait();
  std::sort(ms.begin(), ms.end());
  // The delay plus the ten bit times of one byte, in milliseconds: 100 ms at 9600 baud gives 100 +
  // 1.042 = 101.042.
  const double expected = delayMs + 10000.0 / baud;
  if (ms.empty()) {
    std::printf("latency %u ms: nothing arrived\n", delayMs);
    return;
  }
  std::printf("%-28s %8u %8u %9.3f %9.3f %9.3f %9.3f %+8.3f\n", "first-byte latency", baud, delayMs, expected,
              ms.front(), ms[ms.size() / 2], ms.back(), ms[ms.size() / 2] - expected);
}

// What one run leaves for comparison. Faults are kept as tuples so that two whole lists compare
// with ==, order included.
struct FaultRun {
  std::vector<std::tuple<int, int, std::uint64_t, int, int>> faults;
  Bytes received;
  std::size_t counts[3] = {};
};

FaultRun faultRun(std::uint64_t seed, const Bytes& data) {
  linesim::Config c;
  c.baud = 2'000'000;
  c.seed = seed;
  c.endpoint[0] = linesim::Endpoint::socket();
  c.endpoint[1] = linesim::Endpoint::socket();
  for (auto& f : c.faults) {
    f.corrupt = {1, 2000};
    f.drop = {1, 10000};
    f.insert = {1, 10000};
  }
  linesim::LineSimulator sim(c);
  const int a = sim.socketFd(linesim::Side::A);
  const int b = sim.socketFd(linesim::Side::B);
  // Nothing is sent from B, so its sending direction is ended before the start and only A to B
  // carries data.
  shutdown(b, SHUT_WR);
  sim.start();
  auto writer = std::async(std::launch::async, [&] {
    writeAll(a, data);
    // Ends the stream after the last byte. The reader asks for SIZE_MAX bytes because drops and
    // inserts change the total, so it stops at end of stream or after 20 s of silence, not at a
    // count.
    shutdown(a, SHUT_WR);
  });
  FaultRun run;
  (void)readTimed(b, SIZE_MAX, &run.received);
  writer.get();
  const linesim::Report r = sim.wait();
  for (const auto& f : r.faults) {
    run.faults.emplace_back(static_cast<int>(f.kind), index(f.dir), f.byteIndex, f.original, f.value);
    // The bound keeps the index inside counts; a kind numbered 3 or more stays in the fault list
    // and is still compared.
    if (static_cast<int>(f.kind) < 3) ++run.counts[static_cast<int>(f.kind)];
  }
  return run;
}

}  // namespace

int main() {
  std::printf("%-28s %8s %8s %9s %10s %9s %9s %8s\n", "", "baud", "bytes", "seconds", "nominal/s", "measured", "error",
              "cpu/proc");
  // Sizes are matched to the rates: 6000 bytes at 960 a second and 1500 at 240 both take 6.25 s.
  throughput(9600, 6000);
  throughput(2400, 1500);
  std::printf("\n%-28s %8s %8s %9s %9s %9s %9s %8s\n", "", "baud", "delay", "expect ms", "min ms", "median", "max ms",
              "med-exp");
  latency(9600, 0, 10);
  latency(9600, 100, 10);
  latency(9600, 300, 10);

  // One data set serves all three runs, so the fault seed is the only input that differs between
  // them.
  const Bytes data = randomBytes(256 * 1024, 3);
  const FaultRun first = faultRun(7, data);
  const FaultRun again = faultRun(7, data);
  const FaultRun other = faultRun(8, data);
  std::printf("\n%-28s %6s %8s %6s %7s %10s %14s\n", "seeded faults, 256 KiB a>b", "seed", "corrupt", "drop", "insert",
              "received", "same as first");
  auto row = [&](const char* label, std::uint64_t seed, const FaultRun& r) {
    // Both the fault list and the received bytes must match. Run 1 is compared with itself and so
    // reads "yes"; run 2 is the real test of repeatability, and run 3 shows whether another seed
    // changes the outcome.
    const bool same = r.faults == first.faults && r.received == first.received;
    std::printf("%-28s %6llu %8zu %6zu %7zu %10zu %14s\n", label, static_cast<unsigned long long>(seed), r.counts[0],
                r.counts[1], r.counts[2], r.received.size(), same ? "yes" : "no");
  };
  row("run 1", 7, first);
  row("run 2", 7, again);
  row("run 3", 8, other);
  return 0;
}
