// The meeting point of everything that waits. The program's waits all sleep in
// one place (IdleUntil, clock/idle_until.h); what the platform's parts need of
// those waits is registered here: the hooks to run before each sleep (the
// window system's painting, keyboard look and screen flush), the descriptors whose news ends a sleep (the terminal), and
// requests to look again soon without news (a timer of the built-in modem, a
// carrier being watched, an ESC waiting to be told from a key's sequence).
#pragma once

#include <cstdint>
#include <limits>

namespace platform {

using IdleHook = void (*)();

// Hooks run by RunIdleHooks, in the order registered. Registering a hook twice
// keeps one entry.
void RegisterIdleHook(IdleHook hook);
void UnregisterIdleHook(IdleHook hook);
void RunIdleHooks();

// Descriptors whose readiness for reading ends a wait early.
void RegisterWaitFd(int fd);
void UnregisterWaitFd(int fd);

// Copies the registered descriptors into out (at most max of them); returns how many.
int WaitFds(int* out, int max);

// Asks the next wait to end within micros of its start at the latest, news or
// not. Requests made before a wait all hold for it (the soonest wins) and end
// with it.
void WakeWithin(std::int64_t micros);
inline constexpr std::int64_t kNoWakeRequest = std::numeric_limits<std::int64_t>::max();
// The soonest look asked for since the last call, or kNoWakeRequest; forgets it.
std::int64_t TakeWakeWithin();

}  // namespace platform
