// The ANSI terminal: what BBSes and Linux hosts expect of an "ANSI" or "vt100"
// terminal of 80 columns. Bytes from the host go in; out come a grid of cells
// (character, colours, attributes), the cursor, the answers the host asked
// for (the cursor position report, the device attributes), the lines that
// scrolled off the top, and what changed since it was last asked, so that a
// window can redraw only that. There is no window system here.
//
// On top of VT100/ECMA-48 as libvterm implements it, the screen behaves as
// the PC's ANSI driver did where BBS art relies on it:
//   - with code page 437 every byte but ESC, CR, LF, BS, TAB, BEL and FF is a
//     glyph (0x01 a smiling face, 0x9B a cent sign), NUL is padding;
//   - FF and ESC [ 2 J clear the screen and put the cursor home;
//   - ESC [ s and ESC [ u save and restore the cursor's position (only);
//   - the colours are those of the PC's text screen, light grey on black
//     unless the host says otherwise; bold brightens the foreground and blink
//     the background ("iCE colour": BBS art uses it for the eight bright
//     backgrounds), so nothing blinks.
// The terminal answers to a device attributes request as a VT100 with
// advanced video, ESC [ ? 1 ; 2 c, and never in 8-bit controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "term/host_stream_filter.h"
#include "term/screen_cell.h"

namespace kestrel {

class Scrollback;

// Keys whose codes the terminal sends to the host.
enum class TerminalKey : std::uint8_t {
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kF1,  // F1 to F12 in order
  kF12 = kF1 + 11,
};

// Pre: 1 <= n <= 12.
constexpr TerminalKey FunctionKey(int n) {
  return static_cast<TerminalKey>(static_cast<int>(TerminalKey::kF1) + n - 1);
}

struct CursorState {
  int row = 0;  // 0-based, always on the grid
  int column = 0;
  bool visible = true;
  bool operator==(const CursorState&) const = default;
};

// One change of the screen since the last TakeChanges, in the order they
// happened. Rows [top, bottom) and columns [left, right) lie on the grid.
struct ScreenChange {
  enum class Kind : std::uint8_t {
    kRedraw,  // these cells changed
    kScroll,  // rows [top, bottom), all 80 columns, moved up by `by` rows (down when negative)
  };
  Kind kind = Kind::kRedraw;
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
  int by = 0;
  bool operator==(const ScreenChange&) const = default;
};

class AnsiEmulator {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kMaxRows = 255;
  // Answers waiting for the host beyond this are dropped, each one whole: a
  // host that asks faster than it reads cannot make them pile up.
  static constexpr std::size_t kAnswerLimit = 512;
  // Changes kept before they are merged into one redraw of the whole screen.
  static constexpr std::size_t kChangeLimit = 32;

  // rows is kept within 1 to kMaxRows. Lines that scroll off the top of the
  // whole screen go to scrollback when it is given (it must outlive this).
  AnsiEmulator(int rows, CharacterSet set, Scrollback* scrollback = nullptr);
  ~AnsiEmulator();
  AnsiEmulator(const AnsiEmulator&) = delete;
  AnsiEmulator& operator=(const AnsiEmulator&) = delete;

  void Feed(const std::uint8_t* bytes, std::size_t count);
  void Feed(const std::string& bytes) { Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

  // A smaller screen sends its top lines to the scrollback; a larger one takes
  // them back from it. The columns stay 80.
  void Resize(int rows);
  void SetCharacterSet(CharacterSet set);
  CharacterSet characterSet() const;
  // The state of a terminal just switched on: empty screen, cursor home,
  // default colours. The scrollback is not touched.
  void Reset();

  int Rows() const;
  int Columns() const { return kColumns; }
  // Pre: 0 <= row < Rows(), 0 <= column < kColumns.
  ScreenCell At(int row, int column) const;
  CursorState Cursor() const;

  // Queues the codes of key as the host's current modes want them (the cursor
  // keys as ESC [ A or, in application mode, ESC O A).
  void PressKey(TerminalKey key, bool shift = false);

  // Bytes for the host: answers to its requests and the codes of keys, in order.
  std::string TakeAnswers();
  // BEL received since the last call.
  int TakeBells();
  std::vector<ScreenChange> TakeChanges();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
