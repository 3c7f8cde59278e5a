// The real screen: the text terminal through ncursesw. Keys and mouse reports
// are read from the terminal's bytes by InputDecoder rather than by ncurses, so
// that the same decoder runs in the tests.
#pragma once

#include <memory>

#include "platform/win/backend.h"

namespace platform::win {

// Takes over the terminal (raw mode, no echo, mouse reports on). Exits with a
// message when the program does not run in a terminal.
std::unique_ptr<Backend> MakeTerminalBackend();

// Async-signal-safe: puts the terminal's modes back without ncurses, for a
// crash. RestoreTerminal (session.h) is the normal way.
void RestoreTerminalAfterCrash();

}  // namespace platform::win
