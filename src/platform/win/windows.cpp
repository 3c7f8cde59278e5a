// The window table: classes, creation and destruction, z-order and the owner
// map, focus and activation, window words.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/core/idle.h"
#include "platform/win/internal.h"
#include "platform/win/terminal_backend.h"

namespace platform::win {
namespace {

// Keeps the windows in a table keyed by handle and derives from their rectangles and order a map
// of which window owns each screen cell. Showing, hiding and destroying a window rebuild that map,
// and the difference from the old one decides what is invalidated. The state is shared through
// Sys(); InstallBackend must fill it before windows exist, which RegisterClass and CreateWindow
// ensure. Messages are sent in the middle of many operations and a handler may destroy windows or
// move the focus, so handles are looked up again afterwards.
std::string Upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Writes the class straight into the table. RegisterClass would not do here: `initialised` is set
// only at the end of InstallBackend, so its EnsureInitialised call would start a terminal backend
// during the set-up.
void RegisterBuiltinClass(const char* name, WNDPROC proc, UINT style) {
  WindowClass c;
  c.name = name;
  c.proc = proc;
  c.style = style;
  c.brush = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  Sys().classes[Upper(name)] = c;
}

}  // namespace

// Never destroyed: windows and the terminal may still be in use from exit
// handlers, after other statics (the wait descriptors) are gone.
System& Sys() {
  static System* const system = new System();
  return *system;
}

void InstallBackend(std::unique_ptr<Backend> backend) {
  System& s = Sys();
  s.backend = std::move(backend);
  // The size used when the backend's Size leaves the values alone.
  int cols = 80, rows = 24;
  s.backend->Size(&cols, &rows);
  s.screen.Resize(cols, rows);
  // One entry per cell, row after row: on 80 columns, cell (5, 2) is entry 2 * 80 + 5 = 165. Its
  // size must match the screen's, since other code indexes it by screen.cols without a further
  // check.
  s.ownerMap.assign(static_cast<std::size_t>(cols * rows), kNoOwner);
  ++s.ownerMapVersion;
  s.classes.clear();
  RegisterBuiltinClass(kDialogClass, DialogWindowProc, 0);
  RegisterControlClasses();
  // Last: it shows what the other hooks changed (the status line's clock).
  RegisterLastIdleHook(WhileWaiting);
  s.initialised = true;
}

void EnsureInitialised() {
  // A backend installed beforehand, such as a memory screen, leaves `initialised` set, so the
  // terminal is then not touched.
  if (!Sys().initialised) InstallBackend(MakeTerminalBackend());
}

void Shutdown() {
  System& s = Sys();
  // Destroy the top-level windows from the top down; each takes its children.
  while (!s.topLevels.empty()) {
    HWND top = s.topLevels.back();
    DestroyWindow(top);
    // DestroyWindow returns at once for a handle that is unknown or already being destroyed;
    // dropping the entry here keeps the loop from running for ever on it.
    if (!s.topLevels.empty() && s.topLevels.back() == top) s.topLevels.pop_back();
  }
  s.windows.clear();
  s.dcs.clear();
  s.menus.clear();
  s.queue.clear();
  // The hook goes while the backend still exists, so that it cannot run without one.
  UnregisterIdleHook(WhileWaiting);
  s.backend.reset();
  s = System{};
}

Window* Find(HWND hwnd) {
  auto& windows = Sys().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second.get();
}

// Windows, device contexts and menus draw from one number range, so a handle in use by one kind is
// not given to another. After 0xFEFF the counter starts again at 0x100, and numbers still in use
// are skipped.
HANDLE NewHandle() {
  System& s = Sys();
  for (;;) {
    HANDLE h = s.nextHandle++;
    if (s.nextHandle >= 0xFF00) s.nextHandle = 0x100;
    if (!s.windows.count(h) && !s.dcs.count(h) && !s.menus.count(h)) return h;
  }
}

// The main window counts as frameless whatever its style, so its children may use the outermost
// cells.
bool HasFrame(const Window& w) {
  return w.parent == 0 && w.handle != Sys().mainWindow && (w.style & (WS_CAPTION | WS_DLGFRAME | WS_BORDER)) != 0;
}

RECT ClientRectOnScreen(const Window& w) {
  RECT r = w.rect;
  // The menu bar takes the top row of a top-level window. The limit keeps a window of no height
  // from getting a top below its bottom.
  if (w.menu != 0 && w.parent == 0) r.top = static_cast<std::int16_t>(std::min<int>(r.top + 1, r.bottom));
  return r;
}

// The part of a window its children can show in: the client area less one cell on each side when
// there is a frame. Child positions still count from the client area, not from inside the frame.
RECT ChildArea(const Window& w) {
  RECT r = ClientRectOnScreen(w);
  if (HasFrame(w)) {
    r.left = static_cast<std::int16_t>(r.left + 1);
    r.top = static_cast<std::int16_t>(r.top + 1);
    r.right = static_cast<std::int16_t>(r.right - 1);
    r.bottom = static_cast<std::int16_t>(r.bottom - 1);
  }
  return r;
}

// Follows parents, not owners, so a dialog is its own top level. Returns 0 for an unknown handle.
HWND TopLevelOf(HWND hwnd) {
  Window* w = Find(hwnd);
  while (w != nullptr && w->parent != 0) {
    Window* p = Find(w->parent);
    if (p == nullptr) break;
    w = p;
  }
  return w ? w->handle : 0;
}

// A window counts as its own descendant; the focus checks rely on this to cover the window itself
// as well as its children.
bool IsDescendant(HWND ancestor, HWND hwnd) {
  for (Window* w = Find(hwnd); w != nullptr; w = Find(w->parent))
    if (w->handle == ancestor) return true;
  return false;
}

// A disabled ancestor disables everything inside it, whereas IsWindowEnabled looks only at the
// window's own flag. An unknown handle counts as disabled.
bool EffectivelyEnabled(HWND hwnd) {
  for (Window* w = Find(hwnd); w != nullptr; w = Find(w->parent))
    if (w->style & WS_DISABLED) return false;
  return Find(hwnd) != nullptr;
}

// Only the window's class name is put in upper case, so `name` must be passed in upper case to
// match.
bool IsClass(const Window& w, const char* name) { return Upper(w.className.c_str()) == name; }

HWND OwnerAt(int x, int y) {
  const System& s = Sys();
  if (x < 0 || y < 0 || x >= s.screen.cols || y >= s.screen.rows) return kNoOwner;
  return s.ownerMap[static_cast<std::size_t>(y * s.screen.cols + x)];
}

namespace {

// Writes the window's handle into its cells, then lets its children write over them, each clipped
// to the parent's child area. Later entries win, so the end of a window list is the top of the
// z-order. A hidden window returns early and so hides its whole subtree.
void MarkWindow(std::vector<HWND>& map, const Window& w, const RECT& clip) {
  const System& s = Sys();
  if (!(w.style & WS_VISIBLE)) return;
  RECT r = w.rect;
  const int left = std::max<int>(r.left, clip.left), right = std::min<int>(r.right, clip.right);
  const int top = std::max<int>(r.top, clip.top), bottom = std::min<int>(r.bottom, clip.bottom);
  const bool frameOnly = IsClass(w, "BUTTON") && IsGroupBox(w);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      // A group box claims only its border; the cells inside stay with whatever was marked before
      // it, so the box does not cover the controls it surrounds.
      if (frameOnly && y != r.top && y != r.bottom - 1 && x != r.left && x != r.right - 1) continue;
      map[static_cast<std::size_t>(y * s.screen.cols + x)] = w.handle;
    }
  // The main window's menu row gets an owner of its own, so it is redrawn as a menu bar and not as
  // part of the window.
  if (w.handle == s.mainWindow && w.menu != 0 && r.top >= 0 && r.top < s.screen.rows)
    for (int x = left; x < right; ++x)
      if (r.top >= clip.top && r.top < clip.bottom)
        map[static_cast<std::size_t>(r.top * s.screen.cols + x)] = kMenuBarOwner;
  RECT inner = ChildArea(w);
  inner.left = static_cast<std::int16_t>(std::max<int>(inner.left, clip.left));
  inner.top = static_cast<std::int16_t>(std::max<int>(inner.top, clip.top));
  inner.right = static_cast<std::int16_t>(std::min<int>(inner.right, clip.right));
  inner.bottom = static_cast<std::int16_t>(std::min<int>(inner.bottom, clip.bottom));
  for (HWND child : w.children)
    if (const Window* c = Find(child)) MarkWindow(map, *c, inner);
}

}  // namespace

// Recomputes which window shows in each cell; a cell that changes hands is
// invalidated in its new owner, so that uncovered parts are repainted.
void RebuildOwnerMap() {
  System& s = Sys();
  std::vector<HWND> map(s.ownerMap.size(), kNoOwner);
  const RECT screen{0, 0, static_cast<std::int16_t>(s.screen.cols), static_cast<std::int16_t>(s.screen.rows)};
  for (HWND top : s.topLevels)
    if (const Window* w = Find(top)) MarkWindow(map, *w, screen);
  // The open menu popup is marked last and therefore lies over every window.
  if (s.menu.popup >= 0) {
    const RECT& p = s.menu.popupRect;
    for (int y = std::max<int>(p.top, 0); y < std::min<int>(p.bottom, s.screen.rows); ++y)
      for (int x = std::max<int>(p.left, 0); x < std::min<int>(p.right, s.screen.cols); ++x)
        map[static_cast<std::size_t>(y * s.screen.cols + x)] = kMenuPopupOwner;
  }
  bool menuBarChanged = false;
  std::map<HWND, RECT> exposed;
  for (int y = 0; y < s.screen.rows; ++y)
    for (int x = 0; x < s.screen.cols; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * s.screen.cols + x);
      if (map[i] == s.ownerMap[i]) continue;
      const HWND now = map[i];
      if (now == kMenuBarOwner) menuBarChanged = true;
      // No window will paint a cell without an owner, so it is blanked here directly.
      if (now == kNoOwner) s.screen.Put(x, y, Cell{});
      if (now == kNoOwner || now == kMenuBarOwner || now == kMenuPopupOwner) continue;
      // Collects one bounding box per window. If cells (3, 2) and (7, 4) change hands, the box
      // grows from 3, 2, 4, 3 to 3, 2, 8, 5, and the unchanged cells between them are repainted
      // too.
      auto [it, fresh] =
          exposed.try_emplace(now, RECT{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                        static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 1)});
      if (!fresh) {
        RECT& r = it->second;
        r.left = static_cast<std::int16_t>(std::min<int>(r.left, x));
        r.top = static_cast<std::int16_t>(std::min<int>(r.top, y));
        r.right = static_cast<std::int16_t>(std::max<int>(r.right, x + 1));
        r.bottom = static_cast<std::int16_t>(std::max<int>(r.bottom, y + 1));
      }
    }
  // The new map is in place before anything is invalidated or drawn, so that the calls below see
  // the current owners.
  s.ownerMap = std::move(map);
  ++s.ownerMapVersion;
  for (auto& [hwnd, r] : exposed) {
    Window* w = Find(hwnd);
    if (w == nullptr) continue;
    const RECT c = ClientRectOnScreen(*w);
    // The box is in screen cells while InvalidateClient takes client coordinates, hence the shift
    // by the client area's corner.
    RECT local{static_cast<std::int16_t>(r.left - c.left), static_cast<std::int16_t>(r.top - c.top),
               static_cast<std::int16_t>(r.right - c.left), static_cast<std::int16_t>(r.bottom - c.top)};
    InvalidateClient(*w, &local, true);
  }
  if (menuBarChanged) DrawMenuBarRow();
  UpdateCursor();
}

// Forgets who owned the cells, so that the rebuild sees them as changing hands and invalidates
// them in their windows. Cells outside the screen are ignored.
void InvalidateScreenCells(const RECT& r) {
  System& s = Sys();
  for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, s.screen.rows); ++y)
    for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, s.screen.cols); ++x)
      s.ownerMap[static_cast<std::size_t>(y * s.screen.cols + x)] = kNoOwner;
  RebuildOwnerMap();
}

// ---- Focus and activation ---------------------------------------------------------

void Activate(HWND top) {
  System& s = Sys();
  if (s.active == top) return;
  const HWND previous = s.active;
  // Set before the message, so a handler that activates the same window again returns at once.
  s.active = top;
  if (top != 0) SendMessage(top, WM_ACTIVATE, WA_ACTIVE, MAKELONG(previous, 0));
}

// Picks the window to activate when `leaving` goes away or is hidden: its owner
// when that can take it, otherwise the topmost enabled visible top-level.
void ActivateNext(HWND leaving) {
  System& s = Sys();
  // Another live window is already active, so nothing has to be chosen.
  if (s.active != leaving && s.active != 0 && Find(s.active) != nullptr) return;
  s.active = 0;
  HWND next = 0;
  // `leaving` must still be in the table for its owner to be found, which is why DestroyWindow
  // calls this before erasing it.
  if (Window* w = Find(leaving); w != nullptr && w->owner != 0) {
    Window* o = Find(w->owner);
    if (o && !o->destroying && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) next = o->handle;
  }
  if (next == 0)
    for (auto it = s.topLevels.rbegin(); it != s.topLevels.rend(); ++it) {
      Window* w = Find(*it);
      if (w && *it != leaving && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) {
        next = *it;
        break;
      }
    }
  // The leaving window loses the focus before the next one hears of its activation.
  if (s.focus != 0 && IsDescendant(leaving, s.focus)) SetFocus(0);
  if (next != 0) Activate(next);
}

}  // namespace platform::win

namespace platform {

using namespace platform::win;

BOOL RegisterClass(const WNDCLASS* wc) {
  EnsureInitialised();
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return FALSE;
  const std::string key = Upper(wc->lpszClassName);
  // Names are compared in upper case, so "Main" and "MAIN" are the same class, and a built-in
  // class cannot be replaced.
  if (Sys().classes.count(key)) return FALSE;
  WindowClass c;
  c.name = wc->lpszClassName;
  c.style = wc->style;
  c.proc = wc->lpfnWndProc;
  c.brush = wc->hbrBackground;
  c.menuName = wc->lpszMenuName ? wc->lpszMenuName : "";
  Sys().classes[key] = c;
  return TRUE;
}

HWND CreateWindow(const char* className, const char* windowName, DWORD style, std::int16_t x, std::int16_t y,
                  std::int16_t width, std::int16_t height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  EnsureInitialised();
  System& s = Sys();
  auto cls = s.classes.find(Upper(className));
  if (cls == s.classes.end()) return 0;
  Window* parentWindow = parent ? Find(parent) : nullptr;
  if (parent != 0 && parentWindow == nullptr) return 0;
  // Without WS_CHILD, or without a parent, the window is a top-level one, and the parent passed in
  // only determines its owner.
  const bool child = (style & WS_CHILD) != 0 && parentWindow != nullptr;

  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.handle = NewHandle();
  w.className = cls->second.name;
  w.classStyle = cls->second.style;
  w.brush = cls->second.brush;
  w.proc = cls->second.proc;
  w.classProc = cls->second.proc;
  // Visibility is held back until WM_CREATE and WM_SIZE have been handled. ShowWindow at the end
  // then sees a real change; with the bit already set it would return without drawing or
  // activating.
  w.style = style & ~WS_VISIBLE;
  w.text = windowName ? windowName : "";
  if (child) {
    w.parent = parent;
    // For a child the menu argument carries the control id.
    w.id = static_cast<std::int16_t>(menu);
    const RECT pc = ClientRectOnScreen(*parentWindow);
    // Positions arrive relative to the parent's client area but are stored in screen cells: with
    // that area at (10, 5), a child at (2, 1) sized 20 by 1 gets the rectangle 12, 6, 32, 7.
    // Negative sizes become 0.
    w.rect = RECT{static_cast<std::int16_t>(pc.left + x), static_cast<std::int16_t>(pc.top + y),
                  static_cast<std::int16_t>(pc.left + x + std::max<int>(width, 0)),
                  static_cast<std::int16_t>(pc.top + y + std::max<int>(height, 0))};
  } else {
    w.owner = parent ? TopLevelOf(parent) : 0;
    // With the default position the window fills the screen, and y, width and height are ignored.
    if (x == CW_USEDEFAULT) {
      w.rect = RECT{0, 0, static_cast<std::int16_t>(s.screen.cols), static_cast<std::int16_t>(s.screen.rows)};
    } else {
      w.rect = RECT{x, y, static_cast<std::int16_t>(x + std::max<int>(width, 0)),
                    static_cast<std::int16_t>(y + std::max<int>(height, 0))};
    }
    // The first top-level window without WS_POPUP becomes the main window and stays so until it is
    // destroyed.
    if (s.mainWindow == 0 && !(style & WS_POPUP)) s.mainWindow = w.handle;
    HMENU m = menu;
    // A menu passed by the caller wins; the class's menu is built only when there is none and its
    // template exists.
    if (m == 0 && !cls->second.menuName.empty() && FindMenuTemplate(cls->second.menuName.c_str())) {
      m = NewHandle();
      s.menus[m] = Menu{};
      MenuFromTemplate(m, cls->second.menuName.c_str());
    }
    w.menu = m;
  }
  // This context lasts as long as the window; DestroyWindow removes it.
  if (w.classStyle & CS_OWNDC) {
    w.ownDc = NewHandle();
    DeviceContext dc;
    dc.hwnd = w.handle;
    dc.own = true;
    s.dcs[w.ownDc] = dc;
  }
  const HWND handle = w.handle;
  // The table owns the window from here on. It is entered before WM_CREATE so that the window
  // procedure can already use the handle.
  s.windows[handle] = std::move(owned);
  if (child)
    parentWindow->children.push_back(handle);
  else
    s.topLevels.push_back(handle);

  CREATESTRUCT cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = style;
  cs.lpszName = windowName;
  cs.lpszClass = className;
  // A result of -1 from WM_CREATE cancels the creation; the window still goes through the full
  // destruction, including WM_DESTROY.
  if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(handle);
    return 0;
  }
  // The WM_CREATE handler may itself have destroyed the window.
  Window* created = Find(handle);
  if (created == nullptr) return 0;
  RECT client;
  GetClientRect(handle, &client);
  // Width goes in the low word, height in the high one: a full-screen window with a menu on an 80
  // by 24 screen reports 80 and 23.
  SendMessage(handle, WM_SIZE, 0, MAKELONG(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

BOOL ShowWindow(HWND hwnd, std::int16_t cmdShow) {
  Window* w = Find(hwnd);
  if (w == nullptr) return FALSE;
  const bool wasVisible = (w->style & WS_VISIBLE) != 0;
  const bool show = cmdShow != SW_HIDE;
  // The return value is the former visibility, not success. Without a change no message is sent
  // and the activation stays as it is.
  if (show == wasVisible) return wasVisible;
  if (show) {
    w->style |= WS_VISIBLE;
    // An update region it kept while hidden is painted now.
    Sys().paintMayBePending = true;
  } else
    w->style &= ~WS_VISIBLE;
  SendMessage(hwnd, WM_SHOWWINDOW, show, 0);
  RebuildOwnerMap();
  // The handlers run above may have destroyed the window, and `w` would then point to freed
  // memory.
  if (Find(hwnd) == nullptr) return wasVisible;
  if (w->parent == 0) {
    if (show && !(w->style & WS_DISABLED))
      Activate(hwnd);
    else if (!show)
      ActivateNext(hwnd);
  } else if (!show && Sys().focus != 0 && IsDescendant(hwnd, Sys().focus)) {
    SetFocus(w->parent);
  }
  return wasVisible;
}

// Takes a window down in a fixed order: owned windows, visibility, focus and activation,
// WM_DESTROY, children, WM_NCDESTROY, and last its table entries. The handle therefore stays
// usable in both messages. Queued messages for it are removed except WM_QUIT, so a request to end
// the program is not lost.
BOOL DestroyWindow(HWND hwnd) {
  System& s = Sys();
  Window* w = Find(hwnd);
  if (w == nullptr || w->destroying) return FALSE;
  // Makes a nested call for the same window, say from its own WM_DESTROY handler, return FALSE,
  // and keeps ActivateNext from choosing it.
  w->destroying = true;
  // Owned windows (dialogs of this window) go first.
  std::vector<HWND> ownedTops;
  // The handles are gathered first because each destruction changes topLevels.
  for (HWND top : s.topLevels)
    if (Window* t = Find(top); t && t->owner == hwnd) ownedTops.push_back(top);
  for (HWND top : ownedTops) DestroyWindow(top);

  w = Find(hwnd);
  const bool wasVisible = (w->style & WS_VISIBLE) != 0;
  w->style &= ~WS_VISIBLE;
  // With the window hidden, the rebuild hands its cells to whatever lies beneath.
  if (wasVisible) RebuildOwnerMap();
  if (s.focus != 0 && IsDescendant(hwnd, s.focus)) {
    Window* self = Find(hwnd);
    // The focus goes to the parent only if that one is staying; otherwise nobody has it.
    if (self && self->parent != 0 && Find(self->parent) && !Find(self->parent)->destroying)
      SetFocus(self->parent);
    else
      SetFocus(0);
  }
  if (Find(hwnd) && Find(hwnd)->parent == 0) ActivateNext(hwnd);
  if (s.active == hwnd) s.active = 0;

  SendMessage(hwnd, WM_DESTROY, 0, 0);
  // A copy, since each child removes itself from the parent's list as it goes.
  std::vector<HWND> children = Find(hwnd) ? Find(hwnd)->children : std::vector<HWND>{};
  for (HWND c : children) DestroyWindow(c);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);

  w = Find(hwnd);
  if (w == nullptr) return TRUE;
  if (s.caret.owner == hwnd) s.caret = Caret{};
  if (s.focus == hwnd) s.focus = 0;
  if (w->ownDc) s.dcs.erase(w->ownDc);
  // Also drops contexts still open on the window, so none is left with a dead handle.
  for (auto it = s.dcs.begin(); it != s.dcs.end();) it = it->second.hwnd == hwnd ? s.dcs.erase(it) : std::next(it);
  if (w->menu && w->parent == 0) s.menus.erase(w->menu);
  if (Window* p = Find(w->parent))
    p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
  s.topLevels.erase(std::remove(s.topLevels.begin(), s.topLevels.end(), hwnd), s.topLevels.end());
  // Messages still queued for the window are dropped with it.
  for (auto it = s.queue.begin(); it != s.queue.end();)
    it = (it->hwnd == hwnd && it->message != WM_QUIT) ? s.queue.erase(it) : std::next(it);
  if (s.mainWindow == hwnd) {
    // Frees the place, so that the next top-level window created without WS_POPUP becomes the main
    // window.
    s.mainWindow = 0;
    if (s.menu.active) MenuClose();
  }
  s.windows.erase(hwnd);
  UpdateCursor();
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr ? TRUE : FALSE; }

// Returns the focus held on entry, also when the handle is unknown and nothing changes.
HWND SetFocus(HWND hwnd) {
  System& s = Sys();
  const HWND previous = s.focus;
  if (hwnd != 0 && Find(hwnd) == nullptr) return previous;
  if (hwnd == previous) return previous;
  if (hwnd != 0) {
    const HWND top = TopLevelOf(hwnd);
    if (top != s.active && IsWindowVisible(top)) {
      Activate(top);
      // The WM_ACTIVATE handler may already have put the focus here; going on would send the
      // messages twice.
      if (s.focus == hwnd) return previous;
    }
  }
  // Read again because activation may have moved the focus; the window that has it now is the one
  // to be told.
  const HWND before = s.focus;
  // Changed before WM_KILLFOCUS, so that the handler sees the new state and a move it makes itself
  // can be detected below.
  s.focus = hwnd;
  if (before != 0 && Find(before)) SendMessage(before, WM_KILLFOCUS, hwnd, 0);
  if (s.focus != hwnd) return previous;  // moved again meanwhile
  if (hwnd != 0) {
    Window* w = Find(hwnd);
    if (w && w->parent != 0)
      if (Window* top = Find(TopLevelOf(hwnd)); top && top->isDialog) top->focusSave = hwnd;
    SendMessage(hwnd, WM_SETFOCUS, before, 0);
  }
  UpdateCursor();
  return previous;
}

HWND GetFocus() { return Sys().focus; }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = Find(hwnd);
  if (w == nullptr) return FALSE;
  const bool wasDisabled = (w->style & WS_DISABLED) != 0;
  // Already in the wanted state: no message and no repaint.
  if (wasDisabled == !enable) return wasDisabled;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  // A child being disabled gives up the focus held by it or anything inside it; a top-level window
  // does not.
  if (!enable && Sys().focus != 0 && IsDescendant(hwnd, Sys().focus) && w->parent != 0) SetFocus(0);
  SendMessage(hwnd, WM_ENABLE, enable, 0);
  if (Window* again = Find(hwnd)) InvalidateClient(*again, nullptr, true);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = Find(hwnd);
  return (w && !(w->style & WS_DISABLED)) ? TRUE : FALSE;
}

// Every ancestor must be visible too, so a shown control in a hidden dialog reports FALSE.
BOOL IsWindowVisible(HWND hwnd) {
  for (Window* w = Find(hwnd); w != nullptr; w = Find(w->parent))
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return Find(hwnd) ? TRUE : FALSE;
}

// Searches direct children only; with duplicate ids the one created first is found.
HWND GetDlgItem(HWND dialog, std::int16_t id) {
  Window* d = Find(dialog);
  if (d == nullptr) return 0;
  for (HWND c : d->children)
    if (Window* w = Find(c); w && w->id == id) return c;
  return 0;
}

std::int16_t GetDlgCtrlID(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? w->id : 0;
}

HWND GetParent(HWND hwnd) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  // A top-level window has no parent, so its owner is returned, or 0 if it has none.
  return w->parent ? w->parent : w->owner;
}

LONG GetWindowLong(HWND hwnd, std::int16_t index) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  if (index == GWL_STYLE) return static_cast<LONG>(w->style);
  return 0;
}

std::intptr_t SetWindowLong(HWND hwnd, std::int16_t index, std::intptr_t value) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  if (index == GWL_WNDPROC) {
    auto previous = reinterpret_cast<std::intptr_t>(w->proc);
    // Replaces only the current procedure; classProc keeps the one from the class.
    w->proc = reinterpret_cast<WNDPROC>(value);
    return previous;
  }
  if (index == GWL_STYLE) {
    auto previous = static_cast<std::intptr_t>(w->style);
    w->style = static_cast<DWORD>(value);
    // The new style may make a window visible that kept an update region while hidden.
    Sys().paintMayBePending = true;
    return previous;
  }
  return 0;
}

WORD GetWindowWord(HWND hwnd, std::int16_t index) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  if (index == GWW_HWNDPARENT) return w->parent ? w->parent : w->owner;
  if (index == GWW_ID) return static_cast<WORD>(w->id);
  return 0;
}

void SetWindowText(HWND hwnd, const char* text) {
  SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

std::int16_t GetWindowText(HWND hwnd, char* buffer, std::int16_t maxCount) {
  return static_cast<std::int16_t>(
      SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

std::int16_t GetWindowTextLength(HWND hwnd) {
  return static_cast<std::int16_t>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// The result starts at (0, 0), so right and bottom are the width and height. An unknown window
// gives an empty rectangle.
void GetClientRect(HWND hwnd, RECT* rect) {
  Window* w = Find(hwnd);
  if (rect == nullptr) return;
  *rect = RECT{0, 0, 0, 0};
  if (w == nullptr) return;
  const RECT c = ClientRectOnScreen(*w);
  rect->right = static_cast<std::int16_t>(c.right - c.left);
  rect->bottom = static_cast<std::int16_t>(c.bottom - c.top);
}

// In screen cells, with frame and menu row included, unlike GetClientRect.
void GetWindowRect(HWND hwnd, RECT* rect) {
  Window* w = Find(hwnd);
  if (rect == nullptr) return;
  *rect = w ? w->rect : RECT{0, 0, 0, 0};
}

}  // namespace platform
