#include "support/fd_io.h"

#include <poll.h>
#include <unistd.h>

namespace kestrel::testing {

bool ReadUntil(int fd, const std::string& want, std::chrono::milliseconds timeout, std::string& seen) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (seen.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      pollfd p{fd, POLLOUT, 0};
      if (n < 0 && poll(&p, 1, 1000) > 0) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kestrel::testing
