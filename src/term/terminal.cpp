#include "term/terminal.h"

#include <cstring>

#include "core/extended_settings.h"
#include "core/program.h"
#include "platform/clock/time_source.h"
#include "platform/win/api.h"
#include "term/ansi_terminal.h"
#include "term/scrollback_view.h"

namespace kestrel {

using namespace platform;

TerminalState Terminal{};

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

// A line can bring BELs by the thousand (a hostile or broken host, a file shown
// raw); the user's terminal rings at most once in this time, and the BELs in
// between ring nothing.
constexpr std::int64_t kBellGapMicros = 250'000;
bool bellRung = false;
std::int64_t lastBell = 0;

// Pixel arithmetic is unsigned 16-bit throughout.
std::int16_t CellX(std::uint16_t column) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(column * Terminal.CharWidth));
}
std::int16_t CellY(std::uint16_t row) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((row - 1) * Terminal.LineHeight));
}

void StoreLineBuffer() { std::strcpy(Terminal.LineStore[Terminal.CurrentLine], Terminal.LineBuffer); }

// Every byte but the four the terminal acts on is drawn as its character.
bool IsDrawn(std::uint8_t b) { return b != kBel && b != kBs && b != kLf && b != kCr; }

void PlaceCaret() { SetCaretPos(CellX(Terminal.CursorColumn), CellY(Terminal.CursorRow)); }

bool AnsiMode() { return ExtendedSettings.terminalMode == TerminalMode::kAnsi; }

void StartNewLine() {
  KeepDumbLine(Terminal.LineStore[Terminal.CurrentLine]);
  if (Terminal.CurrentLine + 1 >= kStoredLines) {
    Terminal.CurrentLine = 0;
    Terminal.StoreWrapped = 1;
  } else {
    ++Terminal.CurrentLine;
  }
  // LineBuffer keeps its old text: the next character overwrites its start.
  Terminal.LineStore[Terminal.CurrentLine][0] = '\0';
  ++Terminal.CursorRow;
  const auto bottom = static_cast<std::uint16_t>(Terminal.CursorRow * Terminal.LineHeight);
  if (bottom >= Terminal.ClientHeight) {
    --Terminal.CursorRow;
    // While the user looks back, the screen under the view is drawn again on return.
    if (ViewingScrollback()) return;
    ScrollWindow(MainWindow, 0, static_cast<std::int16_t>(-Terminal.LineHeight), nullptr, nullptr);
    UpdateWindow(MainWindow);
  }
}

}  // namespace

void ResetTerminal() {
  Terminal.CursorRow = 1;
  Terminal.CursorColumn = 0;
  Terminal.CurrentLine = 0;
  Terminal.StoreWrapped = 0;
  bellRung = false;
}

void RingBell() {
  const std::int64_t now = platform::CurrentTimeSource().NowMicros();
  // A clock that went back (a test's restarted one) rings at once.
  if (bellRung && now >= lastBell && now - lastBell < kBellGapMicros) return;
  bellRung = true;
  lastBell = now;
  MessageBeep(0);
}

void DisplayReceived(const std::uint8_t* bytes, std::int16_t count) {
  if (AnsiMode()) {
    AnsiDisplayReceived(bytes, count);
    if (ViewingScrollback()) ShowScrollbackMark();
    return;
  }
  HDC dc = GetDC(MainWindow);
  const bool draw = !ViewingScrollback();
  HideCaret(MainWindow);
  for (std::int16_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (b) {
      case kBel: RingBell(); break;
      case kBs:
        if (Terminal.CursorColumn == 0) break;
        --Terminal.CursorColumn;
        if (draw) TextOut(dc, CellX(Terminal.CursorColumn), CellY(Terminal.CursorRow), " ", 1);
        Terminal.LineBuffer[Terminal.CursorColumn] = '\0';
        StoreLineBuffer();
        break;
      case kLf: break;
      case kCr:
        Terminal.LineBuffer[Terminal.CursorColumn] = '\0';
        Terminal.CursorColumn = 0;
        StoreLineBuffer();
        StartNewLine();
        break;
      default: {
        // A run of characters that ends before the line is full (or at its
        // end) is put in the line buffer, drawn with one TextOut and stored
        // once: within the run the stored line only grows, so one copy at its
        // end leaves the store as a copy after each character would.
        const std::uint16_t startColumn = Terminal.CursorColumn;
        std::int16_t end = i;
        while (end < count && Terminal.CursorColumn < kTerminalColumns && IsDrawn(bytes[end])) {
          Terminal.LineBuffer[Terminal.CursorColumn] = static_cast<char>(bytes[end]);
          ++Terminal.CursorColumn;
          ++end;
        }
        if (draw) {
          TextOut(dc, CellX(startColumn), CellY(Terminal.CursorRow), reinterpret_cast<const char*>(bytes + i),
                  static_cast<std::int16_t>(end - i));
        }
        i = static_cast<std::int16_t>(end - 1);
        if (Terminal.CursorColumn == kTerminalColumns) {
          Terminal.LineBuffer[kTerminalColumns] = '\0';
          Terminal.CursorColumn = 0;
          StoreLineBuffer();
          StartNewLine();
        } else {
          Terminal.LineBuffer[Terminal.CursorColumn] = '\0';
          StoreLineBuffer();
        }
        break;
      }
    }
  }
  ReleaseDC(MainWindow, dc);
  PlaceCaret();
  ShowCaret(MainWindow);
  // Lines that arrive while the user looks back move the view's lines away.
  if (!draw) ShowScrollbackMark();
}

void PaintTerminal() {
  if (ViewingScrollback()) {
    PaintScrollbackView();
    return;
  }
  if (AnsiMode()) {
    PaintAnsiTerminal();
    return;
  }
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(MainWindow, &ps);
  // Rows are compared as unsigned 16-bit pixel values.
  const auto updateTop = static_cast<std::uint16_t>(ps.rcPaint.top);
  const auto updateBottom = static_cast<std::uint16_t>(ps.rcPaint.bottom);
  std::uint16_t row = Terminal.CursorRow;
  int slot = Terminal.CurrentLine;
  for (int drawn = 0; row >= 1 && drawn < kStoredLines; ++drawn) {
    const auto top = static_cast<std::uint16_t>((row - 1) * Terminal.LineHeight);
    const auto bottom = static_cast<std::uint16_t>(row * Terminal.LineHeight);
    if (top <= updateBottom && bottom > updateTop) {
      const char* text = Terminal.LineStore[slot];
      TextOut(dc, 0, static_cast<std::int16_t>(top), text, static_cast<std::int16_t>(std::strlen(text)));
    }
    --row;
    slot = slot == 0 ? kStoredLines - 1 : slot - 1;
  }
  EndPaint(MainWindow, &ps);
}

void TerminalSize(LPARAM lParam) {
  Terminal.ClientHeight = HIWORD(lParam);
  HideCaret(MainWindow);
  const std::uint16_t rows =
      Terminal.LineHeight == 0 ? 0 : static_cast<std::uint16_t>(Terminal.ClientHeight / Terminal.LineHeight);
  if (Terminal.StoreWrapped || rows <= Terminal.CurrentLine) {
    Terminal.CursorRow = rows;
  } else {
    Terminal.CursorRow = static_cast<std::uint16_t>(Terminal.CurrentLine + 1);
  }
  // The Dumb terminal's rows are kept in either mode, for a switch back to it.
  if (AnsiMode()) AnsiTerminalSize(rows);
  PlaceTerminalCaret();
  ShowCaret(MainWindow);
  InvalidateRect(MainWindow, nullptr, TRUE);
}

void PlaceTerminalCaret() {
  if (AnsiMode())
    PlaceAnsiCaret();
  else
    PlaceCaret();
}

void TerminalModeChanged() {
  ReturnToLiveScreen();
  HideCaret(MainWindow);
  if (AnsiMode()) AnsiTerminalSize(Terminal.LineHeight == 0 ? 0 : Terminal.ClientHeight / Terminal.LineHeight);
  AnsiCaretFollowsHost(AnsiMode());
  PlaceTerminalCaret();
  ShowCaret(MainWindow);
  InvalidateRect(MainWindow, nullptr, TRUE);
}

void TerminalSetFocus() {
  InvalidateRect(MainWindow, nullptr, TRUE);
  CreateCaret(MainWindow, 0, static_cast<std::int16_t>(Terminal.CharWidth),
              static_cast<std::int16_t>(Terminal.LineHeight));
  PlaceTerminalCaret();
  ShowCaret(MainWindow);
}

void TerminalKillFocus() {
  HideCaret(MainWindow);
  DestroyCaret();
}

}  // namespace kestrel
