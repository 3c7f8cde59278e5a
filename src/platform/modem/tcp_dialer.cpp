#include "platform/modem/tcp_dialer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::modem {

namespace {

// Lookups whose thread has not ended, in every dialer of the process.
std::atomic<int> lookupsUnderWay{0};

void AddAddresses(const addrinfo* found, std::vector<SocketAddress>& out) {
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    address.family = a->ai_family;
    out.push_back(address);
  }
}

// A numeric address, taken at once, or false: the host is a name.
bool NumericAddress(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    return false;
  }
  AddAddresses(found, out);
  freeaddrinfo(found);
  return true;
}

}  // namespace

// Shared by the dialer and the lookup's thread, so that whichever is done with
// it last releases it: a dialer that gives up does not wait for the thread.
struct TcpDialer::PendingLookup {
  int ready = -1;  // an eventfd, readable once the result is in
  std::mutex mutex;
  bool done = false;
  LookupResult result;

  PendingLookup() : ready(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~PendingLookup() {
    if (ready >= 0) close(ready);
  }
  PendingLookup(const PendingLookup&) = delete;
  PendingLookup& operator=(const PendingLookup&) = delete;
};

LookupResult SystemLookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // No AI_ADDRCONFIG: on a machine with only the loopback it would hide localhost.
  hints.ai_flags = AI_NUMERICSERV;
  LookupResult result;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0 && found) {
    AddAddresses(found, result.addresses);
  }
  if (found) freeaddrinfo(found);
  return result;
}

int TcpDialer::LookupsUnderWay() { return lookupsUnderWay; }

TcpDialer::TcpDialer(Resolver resolver) : resolver_(std::move(resolver)) {}

TcpDialer::~TcpDialer() { Cancel(); }

void TcpDialer::Cancel() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  lookup_.reset();
  addresses_.clear();
  next_ = 0;
}

int TcpDialer::Release() {
  const int fd = fd_;
  fd_ = -1;
  addresses_.clear();
  return fd;
}

int TcpDialer::Fd() const { return lookup_ ? lookup_->ready : fd_; }

DialStatus TcpDialer::Start(const std::string& host, std::uint16_t port, std::int64_t now, std::int64_t deadline) {
  Cancel();
  anyRefused_ = false;
  anyOtherFailure_ = false;
  deadline_ = deadline;
  if (NumericAddress(host, port, addresses_)) return TryNext(now);

  if (lookupsUnderWay.fetch_add(1) >= kMostLookups) {
    --lookupsUnderWay;
    return DialStatus::Failed;
  }
  auto lookup = std::make_shared<PendingLookup>();
  if (lookup->ready < 0) {
    --lookupsUnderWay;
    return DialStatus::Failed;
  }
  try {
    std::thread([lookup, resolver = resolver_, host, port] {
      LookupResult result = resolver(host, port);
      {
        std::lock_guard lock(lookup->mutex);
        lookup->result = std::move(result);
        lookup->done = true;
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(lookup->ready, &one, sizeof one);
      --lookupsUnderWay;
    }).detach();
  } catch (const std::system_error&) {
    --lookupsUnderWay;
    return DialStatus::Failed;
  }
  lookup_ = std::move(lookup);
  return DialStatus::Connecting;
}

DialStatus TcpDialer::Outcome() const {
  // A refusal is a busy line only when no address failed in another way.
  return anyRefused_ && !anyOtherFailure_ ? DialStatus::Refused : DialStatus::Failed;
}

DialStatus TcpDialer::TryNext(std::int64_t now) {
  while (next_ < addresses_.size()) {
    const SocketAddress& address = addresses_[next_++];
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
    if (errno == EINPROGRESS || errno == EINTR) {
      // This address and each one after it get an equal share of what is left.
      const auto left = static_cast<std::int64_t>(addresses_.size() - next_ + 1);
      attemptDeadline_ = now + std::max<std::int64_t>(deadline_ - now, 0) / left;
      return DialStatus::Connecting;
    }
    (errno == ECONNREFUSED ? anyRefused_ : anyOtherFailure_) = true;
    close(fd_);
    fd_ = -1;
  }
  return Outcome();
}

DialStatus TcpDialer::Poll(std::int64_t now) {
  if (lookup_) {
    std::lock_guard lock(lookup_->mutex);
    if (!lookup_->done) return DialStatus::Connecting;
    addresses_ = std::move(lookup_->result.addresses);
  }
  if (lookup_) {
    lookup_.reset();
    if (addresses_.empty()) return DialStatus::NoSuchHost;
    return TryNext(now);
  }
  if (fd_ < 0) return Outcome();
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) {
    // No answer yet. The last address has until the caller's deadline; an
    // earlier one only its share, then the next is tried.
    if (now < attemptDeadline_ || next_ >= addresses_.size()) return DialStatus::Connecting;
    anyOtherFailure_ = true;
    close(fd_);
    fd_ = -1;
    return TryNext(now);
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return DialStatus::Connected;
  (error == ECONNREFUSED ? anyRefused_ : anyOtherFailure_) = true;
  close(fd_);
  fd_ = -1;
  return TryNext(now);
}

}  // namespace platform::modem
