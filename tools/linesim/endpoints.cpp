#include "endpoints.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace linesim {
namespace {

[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

void setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fail("fcntl O_NONBLOCK");
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

PtyPair openPty() {
  PtyPair pty;
  pty.master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!pty.master.valid()) fail("posix_openpt");
  if (grantpt(pty.master.get()) < 0) fail("grantpt");
  if (unlockpt(pty.master.get()) < 0) fail("unlockpt");
  char path[128];
  if (const int err = ptsname_r(pty.master.get(), path, sizeof path); err != 0) fail("ptsname_r", err);
  pty.slavePath = path;
  // On a pty master the terminal attributes are the slave's: this makes the slave
  // raw until its user sets modes of its own.
  termios tio{};
  if (tcgetattr(pty.master.get(), &tio) < 0) fail("tcgetattr " + pty.slavePath);
  cfmakeraw(&tio);
  if (tcsetattr(pty.master.get(), TCSANOW, &tio) < 0) fail("tcsetattr " + pty.slavePath);
  return pty;
}

Child spawnChild(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("exec: empty command");
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) < 0) fail("pipe2");
  Fd inRead(in[0]), inWrite(in[1]);
  if (pipe2(out, O_CLOEXEC) < 0) fail("pipe2");
  Fd outRead(out[0]), outWrite(out[1]);
  // A pipe a page long holds about as much as a UART driver's buffer, so the
  // command blocks on writing soon after the line falls behind.
  (void)fcntl(outWrite.get(), F_SETPIPE_SZ, 4096);
  (void)fcntl(inWrite.get(), F_SETPIPE_SZ, 4096);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with default signal dispositions whatever the caller ignores
  // (a program that ignores SIGPIPE must not hand that to lrzsz).
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  const int err = posix_spawnp(&child.pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) fail("spawn " + argv[0], err);

  child.pidfd = Fd(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)));
  if (!child.pidfd.valid()) fail("pidfd_open");
  child.toChild = std::move(inWrite);
  child.fromChild = std::move(outRead);
  setNonBlocking(child.toChild.get());
  setNonBlocking(child.fromChild.get());
  return child;
}

std::pair<Fd, Fd> openSocketPair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) fail("socketpair");
  Fd ours(sv[0]), theirs(sv[1]);
  const int size = 4096;
  for (int fd : {ours.get(), theirs.get()}) {
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  setNonBlocking(ours.get());
  return {std::move(ours), std::move(theirs)};
}

}  // namespace linesim
