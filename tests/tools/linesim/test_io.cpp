/*
 * Plays the program at one end of the line with plain reads and writes, using poll to wait when a
 * non-blocking descriptor has no data or no room. The helpers share no state, so a test can write
 * and read one descriptor from two threads.
 */
#include "test_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <random>

namespace linesim_test {

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), gen);
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i < 256 ? all[i] : static_cast<std::uint8_t>(gen() & 0xff);
  return out;
}

int openSlave(const std::string& path) { return open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }

bool writeAll(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      // The 5 s start anew at each wait, so a slow line passes as long as it keeps making room.
      if (poll(&p, 1, 5000) <= 0 || (p.revents & (POLLHUP | POLLERR))) return false;
    } else {
      return false;
    }
  }
  return true;
}

Received readFor(int fd, std::size_t want, std::chrono::milliseconds timeout) {
  Received r;
  const auto end = Clock::now() + timeout;
  std::uint8_t buf[4096];
  while (r.bytes.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the time left is worked out
    // again.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    const auto now = Clock::now();
    if (n > 0) {
      r.bytes.insert(r.bytes.end(), buf, buf + n);
      // One stamp, taken after the read, serves all its bytes: it may be late, but not early.
      r.at.insert(r.at.end(), static_cast<std::size_t>(n), now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      r.ended = true;
      break;
    }
  }
  return r;
}

bool hungUp(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  return (p.revents & POLLHUP) != 0;
}

}  // namespace linesim_test
