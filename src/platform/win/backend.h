// The seam between the window system and the device it runs on: a grid of
// character cells that the window system draws into, and a source of decoded
// input events. The terminal (ncursesw) and the in-memory screen of the tests
// are the two implementations.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace platform::win {

enum CellAttr : std::uint8_t {
  kAttrNone = 0,
  kAttrDim = 1,        // greyed items
  kAttrReverse = 2,    // selection, focus
  kAttrUnderline = 4,  // mnemonic letters, edit fields
  kAttrBold = 8,
};

// The terminal's own colours, as opposed to one of its sixteen.
inline constexpr std::uint8_t kDefaultColour = 0xFF;

struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = kAttrNone;
  // One of the terminal's sixteen colours (0 to 15, in the order of SGR 30-37
  // and their bright forms), or kDefaultColour.
  std::uint8_t fg = kDefaultColour;
  std::uint8_t bg = kDefaultColour;
  // Always 0: a cell has no padding, so rows of cells compare as bytes.
  std::uint8_t unused = 0;
  bool operator==(const Cell&) const = default;
};

// The screen as the window system last drew it. Invariant: cells.size() ==
// cols * rows; dirty marks the rows changed since the backend last presented.
struct ScreenBuffer {
  int cols = 0;
  int rows = 0;
  std::vector<Cell> cells;
  std::vector<bool> dirtyRows;
  bool dirty = false;
  // The terminal cursor: the caret when it is shown.
  int cursorX = 0;
  int cursorY = 0;
  bool cursorVisible = false;

  void Resize(int c, int r) {
    cols = c;
    rows = r;
    cells.assign(static_cast<std::size_t>(c * r), Cell{});
    dirtyRows.assign(static_cast<std::size_t>(r), true);
    dirty = true;
  }
  Cell& At(int x, int y) { return cells[static_cast<std::size_t>(y * cols + x)]; }
  const Cell& At(int x, int y) const { return cells[static_cast<std::size_t>(y * cols + x)]; }
  void Put(int x, int y, Cell c) {
    Cell& target = At(x, y);
    if (target == c) return;
    target = c;
    dirtyRows[static_cast<std::size_t>(y)] = true;
    dirty = true;
  }
  void MarkRow(int y) {
    dirtyRows[static_cast<std::size_t>(y)] = true;
    dirty = true;
  }
};

// One thing the user did, already decoded from the terminal's bytes.
struct InputEvent {
  enum class Kind : std::uint8_t {
    kChar,         // ch: a typed character (control codes for Ctrl+letter)
    kKey,          // vk: a key without a character of its own, or Enter/Tab/Esc/Backspace
    kAlt,          // ch: Alt+character
    kClick,        // x, y: left button pressed in that cell
    kDoubleClick,  // x, y: second press in the same cell soon after the first
    kResize,       // x, y: the terminal's new width and height
    kWheel,        // x, y: the cell under the mouse; wheel: +1 a notch away from the user, -1 towards
  };
  Kind kind = Kind::kChar;
  char32_t ch = 0;
  WPARAM vk = 0;
  bool shift = false;
  int x = 0;
  int y = 0;
  int wheel = 0;
  bool operator==(const InputEvent&) const = default;

  static InputEvent Key(WPARAM key, bool withShift = false) {
    InputEvent e;
    e.kind = Kind::kKey;
    e.vk = key;
    e.shift = withShift;
    return e;
  }
  static InputEvent Char(char32_t c) {
    InputEvent e;
    e.kind = Kind::kChar;
    e.ch = c;
    return e;
  }
  static InputEvent Wheel(int notches, int cellX, int cellY) {
    InputEvent e;
    e.kind = Kind::kWheel;
    e.wheel = notches;
    e.x = cellX;
    e.y = cellY;
    return e;
  }
  static InputEvent Alt(char32_t c) {
    InputEvent e;
    e.kind = Kind::kAlt;
    e.ch = c;
    return e;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The size of the device at start.
  virtual void Size(int* cols, int* rows) = 0;
  // Shows the changed rows of the buffer and the cursor; clears the dirty marks.
  virtual void Present(ScreenBuffer& screen) = 0;
  // Redraw everything on the next Present (after a resize or a clear).
  virtual void Invalidate() {}
  virtual void Beep() = 0;
  // Whether the device shows ch as it is. Present draws the others as their
  // nearest line-drawing or ASCII shape; where one cell is not enough to say
  // the same (the marks of radio buttons) the window system draws ASCII.
  virtual bool Shows(char32_t ch) { return ch >= 0x20 && ch != 0x7F; }
  // Appends the events that are ready, without waiting. Called only when the
  // message queue is empty, so that each event is seen after the ones before
  // it have been handled.
  virtual void ReadInput(std::vector<InputEvent>& out) = 0;
  // True when no input can ever come again (an exhausted test script): a
  // loop waiting for input must give up rather than wait for ever.
  virtual bool Starved() { return false; }
  // Waits up to timeoutMs (negative: with no limit) for input or a signal (the
  // terminal), or does nothing (memory).
  virtual void Wait(int timeoutMs) = 0;
  // Gives the device back as it was found, stops the process as SIGTSTP's
  // default action does, and when the process is continued takes the device
  // again and shows the screen whole (the terminal); nothing (memory).
  virtual void Suspend() {}
};

}  // namespace platform::win
