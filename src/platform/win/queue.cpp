// The message queue, the default window procedure, and the turning of input
// events into messages.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/core/cp437.h"
#include "platform/core/idle.h"
#include "platform/core/line_status.h"
#include "platform/core/notes.h"
#include "platform/win/internal.h"
#include "platform/win/session.h"

namespace platform::win {

volatile std::sig_atomic_t g_hangupRequested = 0;
volatile std::sig_atomic_t g_closeRequested = 0;
volatile std::sig_atomic_t g_resizeRequested = 0;
volatile std::sig_atomic_t g_suspendRequested = 0;
volatile std::sig_atomic_t g_quitSignal = 0;

void NoteQuitSignal(int signal) {
  if (g_quitSignal == 0) g_quitSignal = signal;
  if (signal == SIGHUP) {
    g_hangupRequested = 1;
  } else {
    g_closeRequested = 1;
  }
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void PostInternal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool front) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(NowMs());
  if (front)
    Sys().queue.push_front(m);
  else
    Sys().queue.push_back(m);
}

void NotifyParent(HWND control, WORD code) {
  Window* w = Find(control);
  if (w == nullptr || w->parent == 0) return;
  SendMessage(w->parent, WM_COMMAND, static_cast<WPARAM>(w->id), MAKELONG(control, code));
}

void FlushScreen(bool force) {
  System& s = Sys();
  if (!s.backend || !s.screen.dirty) return;
  const std::int64_t now = NowMs();
  // At most one push every 10 ms: a stream of single-character TextOuts then
  // costs one screen update per interval, not one per character.
  if (!force && now - s.lastFlushMs < 10) return;
  s.lastFlushMs = now;
  s.backend->Present(s.screen);
  s.screen.dirty = false;
}

void RedrawLineStatusIfChanged() {
  System& s = Sys();
  if (!s.initialised || s.statusVersion == LineStatusVersion()) return;
  s.statusVersion = LineStatusVersion();
  if (!RedrawLineStatusCells()) DrawMenuBarRow();
}

void WaitForInput(int timeoutMs) {
  FlushScreen(true);
  // What the program wrote to the port goes out before it sleeps.
  RunIdleHooks();
  if (Sys().backend) Sys().backend->Wait(timeoutMs);
  RunIdleHooks();
}

namespace {

WPARAM VirtualKeyOf(char32_t ch) {
  if (ch >= U'a' && ch <= U'z') return static_cast<WPARAM>(ch - U'a' + 'A');
  if ((ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9')) return static_cast<WPARAM>(ch);
  if (ch == U' ') return VK_SPACE;
  if (ch >= 1 && ch <= 26) return static_cast<WPARAM>('A' + ch - 1);
  return 0xFF;
}

HWND KeyTarget() {
  System& s = Sys();
  HWND target = s.focus != 0 ? s.focus : s.active;
  if (target == 0 || Find(target) == nullptr) return 0;
  const HWND top = TopLevelOf(target);
  if (Window* t = Find(top); t == nullptr || (t->style & WS_DISABLED)) return 0;
  return target;
}

void PostKey(WPARAM vk, int byte, bool shift) {
  const HWND target = KeyTarget();
  if (target == 0) return;
  LPARAM l = 1;
  if (byte >= 0) l |= static_cast<LPARAM>(byte + 1) << kKeyCharShift;
  if (shift) l |= kKeyShiftFlag;
  PostInternal(target, WM_KEYDOWN, vk, l);
  PostInternal(target, WM_KEYUP, vk, l | (LPARAM{1} << 30));
}

void HandleResize(int cols, int rows) {
  System& s = Sys();
  if (cols <= 0 || rows <= 0) return;
  s.screen.Resize(cols, rows);
  s.ownerMap.assign(static_cast<std::size_t>(cols * rows), kNoOwner);
  ++s.ownerMapVersion;
  if (s.backend) s.backend->Invalidate();
  if (s.menu.popup >= 0) MenuClose();
  // Dialogs keep their place where they can and move up or left to stay whole.
  for (HWND top : s.topLevels) {
    Window* w = Find(top);
    if (w == nullptr || top == s.mainWindow) continue;
    const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    int x = w->rect.left, y = w->rect.top;
    if (x + width > cols) x = std::max(0, cols - width);
    if (y + height > rows) y = std::max(1, rows - height);
    const int dx = x - w->rect.left, dy = y - w->rect.top;
    if (dx != 0 || dy != 0) {
      std::vector<HWND> stack{top};
      while (!stack.empty()) {
        Window* m = Find(stack.back());
        stack.pop_back();
        if (m == nullptr) continue;
        m->rect.left = static_cast<std::int16_t>(m->rect.left + dx);
        m->rect.right = static_cast<std::int16_t>(m->rect.right + dx);
        m->rect.top = static_cast<std::int16_t>(m->rect.top + dy);
        m->rect.bottom = static_cast<std::int16_t>(m->rect.bottom + dy);
        for (HWND c : m->children) stack.push_back(c);
      }
    }
  }
  if (Window* main = Find(s.mainWindow)) {
    main->rect = RECT{0, 0, static_cast<std::int16_t>(cols), static_cast<std::int16_t>(rows)};
    RebuildOwnerMap();
    RECT client;
    GetClientRect(s.mainWindow, &client);
    SendMessage(s.mainWindow, WM_SIZE, 0, MAKELONG(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  } else {
    RebuildOwnerMap();
  }
  DrawMenuBarRow();
}

void HandleClick(const InputEvent& e) {
  System& s = Sys();
  const HWND owner = OwnerAt(e.x, e.y);
  Window* w = Find(owner);
  if (w == nullptr) return;
  const HWND top = TopLevelOf(owner);
  Window* t = Find(top);
  if (t == nullptr || (t->style & WS_DISABLED)) {
    // A click on a window behind a modal dialog.
    MessageBeep(0);
    return;
  }
  if (!EffectivelyEnabled(owner)) return;
  if (top != s.active) Activate(top);
  w = Find(owner);
  if (w == nullptr) return;
  const RECT c = ClientRectOnScreen(*w);
  const LPARAM at = MAKELONG(static_cast<WORD>(e.x - c.left), static_cast<WORD>(e.y - c.top));
  const bool dbl = e.kind == InputEvent::Kind::kDoubleClick && (w->classStyle & CS_DBLCLKS);
  PostInternal(owner, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, 1, at);
  PostInternal(owner, WM_LBUTTONUP, 0, at);
}

void HandleEvent(const InputEvent& e) {
  using Kind = InputEvent::Kind;
  if (e.kind == Kind::kResize) {
    HandleResize(e.x, e.y);
    return;
  }
  if (MenuHandleInput(e)) return;
  switch (e.kind) {
    case Kind::kKey: {
      // F12 in the main window shows the recent notes; it is not a key of the
      // program's own.
      if (e.vk == VK_F12 && KeyTarget() != 0 && TopLevelOf(KeyTarget()) == Sys().mainWindow) {
        if (!RequestRecentNotes()) MessageBeep(0);
        return;
      }
      if (e.vk == VK_F10) {
        if (HWND target = KeyTarget()) PostInternal(target, WM_SYSKEYDOWN, VK_F10, 1);
        return;
      }
      int byte = -1;
      if (e.vk == VK_RETURN) byte = 0x0D;
      if (e.vk == VK_BACK) byte = 0x08;
      if (e.vk == VK_TAB) byte = 0x09;
      if (e.vk == VK_ESCAPE) byte = 0x1B;
      PostKey(e.vk, byte, e.shift);
      return;
    }
    case Kind::kChar: {
      const int byte = Cp437FromUnicode(e.ch);
      if (byte < 0) {
        // A character the OEM set cannot stand for: nothing is typed, and the
        // beep says so.
        MessageBeep(0);
        return;
      }
      PostKey(VirtualKeyOf(e.ch), byte, false);
      return;
    }
    case Kind::kAlt: {
      // The character as typed (Alt+x and Alt+X differ), in the OEM set as
      // WM_CHAR carries it; mnemonics are matched without regard to case.
      const int byte = Cp437FromUnicode(e.ch);
      if (byte < 0) {
        MessageBeep(0);
        return;
      }
      if (HWND target = KeyTarget()) PostInternal(target, WM_SYSCHAR, static_cast<WPARAM>(byte), 1 << 29);
      return;
    }
    case Kind::kClick:
    case Kind::kDoubleClick: HandleClick(e); return;
    case Kind::kWheel: {
      const HWND target = KeyTarget();
      if (target == 0) return;
      const auto distance = static_cast<WPARAM>(static_cast<std::int16_t>(e.wheel * WHEEL_DELTA));
      PostInternal(target, WM_MOUSEWHEEL, distance, MAKELONG(static_cast<WORD>(e.x), static_cast<WORD>(e.y)));
      return;
    }
    case Kind::kResize: return;
  }
}

// A stop asked for while the program sleeps is taken as soon as the wait
// ends, also in a transfer's waits, which may be long between messages.
void SuspendIfRequested() {
  System& s = Sys();
  if (!g_suspendRequested) return;
  g_suspendRequested = 0;
  if (!s.backend) return;
  s.backend->Suspend();
  // The terminal may have changed its size while the program was stopped.
  g_resizeRequested = 1;
}

void HandleSignals() {
  System& s = Sys();
  SuspendIfRequested();
  if (g_resizeRequested) {
    g_resizeRequested = 0;
    int cols = 0, rows = 0;
    if (s.backend) s.backend->Size(&cols, &rows);
    if (cols != s.screen.cols || rows != s.screen.rows) HandleResize(cols, rows);
  }
  if (g_hangupRequested) {
    g_hangupRequested = 0;
    if (s.mainWindow) SendMessage(s.mainWindow, WM_ENDSESSION, TRUE, 0);
    // As a shell reports a program the signal ended: 128 and its number.
    std::exit(128 + (g_quitSignal != 0 ? static_cast<int>(g_quitSignal) : SIGHUP));
  }
  if (g_closeRequested) {
    g_closeRequested = 0;
    if (s.mainWindow) PostInternal(s.mainWindow, WM_CLOSE, 0, 0);
  }
}

bool Matches(const MSG& m, HWND hwnd, UINT low, UINT high) {
  if (hwnd != 0 && m.hwnd != hwnd && !IsDescendant(hwnd, m.hwnd)) return false;
  if (low == 0 && high == 0) return true;
  return m.message >= low && m.message <= high;
}

HWND FindPaintTarget(HWND hwnd) {
  System& s = Sys();
  std::vector<HWND> order;
  for (HWND top : s.topLevels) {
    std::vector<HWND> stack{top};
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      Window* w = Find(h);
      if (w == nullptr || !(w->style & WS_VISIBLE)) continue;
      if (w->hasUpdate && (hwnd == 0 || h == hwnd || IsDescendant(hwnd, h))) return h;
      for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
    }
  }
  return 0;
}

// Input after which a key may go elsewhere than it would now: into the menu
// (F10, Alt+letter, a click on the bar) or to another window (a click).
bool MovesTheKeys(const InputEvent& e) {
  using Kind = InputEvent::Kind;
  return e.kind == Kind::kAlt || e.kind == Kind::kClick || e.kind == Kind::kDoubleClick ||
         (e.kind == Kind::kKey && e.vk == VK_F10);
}

// A press of the interrupt key that would reach its window as things stand.
bool IsInterruptPress(const InputEvent& e) {
  System& s = Sys();
  const InterruptKey& k = s.interrupt;
  if (k.key == 0 || e.kind != InputEvent::Kind::kKey || e.vk != k.key) return false;
  if (s.menu.active || s.menu.popup >= 0) return false;
  const HWND target = KeyTarget();
  return target != 0 && TopLevelOf(target) == TopLevelOf(k.window);
}

// Takes the presses of the interrupt key out of events, up to the first event
// after which keys may go elsewhere (from the start when moved is set); the
// rest stay in order.
void TakeInterruptPresses(std::vector<InputEvent>& events, bool moved) {
  if (Sys().interrupt.key == 0) return;
  std::vector<InputEvent> kept;
  for (const InputEvent& e : events) {
    if (!moved && IsInterruptPress(e)) {
      Sys().interrupt.pressed = true;
      continue;
    }
    moved = moved || MovesTheKeys(e);
    kept.push_back(e);
  }
  events.swap(kept);
}

// Paints every window that has an update region, each once: a window whose
// paint leaves it invalid waits for the next turn.
void PaintPending() {
  System& s = Sys();
  if (!s.paintMayBePending) return;
  std::vector<HWND> painted;
  for (;;) {
    const HWND target = FindPaintTarget(0);
    if (target == 0) {
      s.paintMayBePending = false;
      break;
    }
    if (std::find(painted.begin(), painted.end(), target) != painted.end()) break;
    painted.push_back(target);
    SendMessage(target, WM_PAINT, 0, 0);
  }
}

}  // namespace

void PumpInput() {
  System& s = Sys();
  if (!s.backend) return;
  // What a wait read comes first; new input only once it has been handled,
  // so that each event is seen after the ones before it.
  std::vector<InputEvent> events;
  events.swap(s.heldInput);
  if (events.empty()) s.backend->ReadInput(events);
  TakeInterruptPresses(events, false);
  // After an event that sends the keys elsewhere (into the menu) by a
  // message, the rest wait until that message has been handled: an Escape
  // typed right after Alt+F closes the menu that Alt+F opens.
  std::size_t handled = 0;
  while (handled < events.size()) {
    const InputEvent& e = events[handled++];
    HandleEvent(e);
    if (MovesTheKeys(e) && !s.queue.empty()) break;
  }
  s.heldInput.assign(events.begin() + static_cast<std::ptrdiff_t>(handled), events.end());
}

void WhileWaiting() {
  System& s = Sys();
  SuspendIfRequested();
  if (s.backend && s.interrupt.key != 0) {
    std::vector<InputEvent> fresh;
    s.backend->ReadInput(fresh);
    const bool moved = std::any_of(s.heldInput.begin(), s.heldInput.end(), MovesTheKeys);
    const bool before = s.interrupt.pressed;
    TakeInterruptPresses(fresh, moved);
    s.heldInput.insert(s.heldInput.end(), fresh.begin(), fresh.end());
    // The interrupt key is news for whoever waits: this wait does not sleep.
    if (s.interrupt.pressed && !before) WakeWithin(0);
  }
  // The status line as the other hooks left it (they run first).
  RedrawLineStatusIfChanged();
  PaintPending();
  FlushScreen(true);
}

}  // namespace platform::win

namespace platform {

using namespace platform::win;

int QuitSignal() { return static_cast<int>(g_quitSignal); }

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  EnsureInitialised();
  System& s = Sys();
  HandleSignals();
  if (s.noteVersion != MenuBarNoteVersion() || s.statusVersion != LineStatusVersion()) {
    const bool noteChanged = s.noteVersion != MenuBarNoteVersion();
    s.noteVersion = MenuBarNoteVersion();
    s.statusVersion = LineStatusVersion();
    if (noteChanged || !RedrawLineStatusCells()) DrawMenuBarRow();
    if (noteChanged) NotesChanged();
  }
  ShowPendingNotes();
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
      if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
      *msg = *it;
      if (removeFlags & PM_REMOVE) s.queue.erase(it);
      if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) s.shiftDown = (msg->lParam & kKeyShiftFlag) != 0;
      return TRUE;
    }
    if (s.quitPosted && (filterMin == 0 && filterMax == 0)) {
      *msg = MSG{};
      msg->message = WM_QUIT;
      msg->wParam = static_cast<WPARAM>(s.quitCode);
      if (removeFlags & PM_REMOVE) s.quitPosted = false;
      return TRUE;
    }
    if (s.paintMayBePending && (filterMin == 0 || (filterMin <= WM_PAINT && filterMax >= WM_PAINT))) {
      if (HWND target = FindPaintTarget(hwnd)) {
        *msg = MSG{};
        msg->hwnd = target;
        msg->message = WM_PAINT;
        return TRUE;
      }
      // The main loop looks many thousand times a second while text streams
      // in: once no window has anything to paint, none is looked for again
      // until one may have.
      if (hwnd == 0) s.paintMayBePending = false;
    }
    if (pass == 0) PumpInput();
  }
  FlushScreen(false);
  return FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (PeekMessage(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message != WM_QUIT;
    if (Sys().backend && Sys().backend->Starved()) {
      ++Sys().starvedLoops;
      *msg = MSG{};
      msg->message = WM_QUIT;
      return FALSE;
    }
    WaitForInput(-1);
  }
}

void SetInterruptKey(HWND window, WPARAM key) { Sys().interrupt = InterruptKey{window, key, false}; }

void ClearInterruptKey() { Sys().interrupt = InterruptKey{}; }

BOOL InterruptKeyPressed() { return Sys().interrupt.pressed ? TRUE : FALSE; }

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd != 0 && Find(hwnd) == nullptr) return FALSE;
  PostInternal(hwnd, message, wParam, lParam);
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (w == nullptr || w->proc == nullptr) return 0;
  return w->proc(hwnd, message, wParam, lParam);
}

void PostQuitMessage(std::int16_t exitCode) {
  Sys().quitPosted = true;
  Sys().quitCode = exitCode;
}

BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr || msg->message != WM_KEYDOWN) return FALSE;
  const LPARAM code = (msg->lParam >> kKeyCharShift) & 0x1FF;
  if (code == 0) return FALSE;
  // The character comes right after its key, ahead of anything queued later.
  PostInternal(msg->hwnd, WM_CHAR, static_cast<WPARAM>(code - 1), msg->lParam & 0xFFFF, true);
  return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == 0) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

std::int16_t GetKeyState(std::int16_t key) {
  if (key == VK_SHIFT && Sys().shiftDown) return static_cast<std::int16_t>(0x8000);
  return 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  switch (message) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      w->text = text ? text : "";
      InvalidateClient(*w, nullptr, true);
      return TRUE;
    }
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(lParam);
      if (out == nullptr || wParam == 0) return 0;
      std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1u);
      // Never cut a UTF-8 sequence in two.
      while (n > 0 && n < w->text.size() && (static_cast<unsigned char>(w->text[n]) & 0xC0) == 0x80) --n;
      std::memcpy(out, w->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SYSKEYDOWN:
      if (wParam == VK_F10) {
        if (Window* top = Find(TopLevelOf(hwnd));
            top && top->menu && top->handle == Sys().mainWindow && !(top->style & WS_DISABLED))
          MenuOpen(0, true);
      }
      return 0;
    case WM_SYSCHAR: {
      const HWND top = TopLevelOf(hwnd);
      if (MenuMnemonic(top, static_cast<char32_t>(wParam))) return 0;
      // No title has the letter: the menu's owner may take it.
      LRESULT answer = 0;
      if (Window* t = Find(top); t && t->menu && top == Sys().mainWindow && !(t->style & WS_DISABLED))
        answer = SendMessage(top, WM_MENUCHAR, wParam, MAKELONG(0, t->menu));
      if (HIWORD(answer) == MNC_IGNORE) MessageBeep(0);
      return 0;
    }
    case kShowNotesMessage: RunNotesBox(hwnd, wParam != 0); return 0;
    case WM_ACTIVATE:
      if (wParam != WA_INACTIVE && w->parent == 0) SetFocus(hwnd);
      return 0;
    default: return 0;
  }
}

}  // namespace platform
