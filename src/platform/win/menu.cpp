// The main window's menu bar on the top row, and its popups. The menu is not a
// loop of its own: while it is open it takes the keys and clicks as they come
// in, so the program's own loop keeps running underneath.
#include <algorithm>

#include "platform/core/line_status.h"
#include "platform/core/notes.h"
#include "platform/win/internal.h"

namespace platform::win {
namespace {

// Draws the menu bar and the open popup, and turns keys and clicks into menu commands. The
// tracking state is shared in Sys().menu: MenuOpen and MenuClose change it first, then rebuild the
// owner map, then redraw, because drawing the bar consults that map. MenuHandleInput returns true
// for events the menu has used up, and a chosen item ends in Choose, which closes the menu and
// posts WM_COMMAND to the main window. DrawMenuBarRow also records what it put on the row, and
// RedrawLineStatusCells relies on that record to rewrite just the status cells that changed.
Menu* MainMenu() {
  Window* main = Find(Sys().mainWindow);
  if (main == nullptr || main->menu == 0) return nullptr;
  auto it = Sys().menus.find(main->menu);
  return it == Sys().menus.end() ? nullptr : &it->second;
}

bool Selectable(const MenuItem& item) { return !(item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)); }

// Column where title i starts (its highlight covers one blank either side).
int TitleStart(const Menu& m, int index) {
  // Each title takes its width plus two blanks: titles 4 and 5 cells wide start at columns 0 and
  // 6, and a third would start at 13.
  int x = 0;
  for (int i = 0; i < index; ++i) x += LabelWidth(m.items[static_cast<std::size_t>(i)].text) + 2;
  return x;
}

void PutScreen(int x, int y, Cell c) {
  System& s = Sys();
  // Clipping here lets callers draw a popup that reaches past the edge of the screen.
  if (x < 0 || y < 0 || x >= s.screen.cols || y >= s.screen.rows) return;
  s.screen.Put(x, y, c);
}

// An '&' underlines the character after it and takes no cell itself, "&&" draws one '&', and an
// '&' at the very end is drawn as it stands. "&Open" fills 4 cells with the O underlined. Returns
// the number of cells used.
int PutScreenLabel(int x, int y, const std::string& label, std::uint8_t attr) {
  const std::u32string text = DecodeUtf8(label);
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t a = attr;
    if (text[i] == U'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != U'&') a = static_cast<std::uint8_t>(a | kAttrUnderline);
    }
    PutScreen(x + n, y, Cell{text[i], a});
    ++n;
  }
  return n;
}

void DrawPopup() {
  System& s = Sys();
  Menu* m = MainMenu();
  if (m == nullptr || s.menu.popup < 0) return;
  const MenuItem& popup = m->items[static_cast<std::size_t>(s.menu.popup)];
  const RECT r = s.menu.popupRect;
  const int width = r.right - r.left;
  for (int x = r.left + 1; x < r.right - 1; ++x) {
    PutScreen(x, r.top, Cell{U'─'});
    PutScreen(x, r.bottom - 1, Cell{U'─'});
  }
  PutScreen(r.left, r.top, Cell{U'┌'});
  PutScreen(r.right - 1, r.top, Cell{U'┐'});
  PutScreen(r.left, r.bottom - 1, Cell{U'└'});
  PutScreen(r.right - 1, r.bottom - 1, Cell{U'┘'});
  for (std::size_t i = 0; i < popup.popup.size(); ++i) {
    const MenuItem& item = popup.popup[i];
    // Item i lies i + 1 rows below the top of the popup, after the frame; MenuHandleInput turns a
    // click back into an index by the same rule.
    const int y = r.top + 1 + static_cast<int>(i);
    if (item.flags & MF_SEPARATOR) {
      PutScreen(r.left, y, Cell{U'├'});
      for (int x = r.left + 1; x < r.right - 1; ++x) PutScreen(x, y, Cell{U'─'});
      PutScreen(r.right - 1, y, Cell{U'┤'});
      continue;
    }
    std::uint8_t attr = kAttrNone;
    if (!Selectable(item)) attr = kAttrDim;
    // Dim and reverse can come together, since EnableMenuItem may grey the marked item while the
    // popup is open.
    if (static_cast<int>(i) == s.menu.item) attr = static_cast<std::uint8_t>(attr | kAttrReverse);
    PutScreen(r.left, y, Cell{U'│'});
    PutScreen(r.right - 1, y, Cell{U'│'});
    for (int x = r.left + 1; x < r.right - 1; ++x) PutScreen(x, y, Cell{U' ', attr});
    PutScreenLabel(r.left + 2, y, item.text, attr);
    (void)width;
  }
}

// Tries from itself first, then moves on by step (1 or -1) with wrap-around, visiting each item at
// most once. With 4 items, from 0 and step -1 the order is 0, 3, 2, 1; adding n keeps the
// remainder from going negative. Returns -1 when the popup is empty or has nothing to select.
int FirstSelectable(const MenuItem& popup, int from, int step) {
  const int n = static_cast<int>(popup.popup.size());
  if (n == 0) return -1;
  for (int k = 0, i = from; k < n; ++k, i = (i + step + n) % n)
    if (Selectable(popup.popup[static_cast<std::size_t>(i)])) return i;
  return -1;
}

void Choose(const MenuItem& item) {
  if (!Selectable(item)) return;
  const UINT id = item.id;
  // The menu is closed before the command is posted, so the popup is gone by the time the program
  // handles it.
  MenuClose();
  if (Sys().mainWindow) PostInternal(Sys().mainWindow, WM_COMMAND, static_cast<WPARAM>(id), 0);
}

// The menu does not open over a hidden or disabled main window, for example one disabled while a
// modal dialog is up.
bool MainEnabled() {
  Window* main = Find(Sys().mainWindow);
  return main && (main->style & WS_VISIBLE) && !(main->style & WS_DISABLED);
}

// Copies the whole tree, nested popups included, so that EnableMenuItem changes the flags of this
// copy and not the template. A null text becomes an empty one.
void CopyItems(std::vector<MenuItem>& out, std::span<const MenuItemTemplate> items) {
  for (const MenuItemTemplate& t : items) {
    MenuItem item;
    item.text = t.text ? t.text : "";
    item.id = t.id;
    item.flags = t.flags;
    CopyItems(item.popup, t.popup);
    out.push_back(std::move(item));
  }
}

// Searches depth first and returns the first match. An item that opens a popup is never matched by
// its own id, but its contents are searched. The pointer holds until the item vectors change.
MenuItem* FindById(std::vector<MenuItem>& items, UINT id) {
  for (MenuItem& item : items) {
    if (!(item.flags & MF_POPUP) && item.popup.empty() && item.id == id) return &item;
    if (MenuItem* inner = FindById(item.popup, id)) return inner;
  }
  return nullptr;
}

}  // namespace

int MenuTitleAt(int x) {
  Menu* m = MainMenu();
  if (m == nullptr) return -1;
  for (int i = 0; i < static_cast<int>(m->items.size()); ++i) {
    const int start = TitleStart(*m, i);
    // The range takes in the blank on either side, so neighbouring titles leave no gap: widths 4
    // and 5 cover columns 0 to 5 and 6 to 12.
    if (x >= start && x < start + LabelWidth(m->items[static_cast<std::size_t>(i)].text) + 2) return i;
  }
  return -1;
}

namespace {

// Column after the last title (its trailing blank included).
int TitlesEnd() {
  Menu* m = MainMenu();
  if (m == nullptr || m->items.empty()) return 0;
  const int last = static_cast<int>(m->items.size()) - 1;
  return TitleStart(*m, last) + LabelWidth(m->items[static_cast<std::size_t>(last)].text) + 2;
}

// The device without the "/dev/" every tty path begins with.
std::string ShortDevice(const std::string& device) { return device.rfind("/dev/", 0) == 0 ? device.substr(5) : device; }

// The line status in at most room cells: with the device in full and the
// parts two blanks apart where there is room, closer together, with the
// device shorter or left out where there is less.
std::u32string StatusText(const LineStatus& status, int room) {
  // The session's marks (the scrollback, a capture) come first and stay the
  // longest: they say what the screen is showing.
  const std::string marks = StatusMarks();
  // Empty parts are skipped together with their gap. The text is decoded so that its size counts
  // characters and not UTF-8 bytes.
  auto join = [](std::initializer_list<std::string> parts, const char* gap) {
    std::string text;
    for (const std::string& part : parts) {
      if (part.empty()) continue;
      if (!text.empty()) text += gap;
      text += part;
    }
    return DecodeUtf8(text);
  };
  // Without a port just the marks remain, shown whole or not at all.
  if (status.port.empty()) {
    const std::u32string alone = join({marks}, " ");
    return static_cast<int>(alone.size()) <= room ? alone : std::u32string{};
  }
  const std::string portAndDevice = status.port + " " + status.device;
  // Made one at a time, the longest first: this runs each second while the
  // online time counts.
  std::u32string text;
  // Keeps the candidate in text even when it is too long; the returns below hand back text only
  // after a test has succeeded.
  auto fits = [&](std::u32string candidate) {
    text = std::move(candidate);
    return static_cast<int>(text.size()) <= room;
  };
  // For port COM1, device /dev/ttyS0, format 9600, carrier CD and no marks, the forms take 25, 23,
  // 18, 12 and 7 cells. A room of 20 therefore gives "COM1 ttyS0 9600 CD".
  if (fits(join({marks, portAndDevice, status.format, status.carrier}, "  "))) return text;
  if (fits(join({marks, portAndDevice, status.format, status.carrier}, " "))) return text;
  if (fits(join({marks, status.port + " " + ShortDevice(status.device), status.format, status.carrier}, " ")))
    return text;
  if (fits(join({marks, status.port, status.format, status.carrier}, " "))) return text;
  if (fits(join({marks, status.port, status.carrier}, " "))) return text;
  if (fits(join({marks}, " "))) return text;
  return {};
}

// noteX is meaningful only when noteFits is true; statusX matters only when status is not empty.
struct BarLayout {
  std::u32string status;
  int statusX = 0;
  bool noteFits = false;
  std::u32string note;
  int noteX = 0;
};

// The row: the titles from the left, the line status at the right end (one
// blank from the edge), and the platform's note right-aligned before it. A
// note is shown only whole; one without room is left to the notes box.
BarLayout LayOutBar() {
  const System& s = Sys();
  BarLayout bar;
  // With 80 columns and titles ending at 20, start is 21 and end 79, a room of 58. A status of 18
  // cells then starts at 61, noteEnd is 59 to leave two blanks, and a note of up to 38 cells fits.
  const int start = TitlesEnd() + 1;
  const int end = s.screen.cols - 1;
  // The room can be negative on a narrow screen; then even an empty text fails the size tests, and
  // StatusText returns an empty string.
  bar.status = StatusText(CurrentLineStatus(), end - start);
  bar.statusX = end - static_cast<int>(bar.status.size());
  bar.note = DecodeUtf8(MenuBarNote());
  const int noteEnd = bar.status.empty() ? end : bar.statusX - 2;
  bar.noteFits = !bar.note.empty() && static_cast<int>(bar.note.size()) <= noteEnd - start;
  bar.noteX = noteEnd - static_cast<int>(bar.note.size());
  return bar;
}

}  // namespace

// Having no note counts as fitting.
bool MenuBarNoteFits() { return MenuBarNote().empty() || LayOutBar().noteFits; }

void DrawMenuBarRow() {
  System& s = Sys();
  // The record stays invalid until the row has been drawn in full, so after an early return below
  // RedrawLineStatusCells refuses to work from it.
  s.menuBarDrawn.valid = false;
  Window* main = Find(s.mainWindow);
  if (main == nullptr || main->menu == 0 || !(main->style & WS_VISIBLE)) return;
  Menu* m = MainMenu();
  const int y = main->rect.top;
  if (y < 0 || y >= s.screen.rows) return;
  // Just the cells that the owner map gives to the bar are blanked, so the map has to be up to
  // date before this runs.
  for (int x = main->rect.left; x < main->rect.right; ++x)
    if (OwnerAt(x, y) == kMenuBarOwner) s.screen.Put(x, y, Cell{});
  if (m != nullptr) {
    for (int i = 0; i < static_cast<int>(m->items.size()); ++i) {
      const MenuItem& title = m->items[static_cast<std::size_t>(i)];
      std::uint8_t attr = Selectable(title) ? kAttrNone : kAttrDim;
      if (s.menu.active && s.menu.popup == i) attr = static_cast<std::uint8_t>(attr | kAttrReverse);
      const int start = TitleStart(*m, i);
      const int width = LabelWidth(title.text);
      PutScreen(start, y, Cell{U' ', attr});
      PutScreenLabel(start + 1, y, title.text, attr);
      PutScreen(start + 1 + width, y, Cell{U' ', attr});
    }
  }
  const BarLayout bar = LayOutBar();
  SetLineStatusShown(!bar.status.empty());
  for (std::size_t i = 0; i < bar.status.size(); ++i)
    PutScreen(bar.statusX + static_cast<int>(i), y, Cell{bar.status[i]});
  if (bar.noteFits)
    for (std::size_t i = 0; i < bar.note.size(); ++i) PutScreen(bar.noteX + static_cast<int>(i), y, Cell{bar.note[i]});
  // Keeps what decides the place of the status (row, screen width, end of the titles, owner map
  // version, note) along with the text itself, for RedrawLineStatusCells to compare.
  s.menuBarDrawn = {true, y, s.screen.cols, TitlesEnd(), s.ownerMapVersion, bar.status, bar.statusX, MenuBarNote()};
}

// False means that nothing was drawn and the record does not match the present state; the row then
// needs a full DrawMenuBarRow.
bool RedrawLineStatusCells() {
  System& s = Sys();
  System::MenuBarDrawn& drawn = s.menuBarDrawn;
  if (!drawn.valid) return false;
  Window* main = Find(s.mainWindow);
  if (main == nullptr || main->menu == 0 || !(main->style & WS_VISIBLE)) return false;
  if (main->rect.top != drawn.y || s.screen.cols != drawn.cols || s.ownerMapVersion != drawn.ownerMapVersion ||
      TitlesEnd() != drawn.titlesEnd || MenuBarNote() != drawn.note)
    return false;
  // As LayOutBar places it: with the same length, the status starts where
  // it did, and the note before it stays where it was.
  std::u32string status = StatusText(CurrentLineStatus(), s.screen.cols - 1 - (drawn.titlesEnd + 1));
  // A status that grows from 18 to 19 cells would have to start one column further left, and the
  // note before it would move too.
  if (status.size() != drawn.status.size()) return false;
  for (std::size_t i = 0; i < status.size(); ++i)
    if (status[i] != drawn.status[i]) PutScreen(drawn.statusX + static_cast<int>(i), drawn.y, Cell{status[i]});
  // The record has to follow the screen, or the next comparison would miss cells.
  drawn.status = std::move(status);
  return true;
}

// Also switches from one open popup to another. Opened by keyboard, the first selectable item is
// marked; opened by mouse, none is. An index outside the bar is moved to the nearest title.
void MenuOpen(int popup, bool keyboard) {
  System& s = Sys();
  Menu* m = MainMenu();
  if (m == nullptr || m->items.empty() || !MainEnabled()) return;
  popup = std::clamp(popup, 0, static_cast<int>(m->items.size()) - 1);
  const MenuItem& title = m->items[static_cast<std::size_t>(popup)];
  s.menu.active = true;
  s.menu.popup = popup;
  s.menu.item = keyboard ? FirstSelectable(title, 0, 1) : -1;
  int width = 0;
  for (const MenuItem& item : title.popup) width = std::max(width, LabelWidth(item.text));
  // Room for the frame and one blank on each side. A longest item of 10 cells gives width 14;
  // under a title at column 70 of 80 that would end at 84, so the popup moves left to 66.
  width += 4;
  int left = TitleStart(*m, popup);
  if (left + width > s.screen.cols) left = std::max(0, s.screen.cols - width);
  // Find cannot return null here, as MainEnabled has already found the main window.
  const int top = Find(s.mainWindow)->rect.top + 1;
  // The height is the number of items plus two rows of frame.
  s.menu.popupRect =
      RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), static_cast<std::int16_t>(left + width),
           static_cast<std::int16_t>(top + static_cast<int>(title.popup.size()) + 2)};
  // Has to come after the tracking state is set and before the bar is drawn, since DrawMenuBarRow
  // asks the map who owns each cell.
  RebuildOwnerMap();
  DrawPopup();
  DrawMenuBarRow();
  UpdateCursor();
}

void MenuClose() {
  System& s = Sys();
  // With no menu open this does nothing, so callers need not check first.
  if (!s.menu.active && s.menu.popup < 0) return;
  s.menu = MenuTracking{};
  RebuildOwnerMap();
  DrawMenuBarRow();
  UpdateCursor();
}

// Opens the title whose mnemonic is letter, provided that top is the main window. False means no
// popup was opened, so the caller can still use the letter for something else.
bool MenuMnemonic(HWND top, char32_t letter) {
  if (top == 0 || top != Sys().mainWindow || !MainEnabled()) return false;
  Menu* m = MainMenu();
  if (m == nullptr) return false;
  for (int i = 0; i < static_cast<int>(m->items.size()); ++i)
    if (Mnemonic(m->items[static_cast<std::size_t>(i)].text) == ToUpper(letter)) {
      MenuOpen(i, true);
      return true;
    }
  return false;
}

void MenuFromTemplate(HMENU handle, const char* name) {
  const MenuTemplate* t = FindMenuTemplate(name);
  // Creates the entry if the handle is new and empties it if not, so an unknown template name
  // leaves an empty menu behind the handle.
  Menu& m = Sys().menus[handle];
  m.items.clear();
  if (t != nullptr) CopyItems(m.items, t->items);
}

bool MenuHandleInput(const InputEvent& e) {
  using Kind = InputEvent::Kind;
  System& s = Sys();
  Window* main = Find(s.mainWindow);
  const bool onBar = main && main->menu && e.y == main->rect.top && OwnerAt(e.x, e.y) == kMenuBarOwner;
  if (!s.menu.active) {
    if ((e.kind == Kind::kClick || e.kind == Kind::kDoubleClick) && onBar) {
      const int title = MenuTitleAt(e.x);
      if (title >= 0) MenuOpen(title, false);
      // A click on the bar beyond the last title is used up as well, though it opens nothing.
      return true;
    }
    return false;
  }
  Menu* m = MainMenu();
  // The menu can disappear while it is being tracked, for instance with its window; tracking then
  // ends and the event goes on to the windows.
  if (m == nullptr || s.menu.popup < 0) {
    MenuClose();
    return false;
  }
  const int titles = static_cast<int>(m->items.size());
  const int current = s.menu.popup;
  const MenuItem& popup = m->items[static_cast<std::size_t>(current)];
  const int count = static_cast<int>(popup.popup.size());
  auto redraw = [] {
    DrawPopup();
    DrawMenuBarRow();
  };
  switch (e.kind) {
    case Kind::kKey:
      switch (e.vk) {
        // Adding titles before the remainder keeps it from going negative: from title 0 of 3, Left
        // gives 2 % 3 = 2, the last one.
        case VK_LEFT: MenuOpen((current + titles - 1) % titles, true); break;
        case VK_RIGHT: MenuOpen((current + 1) % titles, true); break;
        case VK_UP:
        case VK_DOWN: {
          const int step = e.vk == VK_DOWN ? 1 : -1;
          // With nothing marked, Down begins at the first item and Up at the last; otherwise the
          // mark moves one step and wraps, so Up from item 0 of 5 gives 4. FirstSelectable then
          // passes over separators and greyed items.
          const int from =
              s.menu.item < 0 ? (step > 0 ? 0 : count - 1) : (s.menu.item + step + count) % std::max(count, 1);
          s.menu.item = FirstSelectable(popup, from, step);
          redraw();
          break;
        }
        case VK_HOME:
          s.menu.item = FirstSelectable(popup, 0, 1);
          redraw();
          break;
        case VK_END:
          s.menu.item = FirstSelectable(popup, std::max(count - 1, 0), -1);
          redraw();
          break;
        case VK_RETURN:
          // With nothing marked, Enter leaves the popup open.
          if (s.menu.item >= 0 && s.menu.item < count) Choose(popup.popup[static_cast<std::size_t>(s.menu.item)]);
          break;
        case VK_ESCAPE:
        case VK_F10: MenuClose(); break;
        default: break;
      }
      // Keys without a meaning here are used up too, so none reaches the window underneath while
      // the menu is open.
      return true;
    case Kind::kChar:
    case Kind::kAlt: {
      const char32_t letter = ToUpper(e.ch);
      // With Alt the titles are tried before the items of the open popup; a plain letter is looked
      // up among the items alone.
      if (e.kind == Kind::kAlt) {
        for (int i = 0; i < titles; ++i)
          if (Mnemonic(m->items[static_cast<std::size_t>(i)].text) == letter) {
            MenuOpen(i, true);
            return true;
          }
      }
      for (int i = 0; i < count; ++i) {
        const MenuItem& item = popup.popup[static_cast<std::size_t>(i)];
        if (Mnemonic(item.text) != letter) continue;
        // A greyed item keeps its letter but cannot be chosen by it.
        if (Selectable(item)) Choose(item);
        return true;
      }
      return true;
    }
    case Kind::kClick:
    case Kind::kDoubleClick: {
      if (onBar) {
        const int title = MenuTitleAt(e.x);
        // A click on the title that is already open closes it, so clicking the same title opens
        // and closes its popup in turn.
        if (title == current)
          MenuClose();
        else if (title >= 0)
          MenuOpen(title, false);
        return true;
      }
      const RECT r = s.menu.popupRect;
      if (e.x >= r.left && e.x < r.right && e.y >= r.top && e.y < r.bottom) {
        // The top frame gives -1 and the bottom frame gives count. Clicks on the frame, a
        // separator or a greyed item are used up and leave the popup open.
        const int index = e.y - r.top - 1;
        if (index >= 0 && index < count && e.x > r.left && e.x < r.right - 1) {
          const MenuItem& item = popup.popup[static_cast<std::size_t>(index)];
          if (Selectable(item)) Choose(item);
        }
        return true;
      }
      // A click elsewhere closes the menu and goes no further.
      MenuClose();
      return true;
    }
    // A resize is passed on even while the menu is open, because it is not meant for the menu.
    case Kind::kResize: return false;
    case Kind::kWheel: return true;  // an open popup keeps the wheel from the window under it
  }
  return true;
}

}  // namespace platform::win

namespace platform {

using namespace platform::win;

HMENU GetMenu(HWND hwnd) {
  Window* w = Find(hwnd);
  // A child window gives 0, whatever its menu field holds, and so does an unknown handle.
  return w && w->parent == 0 ? w->menu : 0;
}

// Returns the item's earlier greyed and disabled bits, or -1 when the menu or the item is not
// found.
BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags) {
  auto it = Sys().menus.find(menu);
  if (it == Sys().menus.end()) return -1;
  MenuItem* item = nullptr;
  if (flags & MF_BYPOSITION) {
    // A position reaches just the titles on the bar, while an id is searched for in the popups
    // too.
    if (id < it->second.items.size()) item = &it->second.items[id];
  } else {
    item = FindById(it->second.items, id);
  }
  if (item == nullptr) return -1;
  const UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced and the others kept, so flags with neither bit set enable the item: a
  // greyed item becomes selectable and MF_GRAYED is returned.
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  // The changed item may be in the open popup, so that is redrawn as well as the bar.
  if (Sys().menu.popup >= 0) DrawPopup();
  DrawMenuBarRow();
  return static_cast<BOOL>(previous);
}

void DrawMenuBar(HWND) { DrawMenuBarRow(); }

}  // namespace platform
