// The meeting point of everything that waits. The program polls (the message
// loop, the timed reads of the transfers, the busy waits of the clock); the
// platform turns those polls into short sleeps on the file descriptors that can
// bring news (the terminal, the serial devices), and runs the hooks that must
// not starve while the program spins (the screen flush).
#pragma once

#include <cstdint>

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

}  // namespace platform
