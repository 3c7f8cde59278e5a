// The window system: windows with window procedures, one message queue for the
// program, menus, modal and modeless dialogs made from templates, the standard
// controls, and a device context that draws character cells. It runs in a text
// terminal (ncursesw) or on an in-memory screen for tests.
//
// Geometry: one character cell is one unit of the device context. A dialog
// template's dialog units map to cells at 4 horizontal and 8 vertical units per
// cell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// ---- Messages -----------------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
// Alt and a character that no menu title has: wParam the character, lParam
// MAKELONG(0, the menu). The answer's high word: MNC_IGNORE (the system beeps)
// or MNC_CLOSE (taken).
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr WORD MNC_IGNORE = 0;
inline constexpr WORD MNC_CLOSE = 1;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
// The mouse wheel, to the window with the focus: wParam is the distance
// turned as a signed 16-bit number, in multiples of WHEEL_DELTA (positive:
// away from the user); lParam is the cell on the screen.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr std::int16_t WHEEL_DELTA = 120;
inline constexpr UINT WM_USER = 0x0400;

// WM_ACTIVATE states.
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// Edit control.
inline constexpr UINT EM_GETSEL = WM_USER + 0;
inline constexpr UINT EM_SETSEL = WM_USER + 1;
inline constexpr UINT EM_LIMITTEXT = WM_USER + 21;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// Buttons.
inline constexpr UINT BM_GETCHECK = WM_USER + 0;
inline constexpr UINT BM_SETCHECK = WM_USER + 1;
inline constexpr UINT BM_GETSTATE = WM_USER + 2;
inline constexpr UINT BM_SETSTATE = WM_USER + 3;
inline constexpr UINT BM_SETSTYLE = WM_USER + 4;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_DOUBLECLICKED = 5;

// List boxes.
inline constexpr UINT LB_ADDSTRING = WM_USER + 1;
inline constexpr UINT LB_INSERTSTRING = WM_USER + 2;
inline constexpr UINT LB_DELETESTRING = WM_USER + 3;
inline constexpr UINT LB_RESETCONTENT = WM_USER + 5;
inline constexpr UINT LB_SETCURSEL = WM_USER + 7;
inline constexpr UINT LB_GETCURSEL = WM_USER + 9;
inline constexpr UINT LB_GETTEXT = WM_USER + 10;
inline constexpr UINT LB_GETTEXTLEN = WM_USER + 11;
inline constexpr UINT LB_GETCOUNT = WM_USER + 12;
inline constexpr UINT LB_SELECTSTRING = WM_USER + 13;
inline constexpr UINT LB_DIR = WM_USER + 14;
inline constexpr UINT LB_GETTOPINDEX = WM_USER + 15;
inline constexpr UINT LB_FINDSTRING = WM_USER + 16;
inline constexpr LRESULT LB_OKAY = 0;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;
inline constexpr WORD LBN_ERRSPACE = static_cast<WORD>(-2);
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;

// ---- Styles -------------------------------------------------------------------
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

inline constexpr DWORD BS_PUSHBUTTON = 0x00;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x01;
inline constexpr DWORD BS_CHECKBOX = 0x02;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x03;
inline constexpr DWORD BS_RADIOBUTTON = 0x04;
inline constexpr DWORD BS_GROUPBOX = 0x07;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x09;

inline constexpr DWORD SS_LEFT = 0x00;
inline constexpr DWORD SS_CENTER = 0x01;
inline constexpr DWORD SS_RIGHT = 0x02;

inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;

inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_STANDARD = 0x00A00003;  // LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;

inline constexpr std::int16_t CW_USEDEFAULT = static_cast<std::int16_t>(0x8000);

// ShowWindow.
inline constexpr std::int16_t SW_HIDE = 0;
inline constexpr std::int16_t SW_SHOWNORMAL = 1;
inline constexpr std::int16_t SW_SHOW = 5;

// Window words and longs.
inline constexpr std::int16_t GWL_WNDPROC = -4;
inline constexpr std::int16_t GWL_STYLE = -16;
inline constexpr std::int16_t GWW_HWNDPARENT = -8;
inline constexpr std::int16_t GWW_ID = -12;

// ---- Dialog results and message boxes -----------------------------------------
inline constexpr std::int16_t IDOK = 1;
inline constexpr std::int16_t IDCANCEL = 2;
inline constexpr std::int16_t IDABORT = 3;
inline constexpr std::int16_t IDRETRY = 4;
inline constexpr std::int16_t IDIGNORE = 5;
inline constexpr std::int16_t IDYES = 6;
inline constexpr std::int16_t IDNO = 7;

inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_ICONHAND = 0x0010;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONASTERISK = 0x0040;

// ---- Menus --------------------------------------------------------------------
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_END = 0x0080;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// ---- Keys ---------------------------------------------------------------------
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_CONTROL = 0x11;
inline constexpr WPARAM VK_MENU = 0x12;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_PRIOR = 0x21;
inline constexpr WPARAM VK_NEXT = 0x22;
inline constexpr WPARAM VK_END = 0x23;
inline constexpr WPARAM VK_HOME = 0x24;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_INSERT = 0x2D;
inline constexpr WPARAM VK_DELETE = 0x2E;
inline constexpr WPARAM VK_F1 = 0x70;
inline constexpr WPARAM VK_F2 = 0x71;
inline constexpr WPARAM VK_F3 = 0x72;
inline constexpr WPARAM VK_F4 = 0x73;
inline constexpr WPARAM VK_F5 = 0x74;
inline constexpr WPARAM VK_F6 = 0x75;
inline constexpr WPARAM VK_F7 = 0x76;
inline constexpr WPARAM VK_F8 = 0x77;
inline constexpr WPARAM VK_F9 = 0x78;
inline constexpr WPARAM VK_F10 = 0x79;
inline constexpr WPARAM VK_F11 = 0x7A;
inline constexpr WPARAM VK_F12 = 0x7B;

// ---- GDI ----------------------------------------------------------------------
inline constexpr std::int16_t COLOR_WINDOW = 5;
inline constexpr std::int16_t COLOR_WINDOWTEXT = 8;
inline constexpr std::int16_t OEM_FIXED_FONT = 10;
inline constexpr std::int16_t ANSI_FIXED_FONT = 11;
inline constexpr std::int16_t SYSTEM_FONT = 13;
inline constexpr const char* IDC_ARROW = "ARROW";

// DlgDirList attributes.
inline constexpr UINT DDL_READWRITE = 0x0000;
inline constexpr UINT DDL_READONLY = 0x0001;
inline constexpr UINT DDL_HIDDEN = 0x0002;
inline constexpr UINT DDL_SYSTEM = 0x0004;
inline constexpr UINT DDL_DIRECTORY = 0x0010;
inline constexpr UINT DDL_ARCHIVE = 0x0020;
inline constexpr UINT DDL_DRIVES = 0x4000;
inline constexpr UINT DDL_EXCLUSIVE = 0x8000;

// PeekMessage.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// ---- Records ------------------------------------------------------------------
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  std::int16_t cbClsExtra;
  std::int16_t cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  std::int16_t cy;
  std::int16_t cx;
  std::int16_t y;
  std::int16_t x;
  DWORD style;
  const char* lpszName;
  const char* lpszClass;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};

struct TEXTMETRIC {
  std::int16_t tmHeight;
  std::int16_t tmAscent;
  std::int16_t tmDescent;
  std::int16_t tmInternalLeading;
  std::int16_t tmExternalLeading;
  std::int16_t tmAveCharWidth;
  std::int16_t tmMaxCharWidth;
};

// ---- Messages and the queue ---------------------------------------------------
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// The signal that asked the program to end: SIGTERM, SIGINT, or SIGHUP (which
// a terminal that goes away counts as); the first one, or 0 while none has.
// PeekMessage turns it into messages (WM_CLOSE to the main window; for SIGHUP
// WM_ENDSESSION, then the program ends with 128 + SIGHUP); a part of the
// program that waits without looking at messages, as a transfer does, asks
// here so as to end at once. The program's exit status after such a signal is
// 128 and its number, as shells report a program the signal ended.
int QuitSignal();
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(std::int16_t exitCode);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessage(HWND dialog, MSG* msg);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The state of a key as of the key message last taken from the queue: negative
// while it is down. Only VK_SHIFT is tracked (Shift+Tab).
std::int16_t GetKeyState(std::int16_t key);

// The interrupt key of a long operation that runs inside a message handler (a
// file transfer), which handles messages only now and then and waits a great
// deal in between. While it is set, a press of key that would go to window (the
// focus is in it and no menu is open) is taken out of the input wherever the
// program reads input, its waits included, and never becomes a message; every
// other key goes on as always. InterruptKeyPressed is TRUE from the first such
// press until the key is set again or cleared. Setting a key clears any earlier one.
void SetInterruptKey(HWND window, WPARAM key);
void ClearInterruptKey();
BOOL InterruptKeyPressed();

// ---- Windows ------------------------------------------------------------------
BOOL RegisterClass(const WNDCLASS* wc);
HWND CreateWindow(const char* className, const char* windowName, DWORD style, std::int16_t x, std::int16_t y,
                  std::int16_t width, std::int16_t height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL ShowWindow(HWND hwnd, std::int16_t cmdShow);
void UpdateWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
HWND GetDlgItem(HWND dialog, std::int16_t id);
std::int16_t GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);
LONG GetWindowLong(HWND hwnd, std::int16_t index);
std::intptr_t SetWindowLong(HWND hwnd, std::int16_t index, std::intptr_t value);
WORD GetWindowWord(HWND hwnd, std::int16_t index);
void SetWindowText(HWND hwnd, const char* text);
std::int16_t GetWindowText(HWND hwnd, char* buffer, std::int16_t maxCount);
std::int16_t GetWindowTextLength(HWND hwnd);
void GetClientRect(HWND hwnd, RECT* rect);
void GetWindowRect(HWND hwnd, RECT* rect);

// Procedure instances: on this platform a procedure is its own instance.
template <class Proc>
Proc MakeProcInstance(Proc proc, HINSTANCE) {
  return proc;
}
template <class Proc>
void FreeProcInstance(Proc) {}

// ---- Drawing ------------------------------------------------------------------
HDC GetDC(HWND hwnd);
std::int16_t ReleaseDC(HWND hwnd, HDC dc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// Draws count bytes at cell (x, y) of the window's client area. With the OEM
// fixed font selected every byte 0x00 to 0xFF shows its code page 437 glyph.
BOOL TextOut(HDC dc, std::int16_t x, std::int16_t y, const char* text, std::int16_t count);
void ScrollWindow(HWND hwnd, std::int16_t dx, std::int16_t dy, const RECT* scrollRect, const RECT* clipRect);
void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
void ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);
// A colour of the terminal's sixteen by its number (0 to 15: black, red, green,
// brown, blue, magenta, cyan, light grey, then their bright forms). Text drawn
// with both colours given so is drawn in them; other colours are the
// terminal's own, with the darker of text and background taken as reverse video.
constexpr COLORREF PALETTEINDEX(int index) { return 0x01000000u | static_cast<COLORREF>(index & 0xFFFF); }
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
DWORD GetSysColor(std::int16_t index);
HGDIOBJ GetStockObject(std::int16_t object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HCURSOR LoadCursor(HINSTANCE instance, const char* name);
HICON LoadIcon(HINSTANCE instance, const char* name);

// The caret is the terminal's cursor while its window has the focus.
void CreateCaret(HWND hwnd, HANDLE bitmap, std::int16_t width, std::int16_t height);
void SetCaretPos(std::int16_t x, std::int16_t y);
void ShowCaret(HWND hwnd);
void HideCaret(HWND hwnd);
void DestroyCaret();

// ---- Menus --------------------------------------------------------------------
HMENU GetMenu(HWND hwnd);
BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags);
void DrawMenuBar(HWND hwnd);

// ---- Dialogs ------------------------------------------------------------------
std::int16_t DialogBox(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc);
HWND CreateDialog(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc);
void EndDialog(HWND dialog, std::int16_t result);
void SetDlgItemText(HWND dialog, std::int16_t id, const char* text);
std::int16_t GetDlgItemText(HWND dialog, std::int16_t id, char* buffer, std::int16_t maxCount);
void SetDlgItemInt(HWND dialog, std::int16_t id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, std::int16_t id, BOOL* translated, BOOL isSigned);
LRESULT SendDlgItemMessage(HWND dialog, std::int16_t id, UINT message, WPARAM wParam, LPARAM lParam);
void CheckRadioButton(HWND dialog, std::int16_t firstId, std::int16_t lastId, std::int16_t checkId);
void CheckDlgButton(HWND dialog, std::int16_t id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, std::int16_t id);

std::int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT type);
void MessageBeep(UINT type);

// Fills list box listId with the entries that match pathSpec (a pattern with an
// optional directory part) and, with DDL_DIRECTORY, the subdirectories shown as
// "[name]" with "[..]" for the parent; makes the directory part the current
// directory; shows the current directory in static staticId (0: none). On
// success pathSpec is left holding the pattern part alone. Returns nonzero on
// success, 0 when the directory or pattern is not valid (nothing changes then).
std::int16_t DlgDirList(HWND dialog, char* pathSpec, std::int16_t listId, std::int16_t staticId, UINT attributes);
// Copies the list's selection into out: a file name as it is, a directory as
// "name/". Returns nonzero when the selection is a directory.
BOOL DlgDirSelect(HWND dialog, char* out, std::int16_t listId);

}  // namespace platform

// The program's entry point, defined by the application and called by the
// platform once the terminal is set up. The command line is the program's
// arguments joined by blanks.
int WinMain(platform::HINSTANCE instance, platform::HINSTANCE previousInstance, const char* commandLine,
            std::int16_t showCommand);
