// The test seam of the window system: an in-memory screen instead of the
// terminal, and a script of input that the program reads as if typed. It lives
// in kestrel_platform_win_testing, which the program never links.
//
//   using namespace platform::testing;
//   UseMemoryScreen(80, 24);             // fresh window system, empty screen
//   ... create windows, or not ...
//   PressKey(VK_TAB);                    // queued; read when the program next
//   TypeText("COM2");                    //   looks for input with an empty queue
//   Then([] { EXPECT_EQ(Row(5).substr(10, 4), "COM2"); });  // runs in between
//   PressKey(VK_RETURN);
//   int result = DialogBox(0, "TEST", main, Proc);  // runs the script
//
// Steps run in order, each once the messages caused by the steps before it have
// been handled and everything invalid has been painted. A modal loop (DialogBox,
// MessageBox) or GetMessage that finds the script used up does not wait for
// ever: it gives up (DialogBox returns -1) and StarvedLoops() counts it, so a
// test that forgot a key fails instead of hanging.
//
// While an interrupt key is set (api.h: SetInterruptKey; a transfer sets
// Escape), the program reads input in its waits too: a step is then read at
// the next wait, one step per wait, and a Then step runs inside that wait; the
// keys read there become messages at the next message loop, in order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::testing {

// Destroys all windows, classes, menus and queued messages and starts again on
// an in-memory screen of cols x rows cells.
void UseMemoryScreen(int cols = 80, int rows = 24);
// The same, keeping the screen size; also leaves the memory screen in place.
void ResetWindowSystem();
// Makes the memory screen one that shows only ASCII, as a terminal under the
// C locale does, until the next UseMemoryScreen.
void ShowOnlyAscii(bool on = true);

// ---- Input, queued in order ------------------------------------------------------
void PressKey(WPARAM vk, bool shift = false);  // VK_F1, VK_TAB, VK_RETURN, VK_DOWN...
void TypeChar(char32_t ch);                    // a typed character (Ctrl+A is U'\x01')
void TypeText(std::string_view utf8);          // each character of the text
void PressAlt(char32_t letter);                // Alt+letter
void Click(int x, int y);                      // screen cell
void DoubleClick(int x, int y);
void TurnWheel(int notches, int x = 0, int y = 1);  // positive: away from the user
void ResizeTerminal(int cols, int rows);
// Bytes as the terminal would send them, through the terminal's decoder.
void SendTerminalBytes(std::string_view bytes);
void Then(std::function<void()> step);
// Input steps not yet read.
int PendingInput();

// Handles queued input, messages and painting until nothing is left to do.
// For tests that run no message loop of their own.
void RunUntilIdle();

// ---- The screen ------------------------------------------------------------------
int Columns();
int Rows();
std::string Row(int y);                         // the row as UTF-8, trailing blanks kept
std::vector<std::string> Screen();              // every row
std::string ScreenText();                       // rows joined by '\n', trailing blanks cut
std::string CellText(int x, int y, int count);  // count cells from (x, y)
bool IsDim(int x, int y);
bool IsReverse(int x, int y);
bool IsUnderlined(int x, int y);
// A cell's colour of the terminal's sixteen (0 to 15), or -1 for the terminal's own.
int ForegroundAt(int x, int y);
int BackgroundAt(int x, int y);
// The first cell at which text appears, scanning rows from the top; false if none.
bool Find(std::string_view text, int* x, int* y);
bool CursorVisible();
POINT CursorPosition();
int Beeps();
int StarvedLoops();

// Sets the flags the signal handlers set, as SIGHUP and SIGTERM would, or as
// any signal that asks the program to end (SIGHUP, SIGTERM, SIGINT) would.
void RaiseHangup();
void RaiseTerminate();
void RaiseQuitSignal(int signal);

}  // namespace platform::testing
