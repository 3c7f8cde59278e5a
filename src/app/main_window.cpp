#include "app/main_window.h"

#include <string>

#include "app/capture.h"
#include "app/menu_commands.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/timing.h"
#include "core/comm_settings.h"
#include "core/run_settings.h"
#include "core/zmodem_settings.h"
#include "platform/windows.h"
#include "res/ids.h"
#include "res/resources.h"
#include "settings/dial_entry.h"
#include "settings/settings_file.h"
#include "term/ansi_terminal.h"
#include "term/scrollback_view.h"
#include "term/terminal.h"
#include "xfer/zmodem_autostart.h"
#include "xfer/zmodem_receive.h"

namespace kestrel {

using namespace platform;

namespace {

std::uint8_t ReceiveBuffer[kReceiveBufferSize];
std::uint16_t ReceiveCount = 0;

// A ZMODEM sender's start on the line begins a download by itself; the
// bytes of it are not shown. HeldSince: when the bytes now held came.
ZmodemAutoStart AutoStart;
std::int32_t HeldSince = 0;

void Show(const std::string& text) {
  if (!text.empty()) DisplayReceived(text.data(), static_cast<std::int16_t>(text.size()));
}

void CreateMainWindow(LPARAM lParam) {
  const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
  Instance = create->hInstance;
  MakeDialogInstances(Instance);
  HDC dc = GetDC(MainWindow);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  Terminal.CharWidth = static_cast<std::uint16_t>(tm.tmAveCharWidth);
  Terminal.LineHeight = static_cast<std::uint16_t>(tm.tmHeight + tm.tmExternalLeading);
  ReleaseDC(MainWindow, dc);
}

// Answers the ANSI terminal owes the host (its cursor position, its
// attributes) and the codes of keys go out as typed bytes do.
void SendTerminalAnswers() {
  const std::string answers = TakeAnsiAnswers();
  if (!answers.empty()) WriteComm(PortId, answers.data(), static_cast<std::int16_t>(answers.size()));
}

// Shift+PgUp and Shift+PgDn page through the scrollback, in either mode.
bool ScrollbackKey(WPARAM key) {
  if ((key != VK_PRIOR && key != VK_NEXT) || GetKeyState(VK_SHIFT) >= 0) return false;
  if (!ScrollBackPages(key == VK_PRIOR ? 1 : -1)) MessageBeep(0);
  return true;
}

// Keys that have no code on a dumb terminal: they send nothing, and say so
// with a beep.
bool IsKeyWithoutCode(WPARAM key) {
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_F11: return true;
    default: return false;
  }
}

// Writes a byte to the port as a typed key does (and echoes it).
void TypeByte(std::uint8_t byte) { SendMessage(MainWindow, WM_CHAR, byte, 0); }

bool IsQuitKey(const MSG& msg) {
  // A typed key reaches the queue as WM_CHAR; modem strings and macros are
  // sent to the window directly and never pass here, so a macro holding the
  // byte cannot end the program.
  return msg.message == WM_CHAR && msg.hwnd == MainWindow && (msg.wParam & 0xFF) == kQuitKey;
}

void DialRequest() {
  // The entry's line settings are the user's own: they are saved from now on.
  KeepLiveBaud();
  KeepLiveEcho();
  CommSettings.line = CurrentEntry.line;
  ConfigurePort(2);
  DialNumber(CurrentEntry.phone);
}

}  // namespace

LRESULT COMMWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MainWindow = hwnd;
  switch (message) {
    case WM_CREATE: CreateMainWindow(lParam); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_SIZE: TerminalSize(lParam); return 0;
    case WM_SETFOCUS: TerminalSetFocus(); return 0;
    case WM_KILLFOCUS: TerminalKillFocus(); return 0;
    case WM_PAINT: PaintTerminal(); return 0;
    case WM_ACTIVATE:
      SetFocus(MainWindow);
      ShowCaret(MainWindow);
      return 0;
    case WM_ENDSESSION:
      // The session ends, and with it a transfer in progress: the far end is
      // told while the port is still open.
      if (wParam != 0) AbandonTransfer();
      ClosePort();
      return 0;
    case WM_KEYDOWN:
      // Character keys reach the port as WM_CHAR; only F1 to F9 act here, and
      // every auto-repeat key-down types the macro again. A key that sends
      // nothing (an empty macro, an arrow in Dumb mode) beeps. Shift+PgUp and
      // Shift+PgDn page through the scrollback; in ANSI mode the keys a
      // terminal has codes for send them.
      if (ScrollbackKey(wParam)) return 0;
      if (wParam >= VK_F1 && wParam <= VK_F9) {
        const char* macro = CommSettings.macros[wParam - VK_F1];
        if (macro[0] == '\0') MessageBeep(0);
        ReturnToLiveScreen();
        SendModemString(macro);
      } else if (ExtendedSettings.terminalMode == TerminalMode::kAnsi &&
                 AnsiKeyDown(wParam, GetKeyState(VK_SHIFT) < 0)) {
        ReturnToLiveScreen();
        SendTerminalAnswers();
      } else if (IsKeyWithoutCode(wParam)) {
        MessageBeep(0);
      }
      return 0;
    case WM_MOUSEWHEEL: {
      // Three lines a notch, as terminal windows scroll.
      const auto distance = static_cast<std::int16_t>(wParam);
      ScrollBackLines(3 * distance / WHEEL_DELTA);
      return 0;
    }
    case WM_MENUCHAR:
      // Alt and a letter that opens no menu: what a terminal sends for it, ESC
      // and the letter.
      TypeByte(0x1B);
      TypeByte(static_cast<std::uint8_t>(wParam & 0xFF));
      return MAKELONG(0, MNC_CLOSE);
    case WM_CHAR: {
      const auto byte = static_cast<std::uint8_t>(wParam & 0xFF);
      // What goes to the line brings the live screen back. A key the line did
      // not take (no port, a device gone, a line stuck) is not lost without a
      // sound.
      ReturnToLiveScreen();
      if (WriteComm(PortId, &byte, 1) != 1) RingBell();
      if (CommSettings.line.echo != 0) DisplayReceived(&byte, 1);
      SendTerminalAnswers();
      return 0;
    }
    case WM_COMMAND:
      if (RunMenuCommand(wParam)) return 0;
      break;
    case WM_USER:
      if (wParam == kDialRequest) {
        DialRequest();
        return 0;
      }
      break;
    default: break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

bool StartUp(HINSTANCE instance, std::int16_t showCommand, const CommandLine& commandLine) {
  WNDCLASS wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  wc.lpfnWndProc = COMMWNDPROC;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, kIconName);
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszMenuName = kMenuName;
  wc.lpszClassName = "KESTREL";
  if (!RegisterClass(&wc)) return false;

  CreateWindow("KESTREL", "KESTREL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, instance, nullptr);
  if (MainWindow == 0) return false;

  // The window has its own device context: what is chosen here stays selected.
  HDC dc = GetDC(MainWindow);
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SelectObject(dc, GetStockObject(OEM_FIXED_FONT));
  ReleaseDC(MainWindow, dc);

  SetQuitCleanup(ClosePort);
  ShowWindow(MainWindow, showCommand);
  UpdateWindow(MainWindow);
  LoadSettings();
  ApplyCommandLine(commandLine);
  ResetTerminal();
  if (ExtendedSettings.terminalMode != TerminalMode::kDumb) TerminalModeChanged();
  ConfigurePort(1);
  return true;
}

int ReceiveSlice() {
  // All that waits, up to a slice, in one read. A read that met a device
  // error still hands over what it took (as a negative count): those bytes
  // came from the line and are shown; the error is the status line's to tell.
  std::int16_t got = ReadComm(PortId, ReceiveBuffer, kReceiveBufferSize);
  // IE_NOPEN is also the negation of three bytes read: a port that is open
  // says which it was.
  if (got < 0 && (got != IE_NOPEN || GetCommState(PortId, nullptr) == 0)) got = static_cast<std::int16_t>(-got);
  ReceiveCount = static_cast<std::uint16_t>(got < 0 ? 0 : got);
  // A capture keeps what came from the line as it came.
  CaptureReceived(ReceiveBuffer, ReceiveCount);
  std::string shown;
  if (!ZmodemPreferences.autoStart) {
    AutoStart.Release(shown);
    Show(shown);
    DisplayReceived(ReceiveBuffer, static_cast<std::int16_t>(ReceiveCount));
    SendTerminalAnswers();
    return ReceiveCount;
  }
  const bool wasHolding = AutoStart.Holding();
  if (AutoStart.Feed(ReceiveBuffer, ReceiveCount, shown)) {
    // The rest of the sender's ZRQINIT is no news to the receiver, which
    // answers with its ZRINIT at once. An answer the terminal owes for what
    // came before waits: it would land in the transfer.
    Show(shown);
    DownloadZmodem(Instance, MainWindow);
    return ReceiveCount;
  }
  DisplayReceived(shown.data(), static_cast<std::int16_t>(shown.size()));
  SendTerminalAnswers();
  if (AutoStart.Holding() && !wasHolding) HeldSince = ElapsedMs();
  return ReceiveCount;
}

void ReleaseHeldBytes() {
  std::string shown;
  AutoStart.Release(shown);
  Show(shown);
}

int RunMainLoop() {
  MSG msg{};
  for (;;) {
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      if (IsQuitKey(msg)) {
        RunMenuCommand(kCmdExit);
        continue;
      }
      if (StatusDialog != 0 && IsDialogMessage(StatusDialog, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      continue;
    }
    COMSTAT stat{};
    GetCommError(PortId, &stat);
    if (stat.cbInQue == 0) {
      // Bytes held for auto-start that the line did not follow up within
      // the hold are shown after all.
      if (AutoStart.Holding() && ElapsedMs() - HeldSince >= ZmodemAutoStart::kHoldMs) {
        ReleaseHeldBytes();
        continue;
      }
      // Nothing to do: sleep until a key, a byte, a signal or something due
      // comes (while bytes are held, at most until the hold ends). A signal
      // that came since the messages were looked at ends the sleep at once:
      // it is let in only while the program sleeps.
      if (AutoStart.Holding()) {
        WaitUntil(HeldSince + ZmodemAutoStart::kHoldMs);
      } else {
        WaitForNews();
      }
      continue;
    }
    ReceiveSlice();
  }
  ClosePort();
  return static_cast<int>(msg.wParam);
}

}  // namespace kestrel
