// The signals that bring news to a sleeping program (a hang-up, a request to
// close, a resize) are let in only while it sleeps.
//
// A handler sets a flag that the program looks at before it sleeps; a signal
// that came between that look and the sleep would otherwise wait for the next
// key or byte to be seen. Blocked at all other times, such a signal stays
// pending, and the sleep (ppoll with WaitSignalMask) ends the moment it
// starts. Threads started after the call inherit the block, so the signal
// always comes to the sleeping thread.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace platform {

// Blocks signals in the calling thread but for its waits. Called once, at
// start, after their handlers are installed.
void LetSignalsInOnlyWhileWaiting(std::initializer_list<int> signals);

// The signal mask a wait sleeps with (for ppoll), or null when no signal is
// held back.
const sigset_t* WaitSignalMask();

}  // namespace platform
