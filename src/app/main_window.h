// The main window (the terminal), its window procedure and the program's two
// message loops: the main loop, which polls the port whenever the queue is
// empty, and PumpMessages, which the transfers call while they run.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kestrel {

// The main window; COMMWNDPROC stores the handle it is called for on every
// message, so it is valid from the first message of window creation on.
extern platform::HWND MainWindow;
extern platform::HINSTANCE Instance;

// The transfer status window, 0 while no transfer runs. Both message loops give
// it the first look at every message while it exists.
extern platform::HWND StatusDialog;

// The dial request that the dialing directory sends to the main window.
inline constexpr platform::WPARAM kDialRequest = 1;

platform::LRESULT COMMWNDPROC(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam);

// Handles every waiting message, then returns; never waits. A quit message seen
// here closes the port and ends the process at once with its exit code.
void PumpMessages();

// Start-up: registers the class, creates and shows the main window, loads the
// settings, resets the terminal and opens the port. Returns false when the
// window cannot be made (the program then ends with 0).
bool StartUp(platform::HINSTANCE instance, std::int16_t showCommand);

// The main loop; returns WM_QUIT's exit code once the port is closed.
int RunMainLoop();

// Reads waiting bytes (at most 82) into the receive buffer and shows them;
// one turn of the main loop's idle branch. Returns how many were read.
int ReceiveSlice();

inline constexpr int kReceiveBufferSize = 82;

}  // namespace kestrel
