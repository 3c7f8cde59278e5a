// The terminal as a user runs it: the real kestrel binary on a pty of its own
// (the screen, drained by this program as fast as a terminal emulator would
// read it), its COM1 another pty that this program feeds.
//
// Prints, measured side by side in one run:
//   - the CPU share of one core that kestrel takes while idle;
//   - the rate at which received text goes through the main loop onto the
//     ncurses screen, as bytes per second and as a multiple of a 9600-baud line
//     and of 1 MB/s: plain text in Dumb mode, then the same in ANSI mode, and
//     BBS-style text in ANSI mode (colour changes, cursor positioning, code
//     page 437 box drawing and shades), each in a run of its own.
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
#include <vector>

#include "core/comm_settings.h"
#include "core/extended_settings.h"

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

// What one run of the program measured.
struct Run {
  double idleShare = 0;  // of one core, while nothing arrives
  double rate = 0;       // bytes per second displayed
  double cpuPerMiB = 0;
  long long screenBytes = 0;
  bool markerSeen = false;
};

// KESTREL.CFG for the run: the default record, and for ANSI mode the block
// after it that selects the mode.
std::string Configuration(kestrel::TerminalMode mode) {
  const kestrel::SettingsImage record = kestrel::EncodeSettings(kestrel::DefaultSettings());
  std::string file(record.begin(), record.end());
  if (mode == kestrel::TerminalMode::kAnsi) {
    const std::vector<std::uint8_t> block =
        kestrel::EncodeExtendedSettings({kestrel::TerminalMode::kAnsi, kestrel::CharacterSet::kCp437});
    file.append(block.begin(), block.end());
  }
  return file;
}

// Text as a BBS sends it without escapes: lines of 79 printable characters with CR LF.
std::string PlainText(std::size_t total) {
  std::string text;
  for (std::size_t i = 0; text.size() < total; ++i) {
    for (int c = 0; c < 79; ++c) text += static_cast<char>('!' + (i + static_cast<std::size_t>(c)) % 90);
    text += "\r\n";
  }
  return text;
}

// A BBS screen's worth of art at a time: rows of box drawing and shades in
// changing colours (bold, blink for bright backgrounds), a framed menu placed
// with cursor positioning, and now and then a clear screen.
std::string BbsText(std::size_t total) {
  static const char* const kColours[] = {"\x1b[0;1;33;44m", "\x1b[0;36m", "\x1b[1;37;41m", "\x1b[0;32;40m",
                                         "\x1b[5;30;46m",  "\x1b[0;1;35m", "\x1b[0;34;47m", "\x1b[1;31m"};
  static const char kArt[] = "\xB0\xB1\xB2\xDB\xDC\xDF\xDD\xDE";
  std::string text;
  for (std::size_t screen = 0; text.size() < total; ++screen) {
    if (screen % 8 == 0) text += "\x1b[0m\x1b[2J\x1b[1;1H";
    for (int row = 0; row < 20; ++row) {
      for (int block = 0; block < 10; ++block) {
        text += kColours[(screen + static_cast<std::size_t>(row + block)) % 8];
        for (int c = 0; c < 8; ++c) text += kArt[(row + block + c) % 8];
      }
      text += "\x1b[0m\r\n";
    }
    text += "\x1b[8;20H\x1b[1;33;44m\xC9";
    text.append(38, '\xCD');
    text += "\xBB\x1b[9;20H\xBA\x1b[1;37m  (M)essages  (F)iles  (G)oodbye     \x1b[33m\xBA";
    text += "\x1b[10;20H\xC8";
    text.append(38, '\xCD');
    text += "\xBC\x1b[0m\x1b[22;1H";
  }
  return text;
}

Run RunOnce(const std::string& binary, kestrel::TerminalMode mode, const std::string& body, bool idle) {
  Run result;
  int lineMaster = -1, lineSlave = -1;
  if (openpty(&lineMaster, &lineSlave, nullptr, nullptr, nullptr) != 0) return result;
  RawMaster(lineMaster);
  const std::string lineName = ttyname(lineSlave);

  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  int screenMaster = -1;
  char dir[] = "/tmp/kestrel-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return result;
  {
    std::ofstream cfg(std::string(dir) + "/KESTREL.CFG", std::ios::binary);
    cfg << Configuration(mode);
  }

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
  if (idle) {
    const double idleSeconds = 5.0;
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    result.idleShare = (CpuSeconds(pid) - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  }

  const std::string text = body + "\x1b[0m\r\n" + marker + "\r\n";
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
  close(screenMaster);
  close(lineMaster);
  std::string cleanup = std::string("rm -rf ") + dir;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

  result.rate = static_cast<double>(text.size()) / seconds;
  result.cpuPerMiB = busyCpu / (static_cast<double>(text.size()) / (1024.0 * 1024.0));
  result.screenBytes = screenBytes.load();
  result.markerSeen = markerSeen;
  return result;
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
  const std::size_t total = static_cast<std::size_t>(megabytes) * 1024 * 1024;

  using kestrel::TerminalMode;
  const std::string plain = PlainText(total);
  const Run dumb = RunOnce(binary, TerminalMode::kDumb, plain, true);
  const Run ansiPlain = RunOnce(binary, TerminalMode::kAnsi, plain, false);
  const Run ansiBbs = RunOnce(binary, TerminalMode::kAnsi, BbsText(total), false);

  std::printf("Kestrel terminal benchmark (%d MiB of text a run, 80x24 screen on a pty)\n", megabytes);
  std::printf("%-44s %12s %12s\n", "measure", "value", "ratio");
  std::printf("%-44s %11.2f%% %11.3f  (of the 2%% budget)\n", "idle CPU, share of one core",
              100.0 * dumb.idleShare, dumb.idleShare / 0.02);
  std::printf("%-44s %12.0f %11.1fx (of 1 MB/s)\n", "received text displayed, bytes/s", dumb.rate,
              dumb.rate / 1e6);
  std::printf("%-44s %12s %11.0fx (of 960 B/s)\n", "  ... against a 9600-baud line", "", dumb.rate / 960.0);
  std::printf("%-44s %12.2f\n", "CPU seconds per MiB displayed", dumb.cpuPerMiB);
  std::printf("%-44s %12.0f %11.1fx (of 1 MB/s)\n", "ANSI mode, the same text, bytes/s", ansiPlain.rate,
              ansiPlain.rate / 1e6);
  std::printf("%-44s %12.0f %11.1fx (of 1 MB/s)\n", "ANSI mode, BBS-style text, bytes/s", ansiBbs.rate,
              ansiBbs.rate / 1e6);
  std::printf("%-44s %12s %11.2fx (of Dumb mode)\n", "  ... beside Dumb mode's plain text", "",
              ansiBbs.rate / dumb.rate);
  std::printf("%-44s %12.2f %12.2f\n", "ANSI mode CPU seconds per MiB (plain, BBS)", ansiPlain.cpuPerMiB,
              ansiBbs.cpuPerMiB);
  std::printf("%-44s %12lld\n", "bytes kestrel wrote to the screen", dumb.screenBytes);
  const bool all = dumb.markerSeen && ansiPlain.markerSeen && ansiBbs.markerSeen;
  std::printf("%-44s %12s\n", "marker reached the screen", all ? "yes" : "NO");
  return all ? 0 : 1;
}
