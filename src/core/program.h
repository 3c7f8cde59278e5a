// What every layer of the program may know of its shell: the main window and
// the instance, the transfer status window, the dial request the directory
// sends, and the message pump a transfer runs while it works. The shell itself
// (start-up, the main window's procedure, the main loop) is in app/.
#pragma once

#include "platform/types.h"

namespace kestrel {

// The main window; its procedure stores the handle it is called for on every
// message, so it is valid from the first message of window creation on.
extern platform::HWND MainWindow;
extern platform::HINSTANCE Instance;

// The transfer status window, 0 while no transfer runs. Both message loops give
// it the first look at every message while it exists.
extern platform::HWND StatusDialog;

// The dial request that the dialing directory sends to the main window as
// WM_USER: the main window dials CurrentEntry.
inline constexpr platform::WPARAM kDialRequest = 1;

// What the program must do before it ends from within PumpMessages: the shell
// sets it at start-up (it closes the port). Nothing is done when it is unset.
using QuitCleanup = void (*)();
void SetQuitCleanup(QuitCleanup cleanup);

// Handles every waiting message, then returns; never waits. A quit message seen
// here runs the quit cleanup and ends the process at once with its exit code.
void PumpMessages();

}  // namespace kestrel
