#include "platform/modem/tcp_dialer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::modem {

TcpDialer::~TcpDialer() { Cancel(); }

void TcpDialer::Cancel() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  addresses_.clear();
  next_ = 0;
}

int TcpDialer::Release() {
  const int fd = fd_;
  fd_ = -1;
  addresses_.clear();
  return fd;
}

DialStatus TcpDialer::Start(const std::string& host, std::uint16_t port) {
  Cancel();
  anyRefused_ = false;
  anyOtherFailure_ = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // Not an address: a name, for the resolver.
    // No AI_ADDRCONFIG: on a machine with only the loopback it would hide localhost.
    hints.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  if (rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    return DialStatus::NoSuchHost;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    address.family = a->ai_family;
    addresses_.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses_.empty()) return DialStatus::NoSuchHost;
  return TryNext();
}

DialStatus TcpDialer::TryNext() {
  while (next_ < addresses_.size()) {
    const Address& address = addresses_[next_++];
    fd_ = socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
      anyOtherFailure_ = true;
      continue;
    }
    // Protocol replies are single bytes that must not wait for more to join them.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
      return DialStatus::Connected;
    }
    if (errno == EINPROGRESS || errno == EINTR) return DialStatus::Connecting;
    (errno == ECONNREFUSED ? anyRefused_ : anyOtherFailure_) = true;
    close(fd_);
    fd_ = -1;
  }
  // A refusal is a busy line only when no address failed in another way.
  return anyRefused_ && !anyOtherFailure_ ? DialStatus::Refused : DialStatus::Failed;
}

DialStatus TcpDialer::Poll() {
  if (fd_ < 0) return anyRefused_ && !anyOtherFailure_ ? DialStatus::Refused : DialStatus::Failed;
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return DialStatus::Connecting;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return DialStatus::Connected;
  (error == ECONNREFUSED ? anyRefused_ : anyOtherFailure_) = true;
  close(fd_);
  fd_ = -1;
  return TryNext();
}

}  // namespace platform::modem
