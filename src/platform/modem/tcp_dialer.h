// Making the TCP connection of a call without blocking the program.
//
// Start takes a numeric address at once; a name goes to the resolver on a
// thread of its own, which hands the addresses back through a descriptor that
// becomes readable when they are in (the rest of the dialer, like the whole
// program, runs on the one thread that calls it). Poll then connects to the
// addresses in turn, without waiting: one that refuses or fails is left for
// the next at once, and one that does not answer is given its share of the
// time left before the deadline and then left for the next. The caller ends
// the whole at its deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace platform::modem {

enum class DialStatus : std::uint8_t {
  Connecting,
  Connected,
  Refused,     // every address answered that nothing listens there
  Failed,      // unreachable, reset, not answering, or no socket could be had
  NoSuchHost,  // the name has no address
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
};

// What a name lookup found: addresses to connect to in order (none when the
// name has none).
struct LookupResult {
  std::vector<SocketAddress> addresses;
};

// Looks a host name up for a TCP connection to port. It may take as long as
// it likes: it runs on a thread of its own, and must use nothing but its
// arguments (and what it owns itself), since a lookup that is given up runs
// on to its end unwatched.
using Resolver = std::function<LookupResult(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo).
LookupResult SystemLookup(const std::string& host, std::uint16_t port);

class TcpDialer {
 public:
  // Lookups under way at most, the given-up ones among them; a dial beyond
  // them fails rather than start another thread.
  static constexpr int kMostLookups = 4;
  // Lookups whose thread has not ended yet, in the whole process.
  static int LookupsUnderWay();

  explicit TcpDialer(Resolver resolver = SystemLookup);
  ~TcpDialer();
  TcpDialer(const TcpDialer&) = delete;
  TcpDialer& operator=(const TcpDialer&) = delete;

  // Times are microseconds of the program's clock; deadline is when the
  // caller gives up, and shares out the waits for addresses that do not answer.
  DialStatus Start(const std::string& host, std::uint16_t port, std::int64_t now, std::int64_t deadline);
  DialStatus Poll(std::int64_t now);

  // What to wait on for news: the lookup's descriptor while the name is being
  // looked up, the socket being connected, or -1.
  int Fd() const;
  // Hands the connected socket over; the dialer keeps nothing.
  int Release();
  // Gives up the attempt, closing its socket; a lookup under way is left to
  // end by itself, its result unread.
  void Cancel();

  struct PendingLookup;

 private:
  DialStatus TryNext(std::int64_t now);
  DialStatus Outcome() const;

  Resolver resolver_;
  std::shared_ptr<PendingLookup> lookup_;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  int fd_ = -1;
  std::int64_t deadline_ = 0;
  std::int64_t attemptDeadline_ = 0;
  bool anyRefused_ = false;
  bool anyOtherFailure_ = false;
};

}  // namespace platform::modem
