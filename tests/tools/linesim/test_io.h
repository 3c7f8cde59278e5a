// Byte plumbing for the line simulator's tests: the two programs at the ends of
// the line, played by the test itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace linesim_test {

using Clock = std::chrono::steady_clock;

// n bytes from a seeded generator; the first 256 are every byte value once.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed);

// Opens a pty slave the way a serial program would (no controlling terminal).
int openSlave(const std::string& path);

// Writes everything, waiting when the line pushes back; false if the fd fails first.
bool writeAll(int fd, const std::vector<std::uint8_t>& data);

struct Received {
  std::vector<std::uint8_t> bytes;
  std::vector<Clock::time_point> at;  // when each byte was read
  bool ended = false;                 // EOF, EIO or a hang-up ended the reading
};

// Reads until `want` bytes have come, the other end has gone, or `timeout`.
Received readFor(int fd, std::size_t want, std::chrono::milliseconds timeout);

// POLLHUP now (after waiting up to `timeout` for it)?
bool hungUp(int fd, std::chrono::milliseconds timeout);

}  // namespace linesim_test
