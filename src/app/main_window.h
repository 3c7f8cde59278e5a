// The main window (the terminal), its window procedure, start-up and the main
// loop, which polls the port whenever the queue is empty. What the layers below
// know of it (the handles, PumpMessages) is core/program.h.
#pragma once

#include <cstdint>

#include "app/command_line.h"
#include "core/program.h"
#include "platform/types.h"

namespace kestrel {

platform::LRESULT COMMWNDPROC(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam);

// Start-up: registers the class, creates and shows the main window, loads the
// settings, takes the command line's settings for this run, resets the
// terminal and opens the port. Returns false when the window cannot be made
// (the program then ends with 0).
bool StartUp(platform::HINSTANCE instance, std::int16_t showCommand, const CommandLine& commandLine = CommandLine{});

// The main loop; returns WM_QUIT's exit code once the port is closed.
int RunMainLoop();

// Reads waiting bytes (at most 82) into the receive buffer and shows them;
// one turn of the main loop's idle branch. Returns how many were read.
int ReceiveSlice();

inline constexpr int kReceiveBufferSize = 82;

// Ctrl+\ ends the program as File > Exit does, when the main loop takes it:
// during a transfer (whose pump does not look) and in dialogs it is a key
// like the others.
inline constexpr std::uint8_t kQuitKey = 0x1C;

}  // namespace kestrel
