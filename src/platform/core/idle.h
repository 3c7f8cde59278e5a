// The meeting point of everything that waits. The program's waits all sleep in
// one place (IdleUntil, clock/idle_until.h); what the platform's parts need of
// those waits is registered here: the hooks to run before each sleep (the
// window system's painting, keyboard look and screen flush), the descriptors whose news ends a sleep (the terminal),
// and requests to look again soon without news (a timer of the built-in modem, a carrier being watched, an ESC waiting
// to be told from a key's sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace platform {

using IdleHook = void (*)();

// Hooks run by RunIdleHooks, in the order registered. Registering a hook twice
// keeps one entry.
void RegisterIdleHook(IdleHook hook);
// A hook that runs after all the others: the screen flush, which shows what
// they changed (the status line's clock) before the program sleeps.
void RegisterLastIdleHook(IdleHook hook);
void UnregisterIdleHook(IdleHook hook);
void RunIdleHooks();

// Descriptors whose readiness for reading ends a wait early.
void RegisterWaitFd(int fd);
void UnregisterWaitFd(int fd);

// Copies the registered descriptors into out (at most max of them); returns how many.
int WaitFds(int* out, int max);

// What the waits found of the registered descriptors, so that a reader need
// not ask again what a wait has just told: the wait that ends notes, for each
// of them, whether it was ready for reading; the reader takes the news.
void NoteWaitFdsSeen(const int* fds, const bool* ready, int count);
enum class WaitFdSeen : std::uint8_t {
  kNotSince,  // no wait has looked at it since the news was last taken
  kQuiet,     // the last wait found nothing to read
  kReady,     // a wait found it ready
};
WaitFdSeen TakeWaitFdSeen(int fd);

// Asks the next wait to end within micros of its start at the latest, news or
// not. Requests made before a wait all hold for it (the soonest wins) and end
// with it.
void WakeWithin(std::int64_t micros);
inline constexpr std::int64_t kNoWakeRequest = std::numeric_limits<std::int64_t>::max();
// The soonest look asked for since the last call, or kNoWakeRequest; forgets it.
std::int64_t TakeWakeWithin();

// Asks for the hooks to run again within micros, for themselves alone (the
// status line's clock, which they bring up to date and draw): the wait wakes
// then, runs them, and sleeps on until its own end, without going back to its
// caller, which would only find nothing and wait again. A look asked for with
// WakeWithin, news, a signal or the deadline still end the wait as before.
void WakeHooksWithin(std::int64_t micros);
// The soonest such wake asked for since the last call, or kNoWakeRequest; forgets it.
std::int64_t TakeHooksWakeWithin();

// Lets the next wait for news alone (the main loop with nothing to do) leave
// the serial line's news for micros: the screen has just been brought up to
// date, and bytes that come so soon after are shown together with those that
// follow them, one update for many. Keys, signals and the other news still
// end the wait at once; the line is looked at when the time is up. Waits with
// a deadline (a transfer's, a delay's) never hold the line's news, nor does a
// wait after one that brought nothing from the line (the update showed
// something else: the status line's clock).
void HoldLineNews(std::int64_t micros);
// The hold asked for since the last call (0: none); forgets it.
std::int64_t TakeLineNewsHold();

// Bytes taken in from the serial line, counted by the driver. A wait holds the
// line's news only when those since the wait before are fewer than
// kHoldBelowLineBytes: so many in one turn come from a line that delivers
// faster than a hold's batch is worth (a pty, a network link), whose sender
// the hold would only stall while the kernel's small buffer stays full. A
// serial line brings some 58 bytes in a 5 ms hold at 115200 baud.
void NoteLineBytesIn(std::size_t count);
std::size_t TakeLineBytesIn();
// The count since the last TakeLineBytesIn, which it leaves as it is.
std::size_t LineBytesInSoFar();
inline constexpr std::size_t kHoldBelowLineBytes = 1024;

}  // namespace platform
