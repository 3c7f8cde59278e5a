// The terminal as a user runs it, beside picocom, a pass-through terminal: each
// program on a screen pty of its own (drained by this program as fast as a
// terminal emulator would read it) and a line pty of its own, which this
// program feeds. Both run at once; the idle measure takes one program after
// the other, the stream, latency and display rate are taken in rounds that
// alternate between them (Kestrel, picocom, Kestrel, picocom...), and the
// medians are compared, so that a change in the machine's load during the run
// weighs on both alike. Each round's ratio and the load average after each
// round are printed too. Given another build of Kestrel (the tree before a
// change), it runs in the same rounds, and its figures are printed beside
// this build's.
//
// For each program it measures:
//   - idle: its CPU share of one core and how often it wakes (voluntary
//     context switches a second, all its threads), on a quiet line;
//   - latency: from a byte written at the far end of the line to its
//     appearance in the program's screen output;
//   - a continuous 57600-baud text stream (5760 bytes a second, written each
//     millisecond as they fall due): its CPU share of one core;
//   - display rate: megabytes of text written as fast as the line takes them,
//     timed until the last line's marker reaches the screen.
// Kestrel is measured idle a second time with its built-in modem behind COM1,
// and its display rate again in ANSI mode: the same plain text, and BBS-style
// text (colour changes, cursor positioning, code page 437 box drawing and
// shades), each in a run of its own, beside its rate in Dumb mode.
//
// Prints rows "  terminal: ..." with Kestrel's figure, picocom's and the ratio.
//
// Usage: kestrel_terminal_bench [path/to/kestrel] [megabytes] [stream seconds] [rounds] [baseline kestrel]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/comm_settings.h"
#include "core/extended_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time on a processor, all threads, from the scheduler's own count in
// nanoseconds: the clock ticks of /proc/PID/stat are too coarse for an idle
// program.
double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) total += static_cast<double>(ns) / 1e9;
  }
  closedir(dir);
  return total;
}

// Every time a thread of the process went to sleep of its own accord: the
// wake-ups that follow are what an idle program should not have.
long long VoluntarySwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  long long total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoll(line.substr(24));
    }
  }
  closedir(dir);
  return total;
}

void RawMaster(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Figures {
  double idleCpu = -1;      // share of a core
  double idleWakeups = -1;  // a second
  double latencyMedianMs = -1;
  double latencyP99Ms = -1;
  double streamCpu = -1;    // share of a core at 57600 baud
  double displayRate = -1;  // bytes a second
  bool ok = false;
};

// One program on its screen pty, the line pty's master in this program's hands.
class Subject {
 public:
  // configuration: KESTREL.CFG to start with (empty: none).
  Subject(std::vector<std::string> argv, std::vector<std::string> env, int lineMaster,
          const std::string& configuration = "")
      : lineMaster_(lineMaster) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    char dir[] = "/tmp/kestrel-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    if (!configuration.empty()) {
      std::ofstream cfg(dir_ + "/KESTREL.CFG", std::ios::binary);
      cfg << configuration;
    }
    pid_ = forkpty(&screen_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      setenv("KESTREL_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("TERM", "xterm-256color", 1);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    drain_ = std::thread([this] { Drain(); });
  }

  ~Subject() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (screen_ >= 0) close(screen_);
    if (!dir_.empty()) {
      const std::string cleanup = "rm -rf " + dir_;
      if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
  }

  pid_t Pid() const { return pid_; }

  // Until the screen has had no output for quiet seconds (at most limit).
  void Settle(double quiet, double limit) {
    const auto start = Clock::now();
    while (Since(start) < limit) {
      const double since = std::chrono::duration<double>(Clock::now() - LastOutput()).count();
      if (since >= quiet) return;
      Sleep(0.005);
    }
  }

  // Writes byte on the line and returns the seconds until it reached the screen
  // (negative when it did not within a second).
  double Echo(char byte) {
    expected_ = byte;
    seenAt_ = {};
    const auto written = Clock::now();
    writtenAt_ = written;
    armed_ = true;
    (void)!write(lineMaster_, &byte, 1);
    while (armed_ && Since(written) < 1.0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    if (armed_) {
      armed_ = false;
      return -1;
    }
    return std::chrono::duration<double>(seenAt_ - written).count();
  }

  // Watches for text in what comes to the screen from now on.
  void WatchFor(const std::string& marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    marker_ = marker;
    tail_.clear();
    markerSeen_ = false;
  }
  bool MarkerSeen() const { return markerSeen_; }

 private:
  Clock::time_point LastOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastOutput_;
  }

  void Drain() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{screen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(screen_, buffer, sizeof buffer);
      if (n <= 0) break;
      const auto now = Clock::now();
      if (armed_ && std::memchr(buffer, expected_, static_cast<std::size_t>(n)) != nullptr) {
        seenAt_ = now;
        armed_ = false;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      lastOutput_ = now;
      if (!marker_.empty() && !markerSeen_) {
        tail_.append(buffer, static_cast<std::size_t>(n));
        if (tail_.find(marker_) != std::string::npos) markerSeen_ = true;
        if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 64);
      }
    }
  }

  int lineMaster_;
  std::string dir_;
  pid_t pid_ = -1;
  int screen_ = -1;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Clock::time_point lastOutput_ = Clock::now();
  std::string marker_;
  std::string tail_;
  std::atomic<bool> markerSeen_{false};
  std::atomic<bool> armed_{false};
  std::atomic<char> expected_{0};
  Clock::time_point writtenAt_;
  Clock::time_point seenAt_;
};

// What the program writes on the line (Kestrel's modem initialisation string)
// is read and dropped, as a modem would take it.
class LineSink {
 public:
  explicit LineSink(int master) : master_(master), thread_([this] { Run(); }) {}
  ~LineSink() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) (void)!read(master_, buffer, sizeof buffer);
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Share {
  double cpu;
  double wakeups;
};

Share MeasureIdle(pid_t pid, double seconds) {
  const double cpu0 = CpuSeconds(pid);
  const long long w0 = VoluntarySwitches(pid);
  const auto t0 = Clock::now();
  Sleep(seconds);
  const double wall = Since(t0);
  return {(CpuSeconds(pid) - cpu0) / wall, static_cast<double>(VoluntarySwitches(pid) - w0) / wall};
}

// Lines of 79 printable characters and CR LF, as a BBS sends text.
std::string Text(std::size_t total) {
  std::string text;
  for (std::size_t i = 0; text.size() < total; ++i) {
    for (int c = 0; c < 79; ++c) text += static_cast<char>('!' + (i + static_cast<std::size_t>(c)) % 90);
    text += "\r\n";
  }
  return text;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 100);
    const ssize_t n = write(fd, data + sent, size - sent);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
}

// Bytes a second of body shown, written as fast as the line takes it, timed
// until the marker after it reaches the screen (-1: it did not).
double DisplayRate(Subject& subject, int lineMaster, const std::string& body) {
  const std::string marker = "END-OF-BENCH";
  const std::string text = body + "\x1b[0m\r\n" + marker + "\r\n";
  subject.WatchFor(marker);
  const auto t0 = Clock::now();
  WriteAll(lineMaster, text.data(), text.size());
  while (!subject.MarkerSeen() && Since(t0) < 300) Sleep(0.001);
  const double seconds = Since(t0);
  return subject.MarkerSeen() ? static_cast<double>(text.size()) / seconds : -1;
}

// KESTREL.CFG for ANSI mode: the default record and the block after it that
// selects the mode.
std::string AnsiConfiguration() {
  const kestrel::SettingsImage record = kestrel::EncodeSettings(kestrel::DefaultSettings());
  std::string file(record.begin(), record.end());
  const std::vector<std::uint8_t> block =
      kestrel::EncodeExtendedSettings({kestrel::TerminalMode::kAnsi, kestrel::CharacterSet::kCp437});
  file.append(block.begin(), block.end());
  return file;
}

// A BBS screen's worth of art at a time: rows of box drawing and shades in
// changing colours (bold, blink for bright backgrounds), a framed menu placed
// with cursor positioning, and now and then a clear screen.
std::string BbsText(std::size_t total) {
  static const char* const kColours[] = {"\x1b[0;1;33;44m", "\x1b[0;36m",   "\x1b[1;37;41m", "\x1b[0;32;40m",
                                         "\x1b[5;30;46m",   "\x1b[0;1;35m", "\x1b[0;34;47m", "\x1b[1;31m"};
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

// The display rate in ANSI mode, in a run of its own.
double AnsiDisplayRate(const std::string& binary, const std::string& lineName, int lineMaster,
                       const std::string& body) {
  Subject subject({binary}, {"KESTREL_COM1=" + lineName}, lineMaster, AnsiConfiguration());
  if (subject.Pid() <= 0) return -1;
  {
    LineSink sink(lineMaster);
    Sleep(1.5);
    subject.Settle(0.5, 5);
  }
  return DisplayRate(subject, lineMaster, body);
}

// Latency samples: single bytes 3 to 13 ms apart, each once the screen is
// quiet; a line end now and then keeps the text on one screen row.
void MeasureLatency(Subject& subject, int lineMaster, int samples, unsigned& seed, std::vector<double>& ms) {
  for (int i = 0; i < samples; ++i) {
    if (i % 60 == 59) {
      WriteAll(lineMaster, "\r\n", 2);
      subject.Settle(0.05, 1);
      continue;
    }
    seed = seed * 1103515245 + 12345;
    Sleep(0.003 + ((seed >> 8) % 10000) / 1e6);
    const double s = subject.Echo(i % 2 ? 'z' : 'y');
    if (s >= 0) ms.push_back(s * 1000);
    subject.Settle(0.003, 1);
  }
}

// A continuous 57600-baud stream: 5760 bytes a second, each millisecond's due.
// Returns the program's CPU share of one core while it came.
double StreamCpu(Subject& subject, int lineMaster, double streamSeconds) {
  const std::string text = Text(static_cast<std::size_t>(5760 * streamSeconds) + 1);
  const double cpu0 = CpuSeconds(subject.Pid());
  const auto t0 = Clock::now();
  std::size_t sent = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (sent < text.size()) {
    next.tv_nsec += 1'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    const auto due = std::min(text.size(), static_cast<std::size_t>(Since(t0) * 5760));
    if (due > sent) {
      WriteAll(lineMaster, text.data() + sent, due - sent);
      sent = due;
    }
  }
  subject.Settle(0.1, 5);
  return (CpuSeconds(subject.Pid()) - cpu0) / Since(t0);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One program under measure: its line (whose far end this program holds, and
// whose near end the program has open), what it says to the line drained.
struct Running {
  Running(std::vector<std::string> argv, std::vector<std::string> env, int master)
      : lineMaster(master), sink(master), subject(std::move(argv), std::move(env), master) {}
  int lineMaster;
  LineSink sink;
  Subject subject;
  std::vector<double> latencyMs;
  std::vector<double> latencyMedians;  // each round's
  std::vector<double> streamCpus;      // each round's
  std::vector<double> displayRates;
  Figures figures;
};

// Opens a line pty in raw mode; its slave's name in name. The slave is held
// open so that the line stays up while a program opens and closes it.
bool OpenLine(int& master, int& slave, std::string& name) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  RawMaster(master);
  name = ttyname(slave);
  return true;
}

void Row(const char* what, double ours, double theirs, const char* unit, int decimals) {
  char a[32], b[32], r[32] = "-";
  std::snprintf(a, sizeof a, "%.*f%s", decimals, ours, unit);
  std::snprintf(b, sizeof b, "%.*f%s", decimals, theirs, unit);
  if (theirs > 0 && ours >= 0) std::snprintf(r, sizeof r, "%.2fx", ours / theirs);
  if (theirs == 0 && ours == 0) std::snprintf(r, sizeof r, "=");
  std::printf("  terminal: %-47s%12s%12s%9s\n", what, a, b, r);
}

// The machine's load average over the last minute.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

std::string Joined(const std::vector<double>& values, const char* format) {
  std::string out;
  char one[32];
  for (double v : values) {
    std::snprintf(one, sizeof one, format, v);
    out += one;
  }
  return out;
}

// The ratio of a's figures to b's, round by round (where both have one).
std::vector<double> RoundRatios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] > 0 && b[i] > 0) ratios.push_back(a[i] / b[i]);
  return ratios;
}

void RoundsRow(const char* what, const std::vector<double>& ratios) {
  if (ratios.empty()) return;
  std::printf("  terminal:   %s, each round:%s (median %.2fx)\n", what, Joined(ratios, " %.2fx").c_str(),
              Median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  // The child changes directory before it runs the binary: the path must be absolute.
  auto absolute = [](const char* path) {
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
  };
  const std::string binary = absolute(argc > 1 ? argv[1] : KESTREL_BINARY);
  if (binary.empty()) {
    std::perror("kestrel binary");
    return 1;
  }
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 4;
  const double streamSeconds = argc > 3 ? std::atof(argv[3]) : 10;
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
  // Another build of the program (the tree before a change), measured in the
  // same rounds: its figures beside this build's.
  const std::string baseline = argc > 5 && argv[5][0] != '\0' ? absolute(argv[5]) : std::string();
  if (argc > 5 && argv[5][0] != '\0' && baseline.empty()) {
    std::perror("baseline binary");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);

  // Each program has a line of its own and all run from the start, so that
  // the measures of one can follow the other's in turns: a machine whose load
  // changes during the run changes every program's figures alike.
  int oursMaster = -1, oursSlave = -1, theirsMaster = -1, theirsSlave = -1, baseMaster = -1, baseSlave = -1;
  std::string oursLine, theirsLine, baseLine;
  if (!OpenLine(oursMaster, oursSlave, oursLine) || !OpenLine(theirsMaster, theirsSlave, theirsLine)) return 1;
  if (!baseline.empty() && !OpenLine(baseMaster, baseSlave, baseLine)) return 1;
  Figures oursFigures, theirsFigures, baseFigures;
  std::vector<double> rateRatios, latencyRatios, streamRatios, baseRateRatios, baseLatencyRatios, baseStreamRatios;
  std::vector<double> loads{LoadAverage()};
  {
    Running ours({binary}, {"KESTREL_COM1=" + oursLine}, oursMaster);
    Running theirs({"picocom", "--quiet", "--baud", "57600", "--noreset", theirsLine}, {}, theirsMaster);
    std::unique_ptr<Running> base;
    if (!baseline.empty()) base = std::make_unique<Running>(std::vector<std::string>{baseline},
                                                            std::vector<std::string>{"KESTREL_COM1=" + baseLine},
                                                            baseMaster);
    if (ours.subject.Pid() <= 0 || theirs.subject.Pid() <= 0 || (base && base->subject.Pid() <= 0)) return 1;
    // Kestrel's start-up types the initialisation string and waits a second.
    Sleep(1.5);
    std::vector<Running*> all{&ours, &theirs};
    if (base) all.push_back(base.get());
    for (Running* r : all) r->subject.Settle(0.5, 5);
    for (Running* r : all) {
      const Share idle = MeasureIdle(r->subject.Pid(), 5.0);
      r->figures.idleCpu = idle.cpu;
      r->figures.idleWakeups = idle.wakeups;
    }

    // The stream, latency and display rate in turns: ours, picocom, ours,
    // picocom... (with a baseline: ours, picocom, baseline, ...).
    const std::string text = Text(static_cast<std::size_t>(megabytes) * 1024 * 1024);
    const double streamEach = std::max(1.0, streamSeconds / rounds);
    unsigned seed = 12345;
    for (int round = 0; round < rounds; ++round) {
      for (Running* r : all) {
        r->streamCpus.push_back(StreamCpu(r->subject, r->lineMaster, streamEach));
        unsigned sd = seed;
        std::vector<double> ms;
        MeasureLatency(r->subject, r->lineMaster, std::max(60, 300 / rounds), sd, ms);
        r->latencyMs.insert(r->latencyMs.end(), ms.begin(), ms.end());
        r->latencyMedians.push_back(Median(ms));
        r->subject.Settle(0.05, 1);
        r->displayRates.push_back(DisplayRate(r->subject, r->lineMaster, text));
        r->subject.Settle(0.05, 5);
      }
      seed = seed * 1103515245 + 12345;
      loads.push_back(LoadAverage());
    }
    rateRatios = RoundRatios(ours.displayRates, theirs.displayRates);
    latencyRatios = RoundRatios(ours.latencyMedians, theirs.latencyMedians);
    streamRatios = RoundRatios(ours.streamCpus, theirs.streamCpus);
    if (base) {
      baseRateRatios = RoundRatios(ours.displayRates, base->displayRates);
      baseLatencyRatios = RoundRatios(ours.latencyMedians, base->latencyMedians);
      baseStreamRatios = RoundRatios(ours.streamCpus, base->streamCpus);
    }
    for (Running* r : all) {
      Figures& f = r->figures;
      f.latencyMedianMs = Median(r->latencyMs);
      std::vector<double> ms = r->latencyMs;
      std::sort(ms.begin(), ms.end());
      if (!ms.empty()) f.latencyP99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
      const bool allShown = std::all_of(r->displayRates.begin(), r->displayRates.end(), [](double v) { return v > 0; });
      f.displayRate = allShown ? Median(r->displayRates) : -1;
      f.streamCpu = Median(r->streamCpus);
      f.ok = f.displayRate > 0 && f.latencyMedianMs >= 0;
    }
    oursFigures = ours.figures;
    theirsFigures = theirs.figures;
    if (base) baseFigures = base->figures;
  }

  Figures modem;
  {
    Subject subject({binary}, {"KESTREL_COM1=modem"}, oursMaster);
    Sleep(1.5);
    subject.Settle(0.5, 5);
    const Share idle = MeasureIdle(subject.Pid(), 5.0);
    modem.idleCpu = idle.cpu;
    modem.idleWakeups = idle.wakeups;
  }
  const std::size_t total = static_cast<std::size_t>(megabytes) * 1024 * 1024;
  const double ansiPlain = AnsiDisplayRate(binary, oursLine, oursMaster, Text(total));
  const double ansiBbs = AnsiDisplayRate(binary, oursLine, oursMaster, BbsText(total));
  close(oursSlave);
  close(theirsSlave);
  if (baseSlave >= 0) close(baseSlave);
  const Figures& ours = oursFigures;
  const Figures& theirs = theirsFigures;

  std::printf("  terminal: %-47s%12s%12s%9s\n", "(each program on a line pty of its own, 80x24)", "Kestrel", "picocom",
              "ratio");
  std::printf("  terminal:   %d rounds, load average at the start and after each:%s\n", rounds,
              Joined(loads, " %.1f").c_str());
  Row("idle CPU, share of a core", 100 * ours.idleCpu, 100 * theirs.idleCpu, "%", 3);
  Row("idle wake-ups a second", ours.idleWakeups, theirs.idleWakeups, "", 1);
  Row("  with the built-in modem behind COM1", 100 * modem.idleCpu, 100 * theirs.idleCpu, "%", 3);
  Row("  its wake-ups a second", modem.idleWakeups, theirs.idleWakeups, "", 1);
  Row("line to screen, median", ours.latencyMedianMs, theirs.latencyMedianMs, " ms", 3);
  RoundsRow("its ratio", latencyRatios);
  Row("line to screen, 99th percentile", ours.latencyP99Ms, theirs.latencyP99Ms, " ms", 3);
  Row("CPU receiving 57600-baud text, share of a core", 100 * ours.streamCpu, 100 * theirs.streamCpu, "%", 2);
  RoundsRow("its ratio", streamRatios);
  Row("received text displayed", ours.displayRate / 1e6, theirs.displayRate / 1e6, " MB/s", 2);
  RoundsRow("its ratio", rateRatios);
  // ANSI mode beside Kestrel's own Dumb mode, not beside picocom.
  auto ansiRow = [&](const char* what, double rate) {
    char a[32] = "?", r[48] = "";
    if (rate > 0) std::snprintf(a, sizeof a, "%.2f MB/s", rate / 1e6);
    if (rate > 0 && ours.displayRate > 0) std::snprintf(r, sizeof r, "%.2fx Dumb mode", rate / ours.displayRate);
    std::printf("  terminal: %-47s%12s   %s\n", what, a, r);
  };
  ansiRow("ANSI mode, the same text displayed", ansiPlain);
  ansiRow("ANSI mode, BBS-style text displayed", ansiBbs);
  if (!baseline.empty()) {
    const Figures& base = baseFigures;
    std::printf("  terminal: %-47s%12s%12s%9s\n", "(this build beside the baseline, same rounds)", "Kestrel",
                "baseline", "ratio");
    Row("idle CPU, share of a core", 100 * ours.idleCpu, 100 * base.idleCpu, "%", 3);
    Row("line to screen, median", ours.latencyMedianMs, base.latencyMedianMs, " ms", 3);
    RoundsRow("its ratio", baseLatencyRatios);
    Row("CPU receiving 57600-baud text, share of a core", 100 * ours.streamCpu, 100 * base.streamCpu, "%", 2);
    RoundsRow("its ratio", baseStreamRatios);
    Row("received text displayed", ours.displayRate / 1e6, base.displayRate / 1e6, " MB/s", 2);
    RoundsRow("its ratio", baseRateRatios);
  }
  return ours.ok && theirs.ok && (baseline.empty() || baseFigures.ok) && ansiPlain > 0 && ansiBbs > 0 ? 0 : 1;
}
