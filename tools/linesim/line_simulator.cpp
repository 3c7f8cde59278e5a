#include "line_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "endpoints.h"
#include "fault_plan.h"

namespace linesim {
namespace {

using Ns = std::int64_t;
constexpr Ns kMs = 1'000'000;
constexpr Ns kNever = INT64_MAX;
// A sender that was keeping the line busy is assumed to have kept it busy across
// a late wake-up of at most this long; beyond it the line counts as having idled.
constexpr Ns kCatchUp = 20 * kMs;
// How often a pty whose slave is closed is looked at again, should the open not
// be announced by inotify.
constexpr Ns kClosedPtyRecheck = 20 * kMs;
constexpr std::size_t kMaxBatch = 256;
constexpr Ns kLongestSleep = 20 * kMs;
// The longest a hang-up waits for the receivers to read what reached them.
constexpr Ns kHangupDrain = 250 * kMs;

Ns monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Ns>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A byte on the wire: it reaches the receiver at `arrival`.
struct WireByte {
  Ns arrival;
  std::uint64_t index;  // of the sender's byte it stems from
  std::uint8_t value;
  bool present;      // false for a dropped byte, which still took its time on the wire
  bool lastOfIndex;  // nothing more on the wire stems from this index
};

struct SideState {
  Endpoint::Kind kind = Endpoint::Kind::Pty;
  std::string description;
  // Pty
  Fd master;
  std::string slavePath;
  Fd inotify;
  bool slaveOpen = false;
  bool everOpened = false;
  Ns closedSince = kNever;
  int opens = 0;
  // Exec
  std::vector<std::string> argv;
  Child child;
  bool exited = false;
  int waitStatus = 0;
  bool killed = false;
  // Socket
  Fd ours;
  Fd theirs;

  bool newsPending = true;  // the last poll told of a change (a close, an open, an exit)

  bool sourceEnded = false;       // no byte will come from this side any more
  bool sinkGone = false;          // no byte can be delivered to this side any more
  std::vector<std::uint8_t> out;  // arrived, not yet taken by the receiver's fd
  std::size_t outPos = 0;

  int readFd() const {
    switch (kind) {
      case Endpoint::Kind::Pty: return master.get();
      case Endpoint::Kind::Exec: return child.fromChild.get();
      case Endpoint::Kind::Socket: return ours.get();
    }
    return -1;
  }
  int writeFd() const {
    switch (kind) {
      case Endpoint::Kind::Pty: return master.get();
      case Endpoint::Kind::Exec: return child.toChild.get();
      case Endpoint::Kind::Socket: return ours.get();
    }
    return -1;
  }
  bool outPending() const { return outPos < out.size(); }

  bool done(Ns now, Ns linger) const {
    switch (kind) {
      case Endpoint::Kind::Pty:
        return !master.valid() || (everOpened && !slaveOpen && closedSince != kNever && now - closedSince >= linger);
      case Endpoint::Kind::Exec: return exited && sourceEnded;
      case Endpoint::Kind::Socket: return sourceEnded;
    }
    return true;
  }
};

struct LineState {
  Dir dir = Dir::AtoB;
  int src = 0;
  int dst = 1;
  Ns byteNs = 0;
  Ns delayNs = 0;
  const DirectionFaults* faults = nullptr;
  std::optional<FaultPlan> plan;
  Ns nextFree = 0;          // when the transmitter can start the next byte
  bool backlogged = false;  // the last read took all it asked for: more was waiting
  std::uint64_t index = 0;  // of the next byte taken from the sender
  std::deque<WireByte> wire;
  std::vector<bool> stallDone;
  DirectionReport counts;
};

void consumePendingSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  timespec zero{};
  while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
  }
}

}  // namespace

const char* name(Dir d) { return d == Dir::AtoB ? "a>b" : "b>a"; }

const char* name(FaultKind k) {
  switch (k) {
    case FaultKind::Corrupt: return "corrupt";
    case FaultKind::Drop: return "drop";
    case FaultKind::Insert: return "insert";
    case FaultKind::Stall: return "stall";
    case FaultKind::Hangup: return "hangup";
  }
  return "?";
}

const char* name(Ending e) {
  switch (e) {
    case Ending::SidesDone: return "sides-done";
    case Ending::Timeout: return "timeout";
    case Ending::Stopped: return "stopped";
  }
  return "?";
}

Endpoint Endpoint::pty() { return Endpoint{Kind::Pty, {}, "pty"}; }
Endpoint Endpoint::exec(std::vector<std::string> argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return Endpoint{Kind::Exec, std::move(argv), "exec:" + text};
}
Endpoint Endpoint::shell(const std::string& command) {
  return Endpoint{Kind::Exec, {"/bin/sh", "-c", command}, "exec:" + command};
}
Endpoint Endpoint::socket() { return Endpoint{Kind::Socket, {}, "socket"}; }

std::string SideReport::status() const {
  switch (kind) {
    case Endpoint::Kind::Pty: return "opens " + std::to_string(opens);
    case Endpoint::Kind::Socket: return "socket";
    case Endpoint::Kind::Exec:
      if (!exited) return "running";
      std::string s = WIFEXITED(waitStatus)     ? "exit " + std::to_string(WEXITSTATUS(waitStatus))
                      : WIFSIGNALED(waitStatus) ? "signal " + std::to_string(WTERMSIG(waitStatus))
                                                : "status " + std::to_string(waitStatus);
      return killed ? s + " (ended by linesim)" : s;
  }
  return "?";
}

struct LineSimulator::Impl {
  Config config;
  SideState side[2];
  LineState line[2];
  Fd wake;
  std::thread thread;
  std::exception_ptr error;
  Report result;
  bool ran = false;

  Ns t0 = 0;
  Report report;
  bool hungUp = false;
  std::optional<FaultEvent> hangupPending;
  bool sourcesFrozen = false;  // ending: the line takes no more bytes
  Ns hangupGraceEnd = kNever;
  bool stopRequested = false;

  explicit Impl(Config c) : config(std::move(c)) {
    if (config.baud == 0) throw std::invalid_argument("baud rate must be positive");
    wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    for (int s = 0; s < 2; ++s) {
      SideState& st = side[s];
      const Endpoint& ep = config.endpoint[s];
      st.kind = ep.kind;
      st.description = ep.description;
      if (ep.kind == Endpoint::Kind::Pty) {
        PtyPair p = openPty();
        st.master = std::move(p.master);
        st.slavePath = std::move(p.slavePath);
        st.inotify = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (st.inotify.valid() && inotify_add_watch(st.inotify.get(), st.slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
          st.inotify.reset();
        }
      } else if (ep.kind == Endpoint::Kind::Socket) {
        auto [ours, theirs] = openSocketPair();
        st.ours = std::move(ours);
        st.theirs = std::move(theirs);
      } else {
        if (ep.argv.empty()) throw std::invalid_argument("exec endpoint without a command");
        st.argv = ep.argv;
      }
    }
  }

  Ns sinceStart(Ns t) const { return t - t0; }
  double msOf(Ns t) const { return static_cast<double>(t - t0) / 1e6; }

  void record(FaultEvent e) { report.faults.push_back(e); }

  // --- the sides -------------------------------------------------------------

  void refreshPty(SideState& s, Ns now) {
    if (!s.master.valid()) return;
    if (s.inotify.valid()) {
      alignas(inotify_event) char buf[4096];
      for (;;) {
        const ssize_t n = read(s.inotify.get(), buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          if (ev->mask & IN_OPEN) {
            s.everOpened = true;
            ++s.opens;
          }
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
    }
    pollfd p{s.master.get(), POLLIN, 0};
    (void)poll(&p, 1, 0);
    const bool hup = (p.revents & POLLHUP) != 0;
    if (!hup && !s.slaveOpen) {
      s.slaveOpen = true;
      if (!s.inotify.valid()) {
        s.everOpened = true;
        ++s.opens;
      }
      s.closedSince = kNever;
    } else if (hup && s.slaveOpen) {
      s.slaveOpen = false;
      s.closedSince = now;
    }
    if (hup && s.everOpened && s.closedSince == kNever) s.closedSince = now;
  }

  void refreshChild(SideState& s) {
    if (s.exited || s.child.pid < 0) return;
    int status = 0;
    if (waitpid(s.child.pid, &status, WNOHANG) == s.child.pid) {
      s.exited = true;
      s.waitStatus = status;
      s.child.pidfd.reset();
      s.child.toChild.reset();
      s.sinkGone = true;
    }
  }

  void terminateChild(SideState& s, Ns grace) {
    if (s.kind != Endpoint::Kind::Exec || s.child.pid < 0 || s.exited) return;
    s.child.toChild.reset();
    s.child.fromChild.reset();
    auto waitFor = [&](Ns span) {
      const Ns end = monotonicNs() + span;
      for (;;) {
        refreshChild(s);
        if (s.exited) return true;
        const Ns left = end - monotonicNs();
        if (left <= 0) return false;
        pollfd p{s.child.pidfd.get(), POLLIN, 0};
        (void)poll(&p, 1, static_cast<int>(std::min<Ns>(left / kMs + 1, 100)));
      }
    };
    if (waitFor(grace)) return;
    s.killed = true;
    kill(-s.child.pid, SIGTERM);
    if (waitFor(1000 * kMs)) return;
    kill(-s.child.pid, SIGKILL);
    int status = 0;
    if (waitpid(s.child.pid, &status, 0) == s.child.pid) {
      s.exited = true;
      s.waitStatus = status;
    }
  }

  // --- the line ----------------------------------------------------------------

  // The end of the time stall that covers t, or t when none does.
  Ns outOfTimeStalls(const LineState& L, Ns t) const {
    bool moved = true;
    while (moved) {
      moved = false;
      for (const Stall& st : L.faults->stalls) {
        if (!st.atTime) continue;
        const Ns from = t0 + static_cast<Ns>(st.at) * kMs;
        const Ns to = from + static_cast<Ns>(st.durationMs) * kMs;
        if (t >= from && t < to) {
          t = to;
          moved = true;
        }
      }
    }
    return t;
  }

  std::uint64_t bytesAllowed(const LineState& L) const {
    if (!L.faults->hangupAfterBytes) return kMaxBatch;
    const std::uint64_t limit = *L.faults->hangupAfterBytes;
    return L.index >= limit ? 0 : std::min<std::uint64_t>(kMaxBatch, limit - L.index);
  }

  bool wantsToTake(const LineState& L, Ns now) const {
    const SideState& s = side[L.src];
    return !hungUp && !sourcesFrozen && !s.sourceEnded && s.readFd() >= 0 && now >= L.nextFree &&
           outOfTimeStalls(L, now) == now && bytesAllowed(L) > 0;
  }

  void recordTimeStalls(LineState& L, Ns now) {
    for (std::size_t i = 0; i < L.faults->stalls.size(); ++i) {
      const Stall& st = L.faults->stalls[i];
      if (!st.atTime || L.stallDone[i]) continue;
      const Ns from = t0 + static_cast<Ns>(st.at) * kMs;
      if (now < from) continue;
      L.stallDone[i] = true;
      record({FaultKind::Stall, L.dir, L.index, true, msOf(from), 0, 0, st.durationMs});
    }
  }

  void take(LineState& L, Ns now) {
    if (!wantsToTake(L, now)) return;
    SideState& s = side[L.src];
    std::size_t want = 1;
    Ns slot = std::max(L.nextFree, now);
    if (L.backlogged) {
      slot = std::max(L.nextFree, now - kCatchUp);
      want = static_cast<std::size_t>(1 + (now - slot) / L.byteNs);
    }
    want = std::min<std::size_t>(want, bytesAllowed(L));
    std::uint8_t buf[kMaxBatch];
    const ssize_t n = read(s.readFd(), buf, want);
    if (n < 0) {
      L.backlogged = false;
      if (errno == EAGAIN || errno == EINTR) {
        if (s.kind == Endpoint::Kind::Exec && s.exited) s.sourceEnded = true;
      } else if (errno == EIO && s.kind == Endpoint::Kind::Pty) {
        // No slave open and nothing left that it wrote: wait for the next open.
      } else {
        s.sourceEnded = true;
      }
      return;
    }
    if (n == 0) {
      L.backlogged = false;
      s.sourceEnded = true;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const std::uint64_t idx = L.index++;
      Ns start = slot;
      for (std::size_t k = 0; k < L.faults->stalls.size(); ++k) {
        const Stall& st = L.faults->stalls[k];
        if (st.atTime || L.stallDone[k] || st.at != idx) continue;
        L.stallDone[k] = true;
        // Counted from now, not from a catch-up slot in the past, so that the byte
        // arrives at least the stall's length after everything before it.
        start = std::max(start, now);
        record({FaultKind::Stall, L.dir, idx, false, msOf(start), 0, 0, st.durationMs});
        start += static_cast<Ns>(st.durationMs) * kMs;
      }
      start = outOfTimeStalls(L, start);
      const ByteFate fate = L.plan->fate(idx, buf[i]);
      std::uint8_t value = buf[i];
      if (fate.dropped) record({FaultKind::Drop, L.dir, idx, false, msOf(start), buf[i], 0, 0});
      if (fate.corruptTo) {
        value = *fate.corruptTo;
        record({FaultKind::Corrupt, L.dir, idx, false, msOf(start), buf[i], value, 0});
      }
      slot = start + L.byteNs;
      L.wire.push_back({slot + L.delayNs, idx, value, !fate.dropped, !fate.inserted});
      if (fate.inserted) {
        // Line noise that frames as a character takes a character's time.
        record({FaultKind::Insert, L.dir, idx, false, msOf(slot), 0, *fate.inserted, 0});
        slot += L.byteNs;
        L.wire.push_back({slot + L.delayNs, idx, *fate.inserted, true, true});
      }
      if (L.counts.taken == 0) L.counts.firstTakenMs = msOf(start);
      ++L.counts.taken;
    }
    L.nextFree = slot;
    L.backlogged = static_cast<std::size_t>(n) == want;
  }

  void deliver(LineState& L, Ns now) {
    SideState& d = side[L.dst];
    while (!L.wire.empty() && L.wire.front().arrival <= now && !hangupPending) {
      const WireByte w = L.wire.front();
      L.wire.pop_front();
      if (w.present) {
        if (d.sinkGone) {
          ++L.counts.discarded;
        } else {
          d.out.push_back(w.value);
        }
      }
      if (w.lastOfIndex && L.faults->hangupAfterBytes && w.index + 1 == *L.faults->hangupAfterBytes) {
        hangupPending = FaultEvent{FaultKind::Hangup, L.dir, w.index + 1, false, msOf(now), 0, 0, 0};
      }
    }
  }

  // The direction whose receiver is side s.
  LineState& lineTo(int s) { return line[s == 0 ? 1 : 0]; }

  void flush(int s) {
    SideState& d = side[s];
    DirectionReport& counts = lineTo(s).counts;
    while (d.outPending() && !d.sinkGone) {
      const int fd = d.writeFd();
      const std::size_t len = d.out.size() - d.outPos;
      const ssize_t n = d.kind == Endpoint::Kind::Socket ? send(fd, d.out.data() + d.outPos, len, MSG_NOSIGNAL)
                                                         : write(fd, d.out.data() + d.outPos, len);
      if (n > 0) {
        d.outPos += static_cast<std::size_t>(n);
        counts.delivered += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR || (errno == EIO && d.kind == Endpoint::Kind::Pty))) break;
      if (n < 0 && errno == EPIPE) consumePendingSigpipe();
      d.sinkGone = true;
    }
    if (d.sinkGone && d.outPending()) {
      counts.discarded += d.out.size() - d.outPos;
      d.outPos = d.out.size();
    }
    if (!d.outPending()) {
      d.out.clear();
      d.outPos = 0;
    }
  }

  void discardInFlight() {
    for (int s = 0; s < 2; ++s) {
      SideState& d = side[s];
      DirectionReport& counts = lineTo(s).counts;
      counts.discarded += d.out.size() - d.outPos;
      d.out.clear();
      d.outPos = 0;
      for (const WireByte& w : lineTo(s).wire) counts.discarded += w.present ? 1 : 0;
      lineTo(s).wire.clear();
    }
  }

  // Closing a master flushes what its slave has not read yet. So that a hang-up
  // after N bytes leaves the receiver exactly N bytes to read, the hang-up waits
  // (a little) for an open slave to read what has already been delivered to it.
  // The slave's input count is only visible on the slave: look through an fd of
  // our own that reads nothing.
  void letOpenSlavesReadWhatArrived() {
    Fd probe[2];
    for (int s = 0; s < 2; ++s) {
      if (side[s].kind == Endpoint::Kind::Pty && side[s].master.valid() && side[s].slaveOpen) {
        probe[s] = Fd(open(side[s].slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      }
    }
    const Ns deadline = monotonicNs() + kHangupDrain;
    int quiet = 0;
    while (quiet < 2 && monotonicNs() < deadline) {
      int waiting = 0;
      for (const Fd& p : probe) {
        int n = 0;
        if (p.valid() && ioctl(p.get(), FIONREAD, &n) == 0) waiting += n;
      }
      quiet = waiting == 0 ? quiet + 1 : 0;
      const timespec ms{0, 1'000'000};
      nanosleep(&ms, nullptr);
    }
  }

  void hangUp(const FaultEvent& event, Ns now) {
    flush(0);
    flush(1);
    letOpenSlavesReadWhatArrived();
    record(event);
    hungUp = true;
    report.hungUp = true;
    discardInFlight();
    for (SideState& s : side) {
      s.sourceEnded = true;
      s.sinkGone = true;
      switch (s.kind) {
        case Endpoint::Kind::Pty:
          // Closing the master hangs up the slave: its reader gets EOF, its poll POLLHUP.
          s.master.reset();
          s.inotify.reset();
          break;
        case Endpoint::Kind::Exec:
          s.child.toChild.reset();
          s.child.fromChild.reset();
          break;
        case Endpoint::Kind::Socket: (void)shutdown(s.ours.get(), SHUT_RDWR); break;
      }
    }
    hangupGraceEnd = now + 3000 * kMs;
  }

  bool finished(Ns now) {
    const Ns linger = static_cast<Ns>(config.lingerMs) * kMs;
    const bool done0 = side[0].done(now, linger);
    const bool done1 = side[1].done(now, linger);
    if (!(config.untilAny ? (done0 || done1) : (done0 && done1))) return false;
    sourcesFrozen = true;
    // What is still on its way to a side that can take it gets there first (a socket
    // whose user has stopped sending may still be reading; a closed pty is not).
    for (int s = 0; s < 2; ++s) {
      if (side[s].sinkGone || (side[s].kind == Endpoint::Kind::Pty && side[s].done(now, linger))) continue;
      if (!lineTo(s).wire.empty() || side[s].outPending()) return false;
    }
    return true;
  }

  // --- the loop ------------------------------------------------------------------

  Report runLoop() {
    t0 = monotonicNs();
    for (int d = 0; d < 2; ++d) {
      LineState& L = line[d];
      L.dir = static_cast<Dir>(d);
      L.src = d;
      L.dst = 1 - d;
      L.byteNs = (10'000'000'000LL + config.baud - 1) / config.baud;
      L.delayNs = static_cast<Ns>(config.delayMs[d]) * kMs;
      L.faults = &config.faults[d];
      L.plan.emplace(config.seed, L.dir, config.faults[d]);
      L.nextFree = t0;
      L.stallDone.assign(config.faults[d].stalls.size(), false);
    }
    for (SideState& s : side) {
      if (s.kind != Endpoint::Kind::Exec) continue;
      s.child = spawnChild(s.argv);
    }
    for (LineState& L : line) {
      if (L.faults->hangupAfterBytes && *L.faults->hangupAfterBytes == 0 && !hangupPending) {
        hangupPending = FaultEvent{FaultKind::Hangup, L.dir, 0, false, 0, 0, 0, 0};
      }
    }

    Ending ending = Ending::SidesDone;
    for (;;) {
      Ns now = monotonicNs();
      if (stopRequested) {
        ending = Ending::Stopped;
        break;
      }
      if (config.timeoutMs && sinceStart(now) >= static_cast<Ns>(*config.timeoutMs) * kMs) {
        ending = Ending::Timeout;
        break;
      }
      // Only what the last poll told of is looked at, so that a byte at 9600 baud
      // costs few system calls.
      for (SideState& s : side) {
        if (s.kind == Endpoint::Kind::Pty && (s.newsPending || !s.slaveOpen)) refreshPty(s, now);
        if (s.kind == Endpoint::Kind::Exec && s.newsPending) refreshChild(s);
        s.newsPending = false;
      }
      if (!hungUp && !hangupPending && config.hangupAtMs &&
          sinceStart(now) >= static_cast<Ns>(*config.hangupAtMs) * kMs) {
        hangupPending = FaultEvent{
            FaultKind::Hangup, Dir::AtoB, line[0].index, true, static_cast<double>(*config.hangupAtMs), 0, 0, 0};
      }
      for (LineState& L : line) {
        recordTimeStalls(L, now);
        take(L, now);
        deliver(L, now);
      }
      flush(0);
      flush(1);
      if (hangupPending && !hungUp) {
        hangUp(*hangupPending, now);
        hangupPending.reset();
      }
      if (hungUp && now >= hangupGraceEnd) {
        for (SideState& s : side) terminateChild(s, 0);
      }
      if (finished(now)) break;

      // Sleep until something can happen: a byte due, the transmitter free, a
      // descriptor ready, a fault due, a deadline.
      Ns until = kNever;
      auto wakeAt = [&](Ns t) { until = std::min(until, t); };
      std::vector<pollfd> fds;
      std::vector<int> owner;  // the side each entry of fds tells of, -1 for the stop event
      auto watch = [&](int who, int fd, short events) {
        fds.push_back({fd, events, 0});
        owner.push_back(who);
      };
      watch(-1, wake.get(), POLLIN);
      for (const LineState& L : line) {
        if (!L.wire.empty()) wakeAt(L.wire.front().arrival);
        if (now < L.nextFree && !hungUp && !sourcesFrozen) wakeAt(L.nextFree);
        const Ns stallEnd = outOfTimeStalls(L, now);
        if (stallEnd != now) wakeAt(stallEnd);
        for (std::size_t i = 0; i < L.faults->stalls.size(); ++i) {
          if (L.faults->stalls[i].atTime && !L.stallDone[i]) {
            wakeAt(t0 + static_cast<Ns>(L.faults->stalls[i].at) * kMs);
          }
        }
      }
      if (config.hangupAtMs && !hungUp) wakeAt(t0 + static_cast<Ns>(*config.hangupAtMs) * kMs);
      if (config.timeoutMs) wakeAt(t0 + static_cast<Ns>(*config.timeoutMs) * kMs);
      if (hungUp) wakeAt(hangupGraceEnd);
      for (int s = 0; s < 2; ++s) {
        SideState& st = side[s];
        const bool read = wantsToTake(line[s], now);
        const short events = static_cast<short>((read ? POLLIN : 0) | (st.outPending() && !st.sinkGone ? POLLOUT : 0));
        switch (st.kind) {
          case Endpoint::Kind::Pty:
            if (!st.master.valid()) break;
            if (st.slaveOpen) {
              watch(s, st.master.get(), events);  // POLLHUP tells of the close
            } else {
              if (st.inotify.valid()) watch(s, st.inotify.get(), POLLIN);
              wakeAt(now + kClosedPtyRecheck);
              if (st.everOpened && st.closedSince != kNever) {
                wakeAt(st.closedSince + static_cast<Ns>(config.lingerMs) * kMs);
              }
            }
            break;
          case Endpoint::Kind::Exec:
            if (!st.exited && st.child.pidfd.valid()) watch(s, st.child.pidfd.get(), POLLIN);
            if (read && st.child.fromChild.valid()) watch(-2, st.child.fromChild.get(), POLLIN);
            if ((events & POLLOUT) && st.child.toChild.valid()) watch(-2, st.child.toChild.get(), POLLOUT);
            break;
          case Endpoint::Kind::Socket:
            if (events != 0 && !hungUp) watch(-2, st.ours.get(), events);
            break;
        }
      }
      timespec ts{};
      timespec* tsp = nullptr;
      if (until != kNever) {
        // The kernel lets a poll's timeout run late by a thousandth of its length;
        // long sleeps are cut up so that a 300 ms delay is not 0.3 ms long.
        const Ns left = std::clamp<Ns>(until - monotonicNs(), 0, kLongestSleep);
        ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
        tsp = &ts;
      }
      if (ppoll(fds.data(), fds.size(), tsp, nullptr) > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (fds[i].revents == 0) continue;
          if (owner[i] == -1) {
            std::uint64_t count = 0;
            stopRequested = read(wake.get(), &count, sizeof count) == sizeof count;
          } else if (owner[i] >= 0 && (fds[i].revents & (POLLHUP | POLLIN | POLLERR))) {
            // A pty master's POLLHUP, a pty's inotify event, a command's exit.
            if (side[owner[i]].kind != Endpoint::Kind::Pty || (fds[i].revents & POLLHUP) ||
                fds[i].fd == side[owner[i]].inotify.get()) {
              side[owner[i]].newsPending = true;
            }
          }
        }
      }
    }

    // Ending the line: whatever is still in flight is lost, a pty still open is hung
    // up, a command still running gets its pipes closed and then a signal.
    const Ns end = monotonicNs();
    discardInFlight();
    for (SideState& s : side) {
      if (s.kind == Endpoint::Kind::Pty) {
        refreshPty(s, end);
        s.master.reset();
        s.inotify.reset();
      } else if (s.kind == Endpoint::Kind::Socket) {
        (void)shutdown(s.ours.get(), SHUT_RDWR);
      } else {
        terminateChild(s, (ending == Ending::SidesDone ? 2000 : 300) * kMs);
      }
    }
    report.ending = ending;
    report.elapsedMs = static_cast<double>(end - t0) / 1e6;
    for (int d = 0; d < 2; ++d) report.dir[d] = line[d].counts;
    for (int s = 0; s < 2; ++s) {
      const SideState& st = side[s];
      SideReport& r = report.side[s];
      r.kind = st.kind;
      r.description = st.description;
      r.slavePath = st.slavePath;
      r.opens = st.opens;
      r.exited = st.exited;
      r.waitStatus = st.waitStatus;
      r.killed = st.killed;
    }
    return report;
  }

  Report runGuarded() {
    if (ran) throw std::logic_error("a line simulator runs once");
    ran = true;
    // A receiver that has gone away must not kill the simulator with SIGPIPE.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // Wake-ups on time: bytes at 9600 baud are about a millisecond apart.
    const int oldSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    (void)prctl(PR_SET_TIMERSLACK, 10'000UL, 0, 0, 0);
    auto restore = [&] {
      consumePendingSigpipe();
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      if (oldSlack > 0) (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(oldSlack), 0, 0, 0);
    };
    try {
      Report r = runLoop();
      restore();
      return r;
    } catch (...) {
      for (SideState& s : side) terminateChild(s, 0);
      restore();
      throw;
    }
  }
};

LineSimulator::LineSimulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

LineSimulator::~LineSimulator() {
  if (impl_->thread.joinable()) {
    stop();
    impl_->thread.join();
  }
}

const Config& LineSimulator::config() const { return impl_->config; }
const std::string& LineSimulator::slavePath(Side s) const { return impl_->side[index(s)].slavePath; }
int LineSimulator::socketFd(Side s) const { return impl_->side[index(s)].theirs.get(); }

Report LineSimulator::run() { return impl_->runGuarded(); }

void LineSimulator::start() {
  if (impl_->thread.joinable() || impl_->ran) throw std::logic_error("a line simulator runs once");
  impl_->thread = std::thread([impl = impl_.get()] {
    try {
      impl->result = impl->runGuarded();
    } catch (...) {
      impl->error = std::current_exception();
    }
  });
}

Report LineSimulator::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->error) std::rethrow_exception(impl_->error);
  return impl_->result;
}

void LineSimulator::stop() {
  const std::uint64_t one = 1;
  (void)!write(impl_->wake.get(), &one, sizeof one);
}

}  // namespace linesim
