// The program's entry point: the instance lock, the signals, and the
// terminal's restoration on every way out; then the application's WinMain.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/arguments.h"
#include "platform/core/wait_signals.h"
#include "platform/win/api.h"
#include "platform/win/session.h"
#include "platform/win/terminal_backend.h"

namespace {

using namespace platform::win;

// The directory of the lock: KESTREL_RUNTIME_DIR, else XDG_RUNTIME_DIR, else a
// private directory in /tmp.
std::string RuntimeDirectory() {
  if (const char* d = std::getenv("KESTREL_RUNTIME_DIR"); d && *d) return d;
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  std::string dir = "/tmp/kestrel-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

// Returns nonzero when another copy of the program holds the lock at path.
// The lock is held by the open descriptor until the process ends.
platform::HINSTANCE PreviousInstance(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "kestrel: cannot open the instance lock %s: %s\n", path.c_str(), std::strerror(errno));
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return errno == EWOULDBLOCK ? 1 : 0;
  }
  return 0;
}

void OnQuit(int signal) { NoteQuitSignal(signal); }
void OnResize(int) { g_resizeRequested = 1; }
void OnSuspend(int) { g_suspendRequested = 1; }

void OnFatal(int signal) {
  RestoreTerminalAfterCrash();
  // The handler was installed with SA_RESETHAND: this raise takes the default action.
  std::raise(signal);
}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(signal, &sa, nullptr);
}

void RestoreAtExit() { RestoreTerminal(); }

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, also when it is not UTF-8: its codeset is what the
  // terminal shows, and the screen draws within it (terminal_backend.cpp).
  std::setlocale(LC_ALL, "");
  const std::string lockPath = RuntimeDirectory() + "/kestrel.lock";
  const platform::HINSTANCE previous = PreviousInstance(lockPath);
  Install(SIGHUP, OnQuit, SA_RESTART);
  Install(SIGTERM, OnQuit, SA_RESTART);
  Install(SIGINT, OnQuit, SA_RESTART);
  Install(SIGWINCH, OnResize, SA_RESTART);
  // The stop is the window system's to make (it gives the terminal back first
  // and takes it again after), at a point where no update is half written.
  // With a handler of the program's own in place before the terminal is set
  // up, ncurses installs none of its own, and so does not swap SIGTSTP's
  // handler out and back around every screen update (two system calls each).
  // A program started with the stop ignored keeps it ignored.
  struct sigaction tstp;
  const bool stopIgnored = sigaction(SIGTSTP, nullptr, &tstp) == 0 && tstp.sa_handler == SIG_IGN;
  if (!stopIgnored) Install(SIGTSTP, OnSuspend, SA_RESTART);
  // Their flags are looked at before every sleep; between that look and the
  // sleep they must wait, or the sleep would not end for them.
  if (stopIgnored) {
    platform::LetSignalsInOnlyWhileWaiting({SIGHUP, SIGTERM, SIGINT, SIGWINCH});
  } else {
    platform::LetSignalsInOnlyWhileWaiting({SIGHUP, SIGTERM, SIGINT, SIGWINCH, SIGTSTP});
  }
  for (int fatal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) Install(fatal, OnFatal, SA_RESETHAND);
  std::signal(SIGPIPE, SIG_IGN);
  std::atexit(RestoreAtExit);
  platform::SetProgramArguments(argc, argv);
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  const int result = WinMain(1, previous, commandLine.c_str(), platform::SW_SHOWNORMAL);
  RestoreTerminal();
  // A second copy started by mistake must not end as if it had run: the user
  // is told why on the terminal, given back as it was. WinMain ends such a
  // copy with 1 (the command line's answers, which a second copy still gives,
  // end with 0 or 2).
  if (previous != 0 && result == 1) {
    std::fprintf(stderr, "Kestrel is already running for this user\n(its lock is %s)\n", lockPath.c_str());
  }
  // Ended by a signal, in order: the status says so, as a shell would have it.
  if (const int signal = platform::QuitSignal(); signal != 0) return 128 + signal;
  return result;
}
