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

// What the program must do before it ends from within a transfer: the shell
// sets it at start-up (it closes the port). Nothing is done when it is unset.
using QuitCleanup = void (*)();
void SetQuitCleanup(QuitCleanup cleanup);

// What a transfer leaves to be done when the program ends in its middle (the
// far end told, what a receive made deleted): BeginTransfer sets it and
// EndTransfer clears it (xfer/transfer_frame.h). No engine knows of it.
using TransferAbandon = void (*)();
void SetTransferAbandon(TransferAbandon abandon);
// Runs the transfer's abandon step, once, when a transfer runs; else nothing.
// For the ends of the program that do not come through EndProgram (the
// session's end, WM_ENDSESSION).
void AbandonTransfer();

// Ends the process with exitCode from within a transfer: the transfer's
// abandon step, then the quit cleanup.
[[noreturn]] void EndProgram(int exitCode);

// When a signal has asked the program to end (platform QuitSignal), ends it
// with 128 and the signal's number; otherwise returns at once. The program's
// side of a transfer's line looks here while an engine waits, so that the
// request is honoured then, not only at the next PumpMessages.
void EndIfSignalled();

// Handles every waiting message, then returns; never waits. A quit message, or
// a signal that asks the program to end, seen here ends the process at once
// (EndProgram) with the quit message's exit code, or 128 and the signal's.
void PumpMessages();

}  // namespace kestrel
