/*
 * Runs a one-connection-at-a-time TCP server on a background thread. Run accepts a connection and
 * hands it to Serve, whose poll loop moves bytes between the socket, the caller's queue and an
 * optional child command, with ServerTelnet unescaping what comes in and escaping what goes out.
 * The public calls meet the thread only in State: they change it under the mutex and write to the
 * wake pipe so that poll returns, and the thread reports back through the condition variable. The
 * constructor starts the thread last, and the destructor joins it before closing the descriptors
 * it polls.
 */
#include "telnet_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace telnetpeer {
namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kDm = 242, kSe = 240;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Leaves -1 behind, so closing twice does nothing and a test for >= 0 tells whether the descriptor
// is still open.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The server's half of the protocol for one connection.
class ServerTelnet {
 public:
  // Say records each of these offers and requests, so the client's agreeing answers to them draw
  // no further reply from Answer.
  std::string Open() {
    std::string out;
    Say(out, kWill, kEcho);
    Say(out, kWill, kSga);
    Say(out, kDo, kTtype);
    Say(out, kDo, kNaws);
    return out;
  }

  // The parser's state outlives the call, so a sequence split between two reads is still
  // understood: IAC DO at the end of one buffer and the option at the start of the next give one
  // command.
  void Receive(const std::uint8_t* p, std::size_t n, std::string& data, std::string& reply,
               std::vector<OptionCommand>& commands) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = p[i];
      switch (parse_) {
        case 0:  // data
          if (b == kIac) {
            parse_ = 1;
          } else if (b == 0 && lastCr_) {
            lastCr_ = false;
          } else {
            // Outside BINARY a bare CR arrives as CR NUL, so 0D 00 becomes 0D while 0D 0A passes
            // whole. Once the client has said WILL BINARY, a NUL after a CR is data and stays.
            lastCr_ = b == '\r' && !theyWill_[kBinary];
            data += static_cast<char>(b);
          }
          break;
        case 1:  // after IAC
          lastCr_ = false;
          if (b == kIac) {
            data += static_cast<char>(b);
            parse_ = 0;
          } else if (b >= kWill) {
            // IAC itself was handled above, so only 251 to 254 get here, the four verbs that take
            // an option byte.
            verb_ = b;
            parse_ = 2;
          } else {
            // A command of its own (BRK, IP, AYT...) is seen as one with no option.
            if (b != kSb) commands.push_back({b, 0});
            parse_ = b == kSb ? 3 : 0;
          }
          break;
        case 2:  // option of WILL/WONT/DO/DONT
          commands.push_back({verb_, b});
          Answer(verb_, b, reply);
          parse_ = 0;
          break;
        case 3:  // subnegotiation
          if (b == kIac) parse_ = 4;
          break;
        // Only IAC SE ends a subnegotiation; after any other pair, a doubled IAC included,
        // skipping goes on. Its contents are dropped.
        case 4: parse_ = b == kSe ? 0 : 3; break;
      }
    }
  }

  // Doubles each 255 and adds a NUL to a CR that no LF follows, unless we have agreed to send
  // BINARY. Thus 0D 0A goes unchanged, and 0D 41 becomes 0D 00 41. A CR at the end of data counts
  // as bare, since the next piece is not known here.
  void Escape(const std::string& data, std::string& out) const {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(data[i]);
      out += data[i];
      if (b == kIac) out += data[i];
      if (b == '\r' && !weWill_[kBinary] && (i + 1 == data.size() || data[i + 1] != '\n')) out += '\0';
    }
  }

 private:
  static bool WeOffer(std::uint8_t option) { return option == kBinary || option == kEcho || option == kSga; }
  static bool WeAccept(std::uint8_t option) { return option == kBinary || option == kSga; }

  // Each verb sent goes through here, so the flags match what the client has been told; Answer and
  // Escape rely on that.
  void Say(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
    if (verb == kWill) weWill_[option] = true;
    if (verb == kWont) weWill_[option] = false;
    if (verb == kDo) doSent_[option] = true;
  }

  // Replies to a request only where it changes something or must be refused, so that two sides
  // confirming each other cannot loop. DO ECHO after our opening WILL ECHO gets silence; DO BINARY
  // gets WILL BINARY the first time and nothing when repeated.
  void Answer(std::uint8_t verb, std::uint8_t option, std::string& reply) {
    switch (verb) {
      case kDo:
        if (!WeOffer(option)) {
          Say(reply, kWont, option);
        } else if (!weWill_[option]) {
          Say(reply, kWill, option);
        }
        break;
      case kDont:
        if (weWill_[option]) Say(reply, kWont, option);
        break;
      case kWill:
        if (WeAccept(option)) {
          theyWill_[option] = true;
          if (!doSent_[option]) Say(reply, kDo, option);
        } else if (!doSent_[option]) {
          // An option we asked for ourselves, such as the terminal type, is not refused when the
          // client agrees to it.
          Say(reply, kDont, option);
        }
        break;
      case kWont: theyWill_[option] = false; break;
    }
  }

  // 0 data, 1 after IAC, 2 awaiting an option, 3 in a subnegotiation, 4 after an IAC within one.
  int parse_ = 0;
  std::uint8_t verb_ = 0;
  bool lastCr_ = false;
  std::array<bool, 256> weWill_{};
  std::array<bool, 256> theyWill_{};
  std::array<bool, 256> doSent_{};
};

}  // namespace

struct TelnetPeer::State {
  PeerOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string error;
  std::uint16_t port = 0;
  int listenFd = -1;
  int wake[2] = {-1, -1};
  // Set by the destructor and read by the thread, both under mutex.
  bool stop = false;

  // Guarded by mutex.
  int connections = 0;
  bool connected = false;
  std::string received;
  std::vector<OptionCommand> commands;
  // What the caller queued, not yet escaped, in order; a piece may end with a
  // Synch.
  struct Queued {
    std::string data;
    bool synch = false;
    UrgentByte urgent = UrgentByte::Iac;
  };
  std::vector<Queued> toSend;
  bool closeAsked = false;
  bool commandRunning = false;
  int commandStatus = -1;

  std::thread thread;

  // The byte means only that State should be looked at again. The pipe does not block, and if it
  // is full the write may fail, as the bytes already in it will wake the thread.
  void Wake() {
    const char c = 0;
    [[maybe_unused]] ssize_t n = write(wake[1], &c, 1);
  }

  void Run();
  void Serve(int conn);
};

// Handles one connection from banner to close on the server's thread, and returns with the child
// reaped and State ready for the next one.
void TelnetPeer::State::Serve(int conn) {
  SetNonBlocking(conn);
  const int on = 1;
  setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ServerTelnet telnet;
  std::string out;  // bytes for the connection, already escaped
  // Places in out of bytes that go as urgent data, in order.
  std::deque<std::size_t> urgentAt;
  if (options.telnet) out += telnet.Open();
  auto escape = [&](const std::string& data) {
    if (options.telnet) {
      telnet.Escape(data, out);
    } else {
      out += data;
    }
  };
  escape(options.banner);

  pid_t child = -1;
  int childIn = -1, childOut = -1;
  std::string toChild;
  if (!options.command.empty()) {
    int in[2], outPipe[2];
    if (pipe(in) == 0 && pipe(outPipe) == 0) {
      child = fork();
      if (child == 0) {
        // The child must drop its own copy of the input pipe's writing end, or it would never see
        // its input end.
        dup2(in[0], 0);
        dup2(outPipe[1], 1);
        close(in[0]);
        close(in[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        execl("/bin/sh", "sh", "-c", options.command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      // Were the parent to keep the output pipe's writing end, reading childOut would never report
      // that the command has finished.
      close(in[0]);
      close(outPipe[1]);
      childIn = in[1];
      childOut = outPipe[0];
      SetNonBlocking(childIn);
      SetNonBlocking(childOut);
    }
  }

  bool peerClosed = false;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stop) break;
      for (const Queued& piece : toSend) {
        escape(piece.data);
        if (piece.synch && options.telnet) {
          // Notes where the urgent byte will lie: with 10 bytes waiting, IAC goes to offset 10 and
          // DM to 11, so the entry is 10 or 11. A raw connection sends nothing for a Synch.
          urgentAt.push_back(out.size() + (piece.urgent == UrgentByte::DataMark ? 1 : 0));
          out += static_cast<char>(kIac);
          out += static_cast<char>(kDm);
        }
      }
      toSend.clear();
      // The queue was moved into out just above, so an empty out means that everything queued
      // before the close has been sent.
      if (closeAsked && out.empty()) break;
    }
    if (peerClosed && childOut < 0) break;
    pollfd fds[4];
    int n = 0;
    fds[n++] = {wake[0], POLLIN, 0};
    const int connIndex = n;
    // After the peer's end of stream the socket would stay readable, so POLLIN is no longer asked
    // for. POLLOUT is asked for only with bytes waiting, as an idle socket is nearly always
    // writable.
    fds[n++] = {conn, static_cast<short>((peerClosed ? 0 : POLLIN) | (out.empty() ? 0 : POLLOUT)), 0};
    int outIndex = -1, inIndex = -1;
    if (childOut >= 0) {
      outIndex = n;
      fds[n++] = {childOut, POLLIN, 0};
    }
    if (childIn >= 0 && !toChild.empty()) {
      inIndex = n;
      fds[n++] = {childIn, POLLOUT, 0};
    }
    if (poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      [[maybe_unused]] ssize_t r = read(wake[0], drain, sizeof drain);
    }
    if (fds[connIndex].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buffer[4096];
      const ssize_t got = recv(conn, buffer, sizeof buffer, 0);
      if (got > 0) {
        std::string data, reply;
        std::vector<OptionCommand> seen;
        if (options.telnet) {
          telnet.Receive(buffer, static_cast<std::size_t>(got), data, reply, seen);
        } else {
          data.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        }
        // The reply goes ahead of the echo: Receive may just have switched us to BINARY, and data
        // escaped that way must follow the WILL BINARY that announces it.
        out += reply;
        if (options.echo) escape(data);
        // Held here until poll says the command can take it, so a slow command does not hold up
        // the connection.
        if (childIn >= 0) toChild += data;
        std::lock_guard lock(mutex);
        received += data;
        commands.insert(commands.end(), seen.begin(), seen.end());
        changed.notify_all();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        peerClosed = true;
        CloseFd(childIn);  // the command sees the end of its input
        // Without a command the call is over. With one, the loop goes on, since the command may
        // still have output to give once its input has ended.
        if (child < 0) break;
      }
    }
    if (fds[connIndex].revents & POLLOUT) {
      // An urgent byte goes alone with MSG_OOB, which marks the last byte of
      // what it sends; what lies before it goes first.
      ssize_t sent = 0;
      if (!urgentAt.empty() && urgentAt.front() == 0) {
        sent = send(conn, out.data(), 1, MSG_NOSIGNAL | MSG_OOB);
        if (sent == 1) urgentAt.pop_front();
      } else {
        const std::size_t size = urgentAt.empty() ? out.size() : urgentAt.front();
        sent = send(conn, out.data(), size, MSG_NOSIGNAL);
      }
      if (sent > 0) {
        out.erase(0, static_cast<std::size_t>(sent));
        // Offsets count from the front of out, so they shift with each send: with an urgent byte
        // at 10, sending 4 leaves it at 6, and sending the other 6 brings it to 0, where it goes
        // alone.
        for (std::size_t& at : urgentAt) at -= std::min(at, static_cast<std::size_t>(sent));
      }
      if (sent < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP))) {
      char buffer[4096];
      const ssize_t got = read(childOut, buffer, sizeof buffer);
      if (got > 0) {
        escape(std::string(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The command is done: what it wrote goes out, then the call ends.
        CloseFd(childOut);
        CloseFd(childIn);
        std::lock_guard lock(mutex);
        closeAsked = true;
      }
    }
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR))) {
      const ssize_t sent = write(childIn, toChild.data(), toChild.size());
      if (sent > 0) toChild.erase(0, static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EINTR) CloseFd(childIn);
    }
  }
  close(conn);
  CloseFd(childIn);
  CloseFd(childOut);
  int status = -1;
  if (child > 0) {
    int raw = 0;
    if (waitpid(child, &raw, WNOHANG) == 0) {
      // The call ended before the command did.
      kill(child, SIGTERM);
      waitpid(child, &raw, 0);
    }
    // A command ended by a signal has no exit status and counts as -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // The end of the connection and the command's status are published together, after the child is
  // reaped, so a caller woken by WaitForDisconnect can read the final status.
  std::lock_guard lock(mutex);
  connected = false;
  closeAsked = false;
  toSend.clear();
  if (child > 0) {
    commandRunning = false;
    commandStatus = status;
  }
  changed.notify_all();
}

// Serve runs on this same thread, so further clients wait in the listen backlog until it returns.
// A stop that ends Serve is seen again at the top of the loop.
void TelnetPeer::State::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stop) return;
    }
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      [[maybe_unused]] ssize_t r = read(wake[0], drain, sizeof drain);
    }
    if (!(fds[1].revents & POLLIN)) continue;
    // Close-on-exec keeps the command from inheriting the socket, which would hold the connection
    // open after our close.
    const int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    {
      std::lock_guard lock(mutex);
      ++connections;
      connected = true;
      // Set together with connected, so WaitForCommand called after WaitForConnection does not
      // take the command for finished before it has started.
      if (!options.command.empty()) commandRunning = true;
      received.clear();
      commands.clear();
      changed.notify_all();
    }
    Serve(conn);
  }
}

TelnetPeer::TelnetPeer(PeerOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    s.error = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listenFd < 0) {
    s.error = std::string("socket: ") + std::strerror(errno);
    return;
  }
  const int on = 1;
  setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from off this machine
  address.sin_port = htons(s.options.port);
  if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s.listenFd, s.options.backlog) != 0) {
    // The message is made before CloseFd, which could change errno. CloseFd leaves listenFd at -1,
    // which is what Listening tests.
    s.error = std::string("bind/listen: ") + std::strerror(errno);
    CloseFd(s.listenFd);
    return;
  }
  // With port 0 the system chose the number, so it is read back for Port.
  socklen_t length = sizeof address;
  getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  s.port = ntohs(address.sin_port);
  // Started last: options, port and listenFd are settled by now, so they can be read without the
  // lock.
  s.thread = std::thread([state = state_] { state->Run(); });
}

TelnetPeer::~TelnetPeer() {
  State& s = *state_;
  if (s.thread.joinable()) {
    {
      std::lock_guard lock(s.mutex);
      s.stop = true;
    }
    s.Wake();
    s.thread.join();
  }
  // Closed only after the join, as the thread polls these descriptors until it ends.
  CloseFd(s.listenFd);
  CloseFd(s.wake[0]);
  CloseFd(s.wake[1]);
}

bool TelnetPeer::Listening() const { return state_->listenFd >= 0; }
const std::string& TelnetPeer::Error() const { return state_->error; }
std::uint16_t TelnetPeer::Port() const { return state_->port; }

int TelnetPeer::Connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool TelnetPeer::Connected() const {
  std::lock_guard lock(state_->mutex);
  return state_->connected;
}

std::string TelnetPeer::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

void TelnetPeer::ClearReceived() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
}

std::vector<OptionCommand> TelnetPeer::OptionCommands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

// Data queued while nobody is connected waits for the next connection and follows its banner. What
// is still queued when a connection ends is dropped.
void TelnetPeer::Send(const std::string& data) {
  {
    std::lock_guard lock(state_->mutex);
    state_->toSend.push_back({data});
  }
  state_->Wake();
}

void TelnetPeer::SendSynch(UrgentByte urgent) {
  {
    std::lock_guard lock(state_->mutex);
    state_->toSend.push_back({"", true, urgent});
  }
  state_->Wake();
}

void TelnetPeer::Close() {
  {
    std::lock_guard lock(state_->mutex);
    // Ignored with no connection open, so that a stray call does not hang up on the next client.
    if (state_->connected) state_->closeAsked = true;
  }
  state_->Wake();
}

bool TelnetPeer::WaitForConnection(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->connected; });
}

// Counts bytes since the connection began or since the last ClearReceived, not since this call.
bool TelnetPeer::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

// True at once when nobody has connected yet, so wait for the connection first.
bool TelnetPeer::WaitForDisconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return !state_->connected; });
}

// With no command running it returns at once with the last status, or -1 if none has ended yet. A
// timeout also gives -1.
int TelnetPeer::WaitForCommand(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [&] { return !state_->commandRunning; })) return -1;
  return state_->commandStatus;
}

}  // namespace telnetpeer
