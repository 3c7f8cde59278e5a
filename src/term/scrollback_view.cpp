#include "term/scrollback_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/extended_settings.h"
#include "core/program.h"
#include "platform/core/cp437.h"
#include "platform/core/line_status.h"
#include "platform/win/api.h"
#include "term/ansi_terminal.h"
#include "term/terminal.h"
#include "term/utf8.h"

namespace kestrel {

using namespace platform;

namespace {

std::unique_ptr<Scrollback> g_dumbStore;
bool g_viewing = false;
int g_linesBack = 0;
// The store's Pushed() when g_linesBack was set: lines pushed since move the
// view's lines up, and the view goes back as far with them.
std::size_t g_pushedAtSet = 0;

bool Ansi() { return ExtendedSettings.terminalMode == TerminalMode::kAnsi; }
Scrollback& Store() { return Ansi() ? AnsiScrollback() : DumbScrollback(); }

int ClientRows() { return Terminal.LineHeight == 0 ? 0 : Terminal.ClientHeight / Terminal.LineHeight; }

// Rows the live screen shows: in Dumb mode those down to the line being built.
int LiveRows() {
  if (Ansi()) return std::min(AnsiScreen().Rows(), ClientRows());
  return std::min<int>(Terminal.CursorRow, ClientRows());
}

int LineCount() { return static_cast<int>(Store().Size()) + (Ansi() ? AnsiScreen().Rows() : 1); }
int MostBack() { return std::max(0, LineCount() - LiveRows()); }

int Back() {
  const auto moved = static_cast<int>(std::min<std::size_t>(Store().Pushed() - g_pushedAtSet, 1u << 30));
  return std::clamp(g_linesBack + moved, 0, MostBack());
}

// A Dumb line as the store keeps it: its code page glyphs up to its end.
void DumbLineCells(const char* text, ScreenCell* cells) {
  std::fill(cells, cells + Scrollback::kColumns, ScreenCell{});
  for (int i = 0; i < Scrollback::kColumns && text[i] != '\0'; ++i)
    cells[i].ch = Cp437Glyph(static_cast<std::uint8_t>(text[i]));
}

void DrawDumbRow(HDC dc, int row, const ScreenCell* cells) {
  std::string text;
  int end = Scrollback::kColumns;
  while (end > 0 && cells[end - 1].ch == U' ') --end;
  for (int i = 0; i < end; ++i) AppendUtf8(text, cells[i].ch);
  TextOut(dc, 0, static_cast<std::int16_t>(row * Terminal.LineHeight), text.data(),
          static_cast<std::int16_t>(text.size()));
}

void SetBack(int lines) {
  const bool was = g_viewing;
  g_linesBack = lines;
  g_pushedAtSet = Store().Pushed();
  g_viewing = lines > 0;
  if (g_viewing && !was) HideCaret(MainWindow);
  InvalidateRect(MainWindow, nullptr, TRUE);
  ShowScrollbackMark();
}

}  // namespace

Scrollback& DumbScrollback() {
  if (!g_dumbStore) g_dumbStore = std::make_unique<Scrollback>();
  return *g_dumbStore;
}

void KeepDumbLine(const char* text) {
  ScreenCell cells[Scrollback::kColumns];
  DumbLineCells(text, cells);
  DumbScrollback().Push(cells);
}

bool ViewingScrollback() { return g_viewing; }

void ShowScrollbackMark() {
  SetStatusMark(StatusMark::kScrollback, g_viewing ? "back " + std::to_string(Back()) : std::string());
}

int ScrollbackLinesBack() { return g_viewing ? Back() : 0; }

bool ScrollBackLines(int lines) {
  const int now = ScrollbackLinesBack();
  const int target = std::clamp(now + lines, 0, MostBack());
  if (target == now) return false;
  if (target == 0) {
    ReturnToLiveScreen();
    return true;
  }
  SetBack(target);
  return true;
}

bool ScrollBackPages(int pages) { return ScrollBackLines(pages * std::max(1, LiveRows() - 1)); }

void ReturnToLiveScreen() {
  if (!g_viewing) return;
  g_viewing = false;
  g_linesBack = 0;
  ShowScrollbackMark();
  // The live screen is drawn afresh from its store or grid.
  if (Ansi()) AnsiScreen().TakeChanges();
  InvalidateRect(MainWindow, nullptr, TRUE);
  PlaceTerminalCaret();
  ShowCaret(MainWindow);
}

void PaintScrollbackView() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(MainWindow, &ps);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  const int rows = LiveRows(), back = Back(), lines = LineCount();
  Scrollback& store = Store();
  const int stored = static_cast<int>(store.Size());
  ScreenCell cells[Scrollback::kColumns];
  for (int r = 0; r < rows; ++r) {
    const int i = lines - rows - back + r;
    if (i < 0) continue;
    if (i < stored) {
      const auto line = store.Line(static_cast<std::size_t>(stored - 1 - i));
      std::copy(line.begin(), line.end(), cells);
    } else if (Ansi()) {
      for (int c = 0; c < Scrollback::kColumns; ++c) cells[c] = AnsiScreen().At(i - stored, c);
    } else {
      DumbLineCells(Terminal.LineStore[Terminal.CurrentLine], cells);
    }
    if (Ansi())
      DrawAnsiRow(dc, r, cells, Scrollback::kColumns);
    else
      DrawDumbRow(dc, r, cells);
  }
  SelectObject(dc, GetStockObject(OEM_FIXED_FONT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  EndPaint(MainWindow, &ps);
}

void ResetScrollbackView() {
  SetStatusMark(StatusMark::kScrollback, "");
  g_viewing = false;
  g_linesBack = 0;
  g_pushedAtSet = 0;
  g_dumbStore.reset();
}

}  // namespace kestrel
