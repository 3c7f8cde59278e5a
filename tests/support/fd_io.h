// Reading and writing a test's end of a line (a socket or pty master) with a
// time limit, for end-to-end tests.
#pragma once

#include <chrono>
#include <string>

namespace kestrel::testing {

// Reads from fd, appending to seen, until seen contains want (true) or the
// time is up or the other end has gone (false).
bool ReadUntil(int fd, const std::string& want, std::chrono::milliseconds timeout, std::string& seen);

// Writes all of bytes; false when the other end has gone.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace kestrel::testing
