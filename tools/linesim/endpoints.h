// Setting up the endpoints of the line: pty pairs, spawned commands, sockets.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace linesim {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pty whose master is raw (no byte changed by a line discipline either way) and
// non-blocking. The slave is not held open: the kernel keeps what is written to
// the master until someone opens the slave, and a closed slave shows as POLLHUP on
// the master, which is how the simulator sees its user come and go.
struct PtyPair {
  Fd master;
  std::string slavePath;
};
PtyPair openPty();

// A command with its stdin and stdout on pipes (non-blocking on our side), in a
// process group of its own so that it and its children can be ended together.
struct Child {
  pid_t pid = -1;
  Fd pidfd;      // readable once the child has exited
  Fd toChild;    // its stdin
  Fd fromChild;  // its stdout
};
Child spawnChild(const std::vector<std::string>& argv);

// A connected stream socket pair with small buffers, so that a sender in-process
// feels the line's pace much as it would on a tty. first is the simulator's end
// (non-blocking), second the test's.
std::pair<Fd, Fd> openSocketPair();

}  // namespace linesim
