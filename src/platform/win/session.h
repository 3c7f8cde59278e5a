// What the program's entry point tells the window system from its signal
// handlers. The handlers only set these flags; the next PeekMessage acts on them.
#pragma once

#include <csignal>

namespace platform::win {

// SIGHUP: the terminal is gone. WM_ENDSESSION goes to the main window, then the
// program ends.
extern volatile std::sig_atomic_t g_hangupRequested;
// SIGTERM, SIGINT: the main window is closed in order (WM_CLOSE).
extern volatile std::sig_atomic_t g_closeRequested;
// SIGWINCH: the terminal changed its size.
extern volatile std::sig_atomic_t g_resizeRequested;
// SIGTSTP: the user (a job-control shell, kill -TSTP) asks the program to stop.
// The terminal is given back as it was found, the program stops, and when it is
// continued it takes the terminal again and redraws the screen.
extern volatile std::sig_atomic_t g_suspendRequested;
// The signal that asked the program to end (the first one), 0 while none has:
// QuitSignal() in api.h.
extern volatile std::sig_atomic_t g_quitSignal;

// What the handlers do for a signal that asks the program to end: SIGHUP sets
// g_hangupRequested, SIGTERM and SIGINT g_closeRequested, and each sets
// g_quitSignal. Safe in a signal handler.
void NoteQuitSignal(int signal);

// Puts the terminal back the way it was found; safe to call more than once.
void RestoreTerminal();

}  // namespace platform::win
