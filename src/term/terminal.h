// The terminal screen: a plain teletype of 80 columns in the main window's
// client area. Every byte from the port, every locally echoed key and every text
// the transfers write for the user goes through DisplayReceived. The last 64
// lines are kept so that the window can be repainted, resized and uncovered.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kestrel {

inline constexpr int kTerminalColumns = 80;
inline constexpr int kStoredLines = 64;

struct TerminalState {
  char LineStore[kStoredLines][kTerminalColumns + 1];
  char LineBuffer[kTerminalColumns + 1];
  std::uint16_t CurrentLine;   // slot of the line being built, 0 to 63
  std::uint16_t StoreWrapped;  // set once CurrentLine has gone from 63 back to 0
  std::uint16_t CursorColumn;  // 0 to 79
  std::uint16_t CursorRow;     // 1-based screen row of the line being built
  std::uint16_t ClientHeight;  // from the last WM_SIZE
  std::uint16_t CharWidth;     // the character cell, measured at window creation
  std::uint16_t LineHeight;
};

// The screen's state; zero at program start.
extern TerminalState Terminal;

// Start-up's reset: cursor to row 1, column 0, slot 0, ring not wrapped.
void ResetTerminal();

// Shows count bytes at the cursor: BEL beeps (at most four times a second, however
// many come), BS steps back one column (never to
// the line above), LF is ignored, CR ends the line; every other byte is drawn
// as its character. A count of 0 or less shows nothing but places the caret.
void DisplayReceived(const std::uint8_t* bytes, std::int16_t count);
inline void DisplayReceived(const char* text, std::int16_t count) {
  DisplayReceived(reinterpret_cast<const std::uint8_t*>(text), count);
}

// The terminal's bell, for a BEL from the line and for a typed key the line
// did not take: it rings at most once a quarter of a second.
void RingBell();

// The main window's handling of WM_PAINT, WM_SIZE, WM_SETFOCUS, WM_KILLFOCUS.
// In ANSI mode (ExtendedSettings.terminalMode) the bytes and these go to the
// ANSI screen (term/ansi_terminal.h); the Dumb terminal's state is kept as it
// was, and its rows follow the window's size in either mode. While the user
// looks back through the scrollback (term/scrollback_view.h), bytes are taken
// in and stored but not drawn.
void PaintTerminal();
void TerminalSize(platform::LPARAM lParam);
void TerminalSetFocus();
void TerminalKillFocus();

// The caret at the cursor of the mode in force.
void PlaceTerminalCaret();
// After the terminal mode has changed: the live screen of the new mode, drawn.
void TerminalModeChanged();

}  // namespace kestrel
