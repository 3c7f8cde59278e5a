// Making the TCP connection of a call without blocking the program.
//
// Start resolves the host (a numeric address at once; a name through the
// system's resolver, which may take a moment) and begins a non-blocking connect
// to the first address; Poll finishes it, trying the next address when one
// fails. The caller bounds the whole by its own deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace platform::modem {

enum class DialStatus : std::uint8_t {
  Connecting,
  Connected,
  Refused,     // every address answered that nothing listens there
  Failed,      // unreachable, reset, or no socket could be had
  NoSuchHost,  // the name has no address
};

class TcpDialer {
 public:
  TcpDialer() = default;
  ~TcpDialer();
  TcpDialer(const TcpDialer&) = delete;
  TcpDialer& operator=(const TcpDialer&) = delete;

  DialStatus Start(const std::string& host, std::uint16_t port);
  DialStatus Poll();

  // The socket being connected, or -1.
  int Fd() const { return fd_; }
  // Hands the connected socket over; the dialer keeps nothing.
  int Release();
  // Gives up the attempt, closing its socket.
  void Cancel();

 private:
  struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
  };
  DialStatus TryNext();

  std::vector<Address> addresses_;
  std::size_t next_ = 0;
  int fd_ = -1;
  bool anyRefused_ = false;
  bool anyOtherFailure_ = false;
};

}  // namespace platform::modem
