#include "term/ansi_terminal.h"

#include <algorithm>
#include <memory>

#include "core/extended_settings.h"
#include "core/program.h"
#include "platform/win/api.h"
#include "term/scrollback_view.h"
#include "term/terminal.h"
#include "term/utf8.h"

namespace kestrel {

using namespace platform;

namespace {

std::unique_ptr<Scrollback> g_scrollback;
std::unique_ptr<AnsiEmulator> g_screen;
std::string g_answers;
bool g_caretHiddenByHost = false;

// Answers are taken from the emulator after every slice; what the port has
// not taken yet waits here, as long as the emulator's own limit.
constexpr std::size_t kAnswersWaiting = AnsiEmulator::kAnswerLimit;

int ClientRows() { return Terminal.LineHeight == 0 ? 0 : Terminal.ClientHeight / Terminal.LineHeight; }

std::int16_t X(int column) { return static_cast<std::int16_t>(column * Terminal.CharWidth); }
std::int16_t Y(int row) { return static_cast<std::int16_t>(row * Terminal.LineHeight); }

void TakeFromScreen(AnsiEmulator& screen) {
  std::string answers = screen.TakeAnswers();
  if (g_answers.size() + answers.size() <= kAnswersWaiting) g_answers += answers;
}

// The host's cursor visibility, as the caret's: the caret is hidden once for
// as long as the host keeps its cursor off.
void FollowCursorVisibility(const AnsiEmulator& screen) {
  const bool hidden = !screen.Cursor().visible;
  if (hidden == g_caretHiddenByHost) return;
  g_caretHiddenByHost = hidden;
  if (hidden)
    HideCaret(MainWindow);
  else
    ShowCaret(MainWindow);
}

}  // namespace

Scrollback& AnsiScrollback() {
  if (!g_scrollback) g_scrollback = std::make_unique<Scrollback>();
  return *g_scrollback;
}

AnsiEmulator& AnsiScreen() {
  if (!g_screen) {
    g_screen =
        std::make_unique<AnsiEmulator>(std::max(ClientRows(), 1), ExtendedSettings.characterSet, &AnsiScrollback());
  }
  return *g_screen;
}

void AnsiCaretFollowsHost(bool follow) {
  if (follow) {
    if (g_screen) FollowCursorVisibility(*g_screen);
  } else if (g_caretHiddenByHost) {
    g_caretHiddenByHost = false;
    ShowCaret(MainWindow);
  }
}

void ResetAnsiTerminal() {
  if (g_caretHiddenByHost) ShowCaret(MainWindow);
  g_caretHiddenByHost = false;
  g_screen.reset();
  g_scrollback.reset();
  g_answers.clear();
}

void DrawAnsiRow(HDC dc, int row, const ScreenCell* cells, int count) {
  // The cells go out as runs of one colour pair, each one TextOut.
  std::string run;
  for (int start = 0; start < count;) {
    const std::uint8_t fg = cells[start].fg, bg = cells[start].bg;
    int end = start;
    run.clear();
    while (end < count && cells[end].fg == fg && cells[end].bg == bg) {
      // The tail of a wide character is drawn by the character itself.
      AppendUtf8(run, (cells[end].attrs & kCellWideTail) ? U' ' : cells[end].ch);
      ++end;
    }
    SetTextColor(dc, PALETTEINDEX(fg));
    SetBkColor(dc, PALETTEINDEX(bg));
    TextOut(dc, X(start), Y(row), run.data(), static_cast<std::int16_t>(run.size()));
    start = end;
  }
}

namespace {

// The main window's context draws the Dumb terminal with the OEM font in the
// system colours; ANSI text is Unicode in colours of its own. Each draw
// changes the context and puts it back.
struct AnsiDrawing {
  explicit AnsiDrawing(HDC context) : dc(context) { SelectObject(dc, GetStockObject(SYSTEM_FONT)); }
  ~AnsiDrawing() {
    SelectObject(dc, GetStockObject(OEM_FIXED_FONT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  }
  HDC dc;
};

}  // namespace

void PaintAnsiTerminal() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(MainWindow, &ps);
  AnsiEmulator& screen = AnsiScreen();
  {
    AnsiDrawing drawing(dc);
    const int lineHeight = std::max<int>(Terminal.LineHeight, 1);
    const int firstRow = std::max(0, ps.rcPaint.top / lineHeight);
    const int lastRow = std::min(screen.Rows(), (ps.rcPaint.bottom + lineHeight - 1) / lineHeight);
    ScreenCell cells[AnsiEmulator::kColumns];
    for (int r = firstRow; r < lastRow && r < ClientRows(); ++r) {
      for (int c = 0; c < AnsiEmulator::kColumns; ++c) cells[c] = screen.At(r, c);
      DrawAnsiRow(dc, r, cells, AnsiEmulator::kColumns);
    }
  }
  EndPaint(MainWindow, &ps);
}

void AnsiDisplayReceived(const std::uint8_t* bytes, std::int16_t count) {
  AnsiEmulator& screen = AnsiScreen();
  HideCaret(MainWindow);
  if (count > 0) {
    if (screen.characterSet() != ExtendedSettings.characterSet) screen.SetCharacterSet(ExtendedSettings.characterSet);
    screen.Feed(bytes, static_cast<std::size_t>(count));
    TakeFromScreen(screen);
    // However many BELs a slice brings, the bell rings as the Dumb terminal's does.
    if (screen.TakeBells() > 0) RingBell();
    // What changed is moved or marked for painting; one paint then draws the
    // marked cells from the grid as it stands. While the user looks back
    // nothing is drawn: the live screen is drawn whole on return.
    const std::vector<ScreenChange> changes = screen.TakeChanges();
    for (const ScreenChange& change : ViewingScrollback() ? std::vector<ScreenChange>{} : changes) {
      const RECT area{X(change.left), Y(change.top), X(change.right), Y(change.bottom)};
      if (change.kind == ScreenChange::Kind::kScroll) {
        ScrollWindow(MainWindow, 0, static_cast<std::int16_t>(-change.by * Terminal.LineHeight), &area, nullptr);
      } else {
        InvalidateRect(MainWindow, &area, FALSE);
      }
    }
    UpdateWindow(MainWindow);
    FollowCursorVisibility(screen);
  }
  PlaceAnsiCaret();
  ShowCaret(MainWindow);
}

void AnsiTerminalSize(int rows) {
  AnsiEmulator& screen = AnsiScreen();
  screen.Resize(std::max(rows, 1));
  screen.TakeChanges();
  InvalidateRect(MainWindow, nullptr, TRUE);
}

void PlaceAnsiCaret() {
  const CursorState cursor = AnsiScreen().Cursor();
  SetCaretPos(X(cursor.column), Y(cursor.row));
}

std::string TakeAnsiAnswers() {
  if (g_screen) TakeFromScreen(*g_screen);
  std::string out;
  out.swap(g_answers);
  return out;
}

bool AnsiKeyDown(WPARAM vk, bool shift) {
  TerminalKey key;
  switch (vk) {
    case VK_UP: key = TerminalKey::kUp; break;
    case VK_DOWN: key = TerminalKey::kDown; break;
    case VK_RIGHT: key = TerminalKey::kRight; break;
    case VK_LEFT: key = TerminalKey::kLeft; break;
    case VK_HOME: key = TerminalKey::kHome; break;
    case VK_END: key = TerminalKey::kEnd; break;
    case VK_PRIOR: key = TerminalKey::kPageUp; break;
    case VK_NEXT: key = TerminalKey::kPageDown; break;
    case VK_INSERT: key = TerminalKey::kInsert; break;
    case VK_DELETE: key = TerminalKey::kDelete; break;
    // F1 to F9 type the macros, F10 opens the menu and F12 shows the recent
    // notes; F11 is the host's.
    case VK_F11: key = FunctionKey(11); break;
    default: return false;
  }
  AnsiEmulator& screen = AnsiScreen();
  screen.PressKey(key, shift);
  TakeFromScreen(screen);
  return true;
}

}  // namespace kestrel
