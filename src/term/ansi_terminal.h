// The terminal screen in ANSI mode: the ANSI emulator's grid drawn into the
// main window's client area in the PC's sixteen colours, 80 columns and as
// many rows as the client area has. The main window's handling of
// DisplayReceived, WM_PAINT, WM_SIZE and the focus comes here while the
// terminal mode is ANSI (terminal.cpp decides).
//
// The host's answers (the cursor position report and the like) and the codes
// of keys are collected here for the main window to write to the port: this
// layer knows no port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "term/ansi_emulator.h"
#include "term/scrollback.h"

namespace kestrel {

// The one ANSI screen and its store of the lines that scrolled off its top,
// made on first use with the rows the client area has.
AnsiEmulator& AnsiScreen();
Scrollback& AnsiScrollback();

// Shows the bytes through the emulator and draws what changed.
void AnsiDisplayReceived(const std::uint8_t* bytes, std::int16_t count);
void PaintAnsiTerminal();
// The client area is rows cells high (rows may be 0: minimised).
void AnsiTerminalSize(int rows);
void PlaceAnsiCaret();

// What the host is to be sent: answers to its requests, key codes, in order.
std::string TakeAnsiAnswers();

// The codes a key sends in ANSI mode, into the answers; false for a key that
// sends nothing here (F1 to F10, F12, and the keys that are not a terminal's).
bool AnsiKeyDown(platform::WPARAM vk, bool shift);

// Draws row r (0-based, from the client area's top) of cells in place; the
// scrollback view draws with it too.
void DrawAnsiRow(platform::HDC dc, int row, const ScreenCell* cells, int count);

// The caret hides while the host has turned its cursor off, in ANSI mode
// only: false shows it again for the Dumb terminal.
void AnsiCaretFollowsHost(bool follow);

// Forgets the screen (tests: a new run).
void ResetAnsiTerminal();

}  // namespace kestrel
