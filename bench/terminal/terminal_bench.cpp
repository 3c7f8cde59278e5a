// The terminal as a user runs it: the real kestrel binary on a pty of its own
// (the screen, drained by this program as fast as a terminal emulator would
// read it), its COM1 another pty that this program feeds.
//
// Prints, measured side by side in one run:
//   - the CPU share of one core that kestrel takes while idle;
//   - the rate at which received text goes through the main loop onto the
//     ncurses screen, as bytes per second and as a multiple of a 9600-baud line
//     and of 1 MB/s.
//
// Usage: kestrel_terminal_bench [path/to/kestrel] [megabytes]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void RawMaster(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

int main(int argc, char** argv) {
  // The child changes directory before it runs the binary: the path must be absolute.
  char* resolved = realpath(argc > 1 ? argv[1] : KESTREL_BINARY, nullptr);
  if (resolved == nullptr) {
    std::perror("kestrel binary");
    return 1;
  }
  const std::string binary = resolved;
  std::free(resolved);
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 4;

  int lineMaster = -1, lineSlave = -1;
  if (openpty(&lineMaster, &lineSlave, nullptr, nullptr, nullptr) != 0) return 1;
  RawMaster(lineMaster);
  const std::string lineName = ttyname(lineSlave);

  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  int screenMaster = -1;
  char dir[] = "/tmp/kestrel-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;

  const pid_t pid = forkpty(&screenMaster, nullptr, nullptr, &size);
  if (pid == 0) {
    close(lineSlave);
    if (chdir(dir) != 0) _exit(126);
    setenv("KESTREL_COM1", lineName.c_str(), 1);
    setenv("KESTREL_RUNTIME_DIR", dir, 1);
    setenv("TERM", "xterm-256color", 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(lineSlave);

  // Drains the screen as a terminal emulator would, and watches for the marker.
  const std::string marker = "END-OF-BENCH";
  std::atomic<bool> markerSeen{false};
  std::atomic<bool> stop{false};
  std::atomic<long long> screenBytes{0};
  std::thread drain([&] {
    std::string tail;
    char buffer[65536];
    while (!stop) {
      pollfd p{screenMaster, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(screenMaster, buffer, sizeof buffer);
      if (n <= 0) break;
      screenBytes += n;
      tail.append(buffer, static_cast<std::size_t>(n));
      if (tail.find(marker) != std::string::npos) markerSeen = true;
      if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
    }
  });

  // Start-up types the initialisation string and waits a second; then idle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idleSeconds = 5.0;
  const double cpu0 = CpuSeconds(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const double idleCpu = CpuSeconds(pid) - cpu0;
  const double idleWall = std::chrono::duration<double>(Clock::now() - t0).count();

  // Text as a BBS sends it: lines of 79 printable characters with CR LF.
  std::string text;
  const std::size_t total = static_cast<std::size_t>(megabytes) * 1024 * 1024;
  for (std::size_t i = 0; text.size() < total; ++i) {
    for (int c = 0; c < 79; ++c) text += static_cast<char>('!' + (i + static_cast<std::size_t>(c)) % 90);
    text += "\r\n";
  }
  text += marker + "\r\n";

  const double cpu1 = CpuSeconds(pid);
  const auto t1 = Clock::now();
  std::size_t sent = 0;
  while (sent < text.size()) {
    pollfd p{lineMaster, POLLOUT, 0};
    poll(&p, 1, 100);
    const ssize_t n = write(lineMaster, text.data() + sent, text.size() - sent);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  while (!markerSeen && Clock::now() - t1 < std::chrono::minutes(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t1).count();
  const double busyCpu = CpuSeconds(pid) - cpu1;

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  stop = true;
  drain.join();
  std::string cleanup = std::string("rm -rf ") + dir;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

  const double rate = static_cast<double>(text.size()) / seconds;
  std::printf("Kestrel terminal benchmark (%d MiB of text, 80x24 screen on a pty)\n", megabytes);
  std::printf("%-44s %12s %12s\n", "measure", "value", "ratio");
  std::printf("%-44s %11.2f%% %11.3f  (of the 2%% budget)\n", "idle CPU, share of one core",
              100.0 * idleCpu / idleWall, (idleCpu / idleWall) / 0.02);
  std::printf("%-44s %12.0f %11.1fx (of 1 MB/s)\n", "received text displayed, bytes/s", rate,
              rate / 1e6);
  std::printf("%-44s %12s %11.0fx (of 960 B/s)\n", "  ... against a 9600-baud line", "", rate / 960.0);
  std::printf("%-44s %12.2f\n", "CPU seconds per MiB displayed", busyCpu / megabytes);
  std::printf("%-44s %12lld\n", "bytes kestrel wrote to the screen", screenBytes.load());
  std::printf("%-44s %12s\n", "marker reached the screen", markerSeen ? "yes" : "NO");
  return markerSeen ? 0 : 1;
}
