// The driver on a pty pair, used as the program uses it (its main loop and its
// timed reads, both sleeping in the platform's wait when nothing has come):
// what an idle terminal and a 9600-baud receive cost in processor time, and
// how soon a byte that arrives is seen.
//
//   kestrel_driver_bench [seconds per phase, default 3]
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/idle_until.h"
#include "platform/clock/time_source.h"
#include "platform/comm/api.h"
#include "platform/core/notes.h"

namespace {

std::int64_t MonoNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Share {
  double cpuSeconds;
  double wallSeconds;
  long bytes;
  double Percent() const { return 100.0 * cpuSeconds / wallSeconds; }
};

std::int64_t NowMicros() { return platform::CurrentTimeSource().NowMicros(); }

// The main loop when no window message waits: ask how much came, read up to
// 82; with nothing there, sleep until news (the program has no deadline; here
// the phase's end is one).
long MainLoopTurn(std::int16_t id, std::int64_t endMicros) {
  platform::COMSTAT stat{};
  platform::GetCommError(id, &stat);
  if (stat.cbInQue == 0) {
    platform::IdleUntil(endMicros);
    return 0;
  }
  char buffer[82];
  const std::int16_t n = platform::ReadComm(id, buffer, sizeof buffer);
  return n > 0 ? n : 0;
}

Share MeasureMainLoop(std::int16_t id, double seconds) {
  const double cpu0 = CpuSeconds();
  const std::int64_t t0 = MonoNanos();
  const std::int64_t end = t0 + static_cast<std::int64_t>(seconds * 1e9);
  const std::int64_t endMicros = NowMicros() + static_cast<std::int64_t>(seconds * 1e6);
  long bytes = 0;
  while (MonoNanos() < end) bytes += MainLoopTurn(id, endMicros);
  return {CpuSeconds() - cpu0, static_cast<double>(MonoNanos() - t0) / 1e9, bytes};
}

// A transfer engine's wait for one byte: try the port, and until the deadline
// sleep in the platform's wait between tries.
int ReadByteTimed(std::int16_t id, std::uint16_t ms) {
  const std::int64_t deadline = NowMicros() + std::int64_t{ms} * 1000;
  for (;;) {
    platform::COMSTAT stat{};
    platform::GetCommError(id, &stat);
    std::uint8_t byte = 0;
    if (stat.cbInQue != 0 && platform::ReadComm(id, &byte, 1) > 0) return byte;
    if (NowMicros() >= deadline) return -1;
    platform::IdleUntil(deadline);
  }
}

Share MeasureTimedReads(std::int16_t id, double seconds) {
  const double cpu0 = CpuSeconds();
  const std::int64_t t0 = MonoNanos();
  const std::int64_t end = t0 + static_cast<std::int64_t>(seconds * 1e9);
  long bytes = 0;
  while (MonoNanos() < end) {
    if (ReadByteTimed(id, 100) >= 0) ++bytes;
  }
  return {CpuSeconds() - cpu0, static_cast<double>(MonoNanos() - t0) / 1e9, bytes};
}

// A separate process writes one byte every 1/960 s (9600 baud, 8N1), so its own
// processor time is not counted.
pid_t StartPacedWriter(int master, double seconds) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const std::int64_t step = 1'000'000'000 / 960;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long count = static_cast<long>(seconds * 960);
  for (long i = 0; i < count; ++i) {
    next.tv_nsec += step;
    while (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    const char c = static_cast<char>('a' + i % 26);
    (void)!write(master, &c, 1);
  }
  _exit(0);
}

// The floor the kernel sets: a process that blocks in poll() on the slave and
// reads each byte as it comes, with no driver and no polling.
Share MeasureBlockingFloor(int slave, double seconds) {
  const double cpu0 = CpuSeconds();
  const std::int64_t t0 = MonoNanos();
  const std::int64_t end = t0 + static_cast<std::int64_t>(seconds * 1e9);
  long bytes = 0;
  while (MonoNanos() < end) {
    pollfd p{slave, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[82];
      const ssize_t n = read(slave, buffer, sizeof buffer);
      if (n > 0) bytes += n;
    }
  }
  return {CpuSeconds() - cpu0, static_cast<double>(MonoNanos() - t0) / 1e9, bytes};
}

struct Latency {
  double medianUs;
  double p99Us;
  double maxUs;
  int samples;
};

Latency MeasureLatency(std::int16_t id, int master, int samples) {
  std::atomic<std::int64_t> writtenAt{0};
  std::atomic<bool> seen{true};
  std::vector<double> us;
  std::thread writer([&] {
    unsigned seed = 12345;
    for (int i = 0; i < samples; ++i) {
      while (!seen.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      seed = seed * 1103515245 + 12345;
      // 3 to 13 ms apart, so that the reader has settled into its idle waits.
      std::this_thread::sleep_for(std::chrono::microseconds(3000 + (seed >> 8) % 10000));
      seen.store(false);
      writtenAt.store(MonoNanos());
      const char c = 'L';
      (void)!write(master, &c, 1);
    }
  });
  while (static_cast<int>(us.size()) < samples) {
    if (MainLoopTurn(id, NowMicros() + 1'000'000) > 0) {
      us.push_back(static_cast<double>(MonoNanos() - writtenAt.load()) / 1e3);
      seen.store(true);
    }
  }
  writer.join();
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back(), samples};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty");
    return 1;
  }
  setenv("KESTREL_COM1", ptsname(master), 1);
  const std::int16_t id = platform::OpenComm("COM1", 2048, 1024);
  if (id < 0) {
    std::fprintf(stderr, "OpenComm: %d %s\n", id, platform::MenuBarNote().c_str());
    return 1;
  }
  platform::DCB dcb{};
  platform::BuildCommDCB("COM1:96,N,8,1", &dcb);
  platform::SetCommState(&dcb);

  const Share idle = MeasureMainLoop(id, seconds);

  pid_t writer = StartPacedWriter(master, seconds);
  const Share receiving = MeasureMainLoop(id, seconds);
  waitpid(writer, nullptr, 0);
  MeasureMainLoop(id, 0.2);  // what is left in the line

  writer = StartPacedWriter(master, seconds);
  const Share timedReads = MeasureTimedReads(id, seconds);
  waitpid(writer, nullptr, 0);
  MeasureMainLoop(id, 0.2);

  const Latency latency = MeasureLatency(id, master, 500);
  platform::CloseComm(id);

  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  writer = StartPacedWriter(master, seconds);
  const Share floor = MeasureBlockingFloor(slave, seconds);
  waitpid(writer, nullptr, 0);
  close(slave);

  std::printf("driver on a pty, %.1f s a phase\n", seconds);
  std::printf("%-44s %8s %10s\n", "phase", "CPU %", "bytes");
  std::printf("%-44s %8.2f %10ld\n", "idle main loop (GetCommError/ReadComm)", idle.Percent(), idle.bytes);
  std::printf("%-44s %8.2f %10ld\n", "main loop receiving at 9600 baud (960 B/s)", receiving.Percent(),
              receiving.bytes);
  std::printf("%-44s %8.2f %10ld\n", "timed byte reads receiving at 9600 baud", timedReads.Percent(), timedReads.bytes);
  std::printf("%-44s %8.2f %10ld\n", "floor: blocking poll()+read() at 9600 baud", floor.Percent(), floor.bytes);
  std::printf(
      "latency, byte written on the master to ReadComm (%d samples): median %.0f us, "
      "99th percentile %.0f us, max %.0f us\n",
      latency.samples, latency.medianUs, latency.p99Us, latency.maxUs);
  return 0;
}
