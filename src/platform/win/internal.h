// What the parts of the window system share inside: the window table, the
// classes, the queue, the focus, the screen, and the helpers that draw with
// clipping. Not for the application.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/api.h"
#include "platform/win/backend.h"
#include "platform/win/resources.h"

namespace platform::win {

// Cells of the owner map that belong to no window.
inline constexpr HWND kNoOwner = 0;
inline constexpr HWND kMenuBarOwner = 0xFFFE;  // row 0 of the main window
inline constexpr HWND kMenuPopupOwner = 0xFFFF;

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HBRUSH brush = 0;
  std::string menuName;
};

// Per-control state kept by the control classes.
struct ControlData {
  virtual ~ControlData() = default;
};

struct Window {
  HWND handle = 0;
  std::string className;  // as registered
  UINT classStyle = 0;
  HBRUSH brush = 0;
  WNDPROC proc = nullptr;
  WNDPROC classProc = nullptr;  // the class's own procedure: differs when subclassed
  DWORD style = 0;
  RECT rect{};  // screen cells, right and bottom exclusive
  HWND parent = 0;
  HWND owner = 0;
  std::int16_t id = 0;
  std::string text;  // UTF-8
  HMENU menu = 0;
  bool destroying = false;
  bool hasUpdate = false;
  bool erase = false;
  RECT update{};  // client coordinates
  HDC ownDc = 0;
  std::vector<HWND> children;  // creation order; later ones lie on top
  // Dialogs.
  bool isDialog = false;
  DLGPROC dlgProc = nullptr;
  bool modal = false;
  bool ended = false;
  std::int16_t result = 0;
  HWND focusSave = 0;
  std::unique_ptr<ControlData> data;
};

struct DeviceContext {
  HWND hwnd = 0;
  bool oemFont = false;
  COLORREF text = 0;
  COLORREF background = 0xFFFFFF;
  bool own = false;
  // Between BeginPaint and EndPaint drawing is clipped to the update rectangle.
  bool clipped = false;
  RECT clip{};
};

struct MenuItem {
  std::string text;  // with '&'
  UINT id = 0;
  UINT flags = 0;
  std::vector<MenuItem> popup;
};

struct Menu {
  std::vector<MenuItem> items;  // the popups of the bar
};

struct Caret {
  HWND owner = 0;
  int x = 0;
  int y = 0;
  int hideLevel = 1;  // shown while 0
};

// The interrupt key (api.h: SetInterruptKey); key 0 while none is set.
struct InterruptKey {
  HWND window = 0;
  WPARAM key = 0;
  bool pressed = false;
};

struct MenuTracking {
  bool active = false;  // the bar has the keyboard
  int popup = -1;       // open popup, -1 when none is open
  int item = -1;        // highlighted item of the open popup
  RECT popupRect{};     // screen cells of the open popup's box
};

struct System {
  std::unique_ptr<Backend> backend;
  ScreenBuffer screen;
  std::vector<HWND> ownerMap;  // one per cell
  // Counts the changes of ownerMap, so that what was found in it can be kept.
  unsigned ownerMapVersion = 0;
  // The last area ScrollWholeRows found one window alone to show (at that
  // version of the map): a terminal scrolls the same rows at every new line.
  struct SoleOwner {
    unsigned version = ~0u;
    HWND hwnd = 0;
    RECT area{0, 0, 0, 0};
  } soleOwner;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> topLevels;                 // z-order, bottom first
  std::map<std::string, WindowClass> classes;  // key: upper-case name
  std::map<HDC, DeviceContext> dcs;
  std::map<HMENU, Menu> menus;
  std::deque<MSG> queue;
  // Input read during a wait, in order, to be turned into messages by the next
  // PeekMessage that reads input.
  std::vector<InputEvent> heldInput;
  InterruptKey interrupt;
  HWND focus = 0;
  HWND active = 0;
  HWND mainWindow = 0;
  Caret caret;
  MenuTracking menu;
  unsigned noteVersion = 0;
  unsigned statusVersion = 0;
  // What DrawMenuBarRow last drew of the line status and around it, so that
  // a change of the status alone (the online time, each second) rewrites
  // only the status's own cells while nothing else on the row has moved.
  struct MenuBarDrawn {
    bool valid = false;
    int y = 0;
    int cols = 0;
    int titlesEnd = 0;
    unsigned ownerMapVersion = 0;
    std::u32string status;
    int statusX = 0;
    std::string note;
  } menuBarDrawn;
  // A window may have an update region to paint: set when one is invalidated
  // or shown, cleared when a look for one found none. Every wait looks, and
  // without it each would walk all the windows for nothing.
  bool paintMayBePending = true;
  bool quitPosted = false;
  std::int16_t quitCode = 0;
  bool shiftDown = false;  // for the key message last taken from the queue
  int beeps = 0;
  HANDLE nextHandle = 0x100;
  std::int64_t lastFlushMs = 0;
  int modalDepth = 0;
  int starvedLoops = 0;
  bool initialised = false;
};

System& Sys();
// Sets up the classes and the screen on first use (terminal unless a test chose memory).
void EnsureInitialised();
void InstallBackend(std::unique_ptr<Backend> backend);
void Shutdown();

Window* Find(HWND hwnd);
HANDLE NewHandle();

// Geometry.
RECT ClientRectOnScreen(const Window& w);  // the client area in screen cells
RECT ChildArea(const Window& w);           // where children may show (inside a frame)
bool HasFrame(const Window& w);
HWND TopLevelOf(HWND hwnd);
bool IsDescendant(HWND ancestor, HWND hwnd);
bool EffectivelyEnabled(HWND hwnd);  // the window and its top-level are enabled

// The owner map decides which window shows in each cell.
void RebuildOwnerMap();
HWND OwnerAt(int x, int y);

// Drawing into a window's client area, clipped to the cells it owns.
void PutClientCell(const Window& w, int x, int y, Cell cell);
// Draws UTF-8 text from (x, y), at most maxCells cells; returns cells used.
int PutClientText(const Window& w, int x, int y, std::string_view utf8, std::uint8_t attr, int maxCells);
// Draws a label with '&' mnemonics: the letter after '&' is underlined.
int PutClientLabel(const Window& w, int x, int y, std::string_view utf8, std::uint8_t attr, int maxCells);
void FillClient(const Window& w, const RECT& rect, Cell cell);
void DrawBox(const Window& w, const RECT& rect, bool doubleLine, std::uint8_t attr);
void InvalidateClient(Window& w, const RECT* rect, bool erase);
void InvalidateScreenCells(const RECT& screenRect);

// Text helpers.
std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t ch);
int LabelWidth(std::string_view label);     // cells, without the '&'
char32_t Mnemonic(std::string_view label);  // the letter after '&', upper-cased; 0 for none
char32_t ToUpper(char32_t ch);
std::string StripAmpersands(std::string_view label);

// Queue and input.
void PostInternal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool front = false);
void PumpInput();  // reads input events and turns them into messages
void FlushScreen(bool force);
// Draws the menu bar row again when the line status has changed since it was drawn.
void RedrawLineStatusIfChanged();
// Rewrites the line status's cells on the menu bar when only the status has
// changed and its length with it not; false (nothing done) otherwise.
bool RedrawLineStatusCells();
void WaitForInput(int timeoutMs);
// The window system's part in each of the program's waits (an idle hook, run
// before every sleep): while an interrupt key is set it reads the input that
// has come and takes the interrupt key out of it, holding the rest for the
// next PeekMessage (a press taken ends the wait at once, so that the caller
// looks again); it paints every window that has something to paint; and it
// shows the screen. It dispatches no other message, so no window procedure but
// a paint handler runs inside a wait.
void WhileWaiting();
std::int64_t NowMs();
void NotifyParent(HWND control, WORD code);

// Keys: the character of a WM_KEYDOWN travels in its lParam.
inline constexpr LPARAM kKeyCharShift = 16;
inline constexpr LPARAM kKeyShiftFlag = LPARAM{1} << 28;

// Focus and activation.
void Activate(HWND top);
void ActivateNext(HWND leaving);

// Menu bar and popups.
void DrawMenuBarRow();
bool MenuHandleInput(const InputEvent& e);  // true when the menu took the event
void MenuOpen(int popup, bool keyboard);
void MenuClose();
bool MenuMnemonic(HWND top, char32_t letter);  // Alt+letter on a window with a menu
void MenuFromTemplate(HMENU handle, const char* name);
int MenuTitleAt(int x);
// Whether the current note has room on the menu bar line (true when there is none).
bool MenuBarNoteFits();

// The notes box (notes_box.cpp). The message is the window system's own: the
// main window's procedure passes it to DefWindowProc, which runs the box
// (wParam 0: the current note, 1: the recent notes).
inline constexpr UINT kShowNotesMessage = 0x03F0;
void NotesChanged();        // the note changed: a box is due when it has no room
void ShowPendingNotes();    // posts the box's message once nothing holds the screen
bool RequestRecentNotes();  // F12; false when the screen is busy
void RunNotesBox(HWND owner, bool recent);
std::vector<std::string> WrapText(const std::string& text, int width);

// Caret.
void UpdateCursor();

// Dialogs.
LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
HWND CreateDialogFrom(const DialogTemplate& t, HWND owner, DLGPROC proc, bool modal, LPARAM initParam);
std::int16_t RunModal(HWND dialog);
void DrawDialogFrame(const Window& w);
HWND FirstTabStop(HWND dialog);

// Control classes.
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListBoxProc(HWND, UINT, WPARAM, LPARAM);
void RegisterControlClasses();
inline constexpr const char* kDialogClass = "#32770";

// Button helpers for the dialog manager.
bool IsRadioButton(const Window& w);
bool IsPushButton(const Window& w);
bool IsGroupBox(const Window& w);
bool IsClass(const Window& w, const char* name);

}  // namespace platform::win
