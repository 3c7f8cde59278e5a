// A simulated serial line between two endpoints. Each direction is paced at the
// byte rate of the baud rate (8N1: ten bit times a byte), delayed by a one-way
// propagation time, and hit by faults drawn from a seeded generator. Bytes are
// taken from a sender only as fast as the line can carry them, so the sender's
// own buffer (its tty, its pipe) fills and it feels the line's speed.
//
// An endpoint is a pty pair (the program under test opens the slave, the
// simulator holds the master), a command spawned with pipes for stdin and
// stdout, or a socket whose other end a test holds in-process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linesim {

enum class Dir : int { AtoB = 0, BtoA = 1 };
enum class Side : int { A = 0, B = 1 };

inline int index(Dir d) { return static_cast<int>(d); }
inline int index(Side s) { return static_cast<int>(s); }
const char* name(Dir d);  // "a>b", "b>a"

// hits in per bytes, e.g. 1 in 2000. Zero hits is no fault.
struct Rate {
  std::uint64_t hits = 0;
  std::uint64_t per = 1;
  bool active() const { return hits > 0; }
  bool operator==(const Rate&) const = default;
};

// The line stops carrying bytes for durationMs: either once `at` bytes have been
// carried (the next byte waits durationMs longer than it would have), or at `at`
// milliseconds after the start (no byte starts within the window).
struct Stall {
  std::uint32_t durationMs = 0;
  bool atTime = false;
  std::uint64_t at = 0;
  bool operator==(const Stall&) const = default;
};

struct DirectionFaults {
  Rate corrupt;
  Rate drop;
  Rate insert;
  std::vector<Stall> stalls;
  // The line drops carrier once this many bytes of this direction have arrived.
  std::optional<std::uint64_t> hangupAfterBytes;
  bool operator==(const DirectionFaults&) const = default;
};

struct Endpoint {
  enum class Kind { Pty, Exec, Socket };
  Kind kind = Kind::Pty;
  std::vector<std::string> argv;  // Exec: the command and its arguments
  std::string description;        // as the user gave it, for the report

  static Endpoint pty();
  static Endpoint exec(std::vector<std::string> argv);
  static Endpoint shell(const std::string& command);  // run by /bin/sh -c
  static Endpoint socket();
  bool operator==(const Endpoint&) const = default;
};

struct Config {
  std::uint32_t baud = 9600;
  std::uint32_t delayMs[2] = {0, 0};  // per direction
  std::uint64_t seed = 1;
  DirectionFaults faults[2];
  std::optional<std::uint64_t> hangupAtMs;
  std::optional<std::uint64_t> timeoutMs;
  // A pty side is done once its user has closed the slave (after having opened it)
  // and not opened it again within this time.
  std::uint32_t lingerMs = 200;
  // End when either side is done instead of when both are.
  bool untilAny = false;
  Endpoint endpoint[2];
};

enum class FaultKind { Corrupt, Drop, Insert, Stall, Hangup };
const char* name(FaultKind k);

struct FaultEvent {
  FaultKind kind = FaultKind::Corrupt;
  Dir dir = Dir::AtoB;
  // Index of the byte hit, counted from 0 among the bytes taken from the sender in
  // this direction. For an insert, the new byte follows this one. For a stall or a
  // hang-up, the number of bytes carried before it.
  std::uint64_t byteIndex = 0;
  bool byTime = false;           // triggered by the clock, not by a byte count
  double timeMs = 0;             // since the start of the run
  std::uint8_t original = 0;     // Corrupt: the byte sent
  std::uint8_t value = 0;        // Corrupt: the byte delivered; Insert: the byte added
  std::uint32_t durationMs = 0;  // Stall
};

struct DirectionReport {
  std::uint64_t taken = 0;      // bytes taken from the sender
  std::uint64_t delivered = 0;  // bytes handed to the receiver (inserted ones included)
  std::uint64_t discarded = 0;  // bytes that arrived for a receiver that was gone
  double firstTakenMs = -1;     // when the first byte was taken, from the start; -1: none
};

struct SideReport {
  Endpoint::Kind kind = Endpoint::Kind::Pty;
  std::string description;
  std::string slavePath;       // Pty
  int opens = 0;               // Pty: times the slave was opened
  bool exited = false;         // Exec
  int waitStatus = 0;          // Exec: as from waitpid
  bool killed = false;         // Exec: ended by the simulator at the end of the run
  std::string status() const;  // "exit 0", "signal 15", "running", "opens 2"
};

enum class Ending { SidesDone, Timeout, Stopped };
const char* name(Ending e);

struct Report {
  Ending ending = Ending::SidesDone;
  bool hungUp = false;
  double elapsedMs = 0;
  DirectionReport dir[2];
  SideReport side[2];
  std::vector<FaultEvent> faults;
};

std::string formatReport(const Config& config, const Report& report);

class LineSimulator {
 public:
  // Creates the pty pairs and sockets, so that their paths and descriptors are
  // known before the run starts. Throws std::system_error when the system refuses.
  explicit LineSimulator(Config config);
  ~LineSimulator();  // stops a run still going and waits for it
  LineSimulator(const LineSimulator&) = delete;
  LineSimulator& operator=(const LineSimulator&) = delete;

  const Config& config() const;
  // The slave device of a pty side, e.g. /dev/pts/5.
  const std::string& slavePath(Side side) const;
  // The test's end of a socket side: what is written to it is sent from that side,
  // what the line delivers to that side can be read from it. Owned by the simulator
  // until the destructor; a test may shutdown() it to say it is done.
  int socketFd(Side side) const;

  // Runs the line on the calling thread until it ends.
  Report run();
  // Runs the line on a thread of its own; wait() joins it.
  void start();
  Report wait();
  // Asks a run to end. Safe from any thread and from a signal handler.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace linesim
