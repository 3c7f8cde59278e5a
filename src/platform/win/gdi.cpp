// Device contexts, painting, text output, scrolling and the caret. Everything
// is measured in character cells.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <type_traits>

#include "platform/core/cp437.h"
#include "platform/win/internal.h"

namespace platform::win {

// ---- Text -------------------------------------------------------------------

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+2550 becomes E2 95 90.
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t ch : s) AppendUtf8(out, ch);
  return out;
}

// Never fails: a byte that cannot start or complete a sequence yields one U+FFFD, and decoding
// resumes at the very next byte. In C3 41 the C3 becomes U+FFFD and the 41 is still read as 'A'.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // Length 0 marks a byte that cannot lead: a continuation byte (80 to BF) or F8 and above. A
    // sequence cut off by the end of the string is treated the same way, which also keeps the
    // reads below within s.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload: 1F for two bytes, 0F for three, 07 for four. C3 A9
    // gives 3, then 3 << 6 | 29 = E9.
    char32_t ch = len == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> len));
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      ch = (ch << 6) | (b & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += ch;
    i += len;
  }
  return out;
}

// ASCII is mapped by hand and so does not depend on the locale; other characters follow the locale
// in force.
char32_t ToUpper(char32_t ch) {
  if (ch >= U'a' && ch <= U'z') return ch - U'a' + U'A';
  if (ch < 0x80) return ch;
  return static_cast<char32_t>(std::towupper(static_cast<wint_t>(ch)));
}

// Removes the mnemonic marks from a label: "Save && E&xit" becomes "Save & Exit". A single '&' at
// the very end is dropped.
std::string StripAmpersands(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') out += '&';
      if (i + 1 < label.size() && label[i + 1] == '&') ++i;
      continue;
    }
    out += label[i];
  }
  return out;
}

// In cells, one for each character left after the marks are removed: "&Open" is 4 wide.
int LabelWidth(std::string_view label) { return static_cast<int>(DecodeUtf8(StripAmpersands(label)).size()); }

// Returns the marked character in upper case, or 0 without one. "&&" is skipped as a pair, so its
// second '&' cannot mark what follows: "A && &B" gives 'B'. Stopping one short of the end ignores
// a trailing '&'.
char32_t Mnemonic(std::string_view label) {
  const std::u32string text = DecodeUtf8(label);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != U'&') continue;
    if (text[i + 1] == U'&') {
      ++i;
      continue;
    }
    return ToUpper(text[i + 1]);
  }
  return 0;
}

// ---- Cells ------------------------------------------------------------------

void PutClientCell(const Window& w, int x, int y, Cell cell) {
  System& s = Sys();
  const RECT c = ClientRectOnScreen(w);
  const int sx = c.left + x, sy = c.top + y;
  if (sx < c.left || sx >= c.right || sy < c.top || sy >= c.bottom) return;
  // A cell that another window shows is left alone, so a covered window can paint at any time
  // without drawing over the one on top.
  if (OwnerAt(sx, sy) != w.handle) return;
  s.screen.Put(sx, sy, cell);
}

namespace {

// PutClientCell for count cells of one row from client column x on, cellAt(i)
// giving the i-th: the window's place and the row's owners are looked up once
// for the row, not once a cell (a terminal's line of text, a row's erase).
template <typename CellAt>
void PutClientRow(const Window& w, int x, int y, int count, CellAt cellAt) {
  System& s = Sys();
  const RECT c = ClientRectOnScreen(w);
  const int sy = c.top + y;
  // Unlike PutClientCell, this reads the owner map directly, so row and column must also be held
  // to the screen's bounds, or a window partly off screen would index outside the map.
  if (sy < c.top || sy >= c.bottom || sy < 0 || sy >= s.screen.rows) return;
  const HWND* owners = s.ownerMap.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(s.screen.cols);
  for (int i = 0; i < count; ++i) {
    const int sx = c.left + x + i;
    if (sx < c.left || sx >= c.right || sx < 0 || sx >= s.screen.cols) continue;
    if (owners[sx] != w.handle) continue;
    s.screen.Put(sx, sy, cellAt(i));
  }
}

}  // namespace

// Returns the cells advanced, including those PutClientCell dropped as covered or outside, so a
// caller can go on at x plus the result.
int PutClientText(const Window& w, int x, int y, std::string_view utf8, std::uint8_t attr, int maxCells) {
  int n = 0;
  for (char32_t ch : DecodeUtf8(utf8)) {
    if (n >= maxCells) break;
    PutClientCell(w, x + n, y, Cell{ch, attr});
    ++n;
  }
  return n;
}

// Follows the same '&' rules as StripAmpersands, so an uncut label takes LabelWidth cells. In
// "E&xit" the x is underlined; "&&" draws one plain '&'.
int PutClientLabel(const Window& w, int x, int y, std::string_view utf8, std::uint8_t attr, int maxCells) {
  const std::u32string text = DecodeUtf8(utf8);
  int n = 0;
  for (std::size_t i = 0; i < text.size() && n < maxCells; ++i) {
    std::uint8_t a = attr;
    if (text[i] == U'&') {
      if (i + 1 >= text.size()) break;
      ++i;
      if (text[i] != U'&') a = static_cast<std::uint8_t>(attr | kAttrUnderline);
    }
    PutClientCell(w, x + n, y, Cell{text[i], a});
    ++n;
  }
  return n;
}

// Right and bottom are exclusive, and the coordinates are the client's.
void FillClient(const Window& w, const RECT& r, Cell cell) {
  for (int y = r.top; y < r.bottom; ++y) PutClientRow(w, r.left, y, r.right - r.left, [&](int) { return cell; });
}

void DrawBox(const Window& w, const RECT& r, bool doubleLine, std::uint8_t attr) {
  // Below 2 by 2 the corners would fall on each other. At exactly 2 by 2 both loops are empty and
  // only the corners are drawn.
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  const char32_t h = doubleLine ? U'═' : U'─', v = doubleLine ? U'║' : U'│';
  const char32_t tl = doubleLine ? U'╔' : U'┌', tr = doubleLine ? U'╗' : U'┐';
  const char32_t bl = doubleLine ? U'╚' : U'└', br = doubleLine ? U'╝' : U'┘';
  for (int x = r.left + 1; x < r.right - 1; ++x) {
    PutClientCell(w, x, r.top, Cell{h, attr});
    PutClientCell(w, x, r.bottom - 1, Cell{h, attr});
  }
  for (int y = r.top + 1; y < r.bottom - 1; ++y) {
    PutClientCell(w, r.left, y, Cell{v, attr});
    PutClientCell(w, r.right - 1, y, Cell{v, attr});
  }
  PutClientCell(w, r.left, r.top, Cell{tl, attr});
  PutClientCell(w, r.right - 1, r.top, Cell{tr, attr});
  PutClientCell(w, r.left, r.bottom - 1, Cell{bl, attr});
  PutClientCell(w, r.right - 1, r.bottom - 1, Cell{br, attr});
}

// Only records the damage; nothing is drawn here. A null rect means the whole client area, and
// hidden windows are skipped. There is one update rectangle per window, so separate areas join
// into the box around both: columns 0-2 of row 0 and columns 5-6 of row 3 make columns 0-6 of rows
// 0-3.
void InvalidateClient(Window& w, const RECT* rect, bool erase) {
  if (!(w.style & WS_VISIBLE)) return;
  RECT client;
  GetClientRect(w.handle, &client);
  RECT r = rect ? *rect : client;
  r.left = std::max(r.left, client.left);
  r.top = std::max(r.top, client.top);
  r.right = std::min(r.right, client.right);
  r.bottom = std::min(r.bottom, client.bottom);
  if (r.left >= r.right || r.top >= r.bottom) return;
  Sys().paintMayBePending = true;
  if (!w.hasUpdate) {
    w.update = r;
    w.hasUpdate = true;
  } else {
    w.update.left = std::min(w.update.left, r.left);
    w.update.top = std::min(w.update.top, r.top);
    w.update.right = std::max(w.update.right, r.right);
    w.update.bottom = std::max(w.update.bottom, r.bottom);
  }
  // Once asked for, the erase stays for the whole joined update, even if later calls pass false;
  // BeginPaint or ValidateRect clears it.
  if (erase) w.erase = true;
}

// Derives the terminal's cursor from the caret. It shows only while the owner has the focus, is
// not hiding the caret, no menu popup is open, and the cell lies inside the client area and is not
// covered by another window.
void UpdateCursor() {
  System& s = Sys();
  const Caret& c = s.caret;
  bool visible = false;
  int x = 0, y = 0;
  if (Window* w = Find(c.owner); w && c.hideLevel == 0 && s.focus == c.owner && s.menu.popup < 0) {
    const RECT r = ClientRectOnScreen(*w);
    x = r.left + c.x;
    y = r.top + c.y;
    visible = x >= r.left && x < r.right && y >= r.top && y < r.bottom && OwnerAt(x, y) == c.owner;
  }
  // The screen is marked dirty only for a visible difference; a hidden caret that moves costs no
  // update.
  if (visible != s.screen.cursorVisible || (visible && (x != s.screen.cursorX || y != s.screen.cursorY))) {
    s.screen.cursorVisible = visible;
    s.screen.cursorX = x;
    s.screen.cursorY = y;
    s.screen.dirty = true;
  }
}

namespace {

// Reduces two colours to normal or reverse by comparing the sums of their three channels. White on
// black is 0 against 765, hence reverse; black on white, or equal sums, is normal.
std::uint8_t AttrOf(const DeviceContext& dc) {
  auto brightness = [](COLORREF c) { return (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF); };
  return brightness(dc.background) < brightness(dc.text) ? kAttrReverse : kAttrNone;
}

// The colour number of PALETTEINDEX(n) for n below 16, else kDefaultColour.
std::uint8_t PaletteColour(COLORREF c) {
  return (c >> 24) == 1 && (c & 0xFFFF) < 16 ? static_cast<std::uint8_t>(c & 0xFF) : kDefaultColour;
}

// How TextOut draws: in the two palette colours when the context has them,
// else in the terminal's own.
Cell StyleOf(const DeviceContext& dc) {
  const std::uint8_t fg = PaletteColour(dc.text), bg = PaletteColour(dc.background);
  // Both colours must be palette colours. With just one, the pair falls back to the brightness
  // comparison.
  if (fg != kDefaultColour && bg != kDefaultColour) return Cell{U' ', kAttrNone, fg, bg};
  return Cell{U' ', AttrOf(dc)};
}

Cell WithCharacter(Cell style, char32_t ch) {
  style.ch = ch;
  return style;
}

}  // namespace

}  // namespace platform::win

namespace platform {

using namespace platform::win;

HDC GetDC(HWND hwnd) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  // A window's own context is shared by all callers and keeps its colours and font between uses.
  // Otherwise each call adds a fresh context with default settings, which stays in the map until
  // ReleaseDC.
  if (w->ownDc) return w->ownDc;
  const HDC h = NewHandle();
  DeviceContext dc;
  dc.hwnd = hwnd;
  Sys().dcs[h] = dc;
  return h;
}

std::int16_t ReleaseDC(HWND, HDC dc) {
  auto& dcs = Sys().dcs;
  auto it = dcs.find(dc);
  if (it == dcs.end()) return 0;
  // A window's own context survives its release; only temporary ones are removed.
  if (!it->second.own) dcs.erase(it);
  return 1;
}

// Takes over the pending update: the area and erase flag are copied out and the background is
// erased before both are cleared. Clearing them here, not in EndPaint, lets an invalidation made
// during painting count as a new update. With nothing pending the clip is empty, and TextOut
// through this context draws nothing.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Window* w = Find(hwnd);
  if (w == nullptr || ps == nullptr) return 0;
  ps->hdc = GetDC(hwnd);
  ps->fErase = w->erase ? TRUE : FALSE;
  ps->rcPaint = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
  if (w->hasUpdate && w->erase) FillClient(*w, w->update, Cell{});
  if (auto it = Sys().dcs.find(ps->hdc); it != Sys().dcs.end()) {
    it->second.clipped = true;
    it->second.clip = ps->rcPaint;
  }
  w->hasUpdate = false;
  w->erase = false;
  return ps->hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps == nullptr) return;
  // Needed for a window's own context, which outlives ReleaseDC and would otherwise stay clipped
  // to this update.
  if (auto it = Sys().dcs.find(ps->hdc); it != Sys().dcs.end()) it->second.clipped = false;
  ReleaseDC(hwnd, ps->hdc);
}

BOOL TextOut(HDC dc, std::int16_t x, std::int16_t y, const char* text, std::int16_t count) {
  auto& dcs = Sys().dcs;
  auto it = dcs.find(dc);
  if (it == dcs.end() || text == nullptr) return FALSE;
  Window* w = Find(it->second.hwnd);
  if (w == nullptr) return FALSE;
  const DeviceContext& context = it->second;
  const Cell style = StyleOf(context);
  // Text that is clipped away still counts as drawn; FALSE is kept for an unknown context, a
  // missing window or null text.
  if (context.clipped && (y < context.clip.top || y >= context.clip.bottom)) return TRUE;
  // One byte with the OEM font is the common case (the terminal, per character).
  if (context.oemFont) {
    // The clip becomes a range of byte offsets. For text of 10 at x = 1 and a clip of columns 3 to
    // 8, from is 2 and to is 7, which fills columns 3 to 7.
    int from = 0, to = std::max<int>(count, 0);
    if (context.clipped) {
      from = std::max(from, context.clip.left - x);
      to = std::min(to, context.clip.right - x);
    }
    if (from < to) {
      PutClientRow(*w, x + from, y, to - from,
                   [&](int i) { return WithCharacter(style, Cp437Glyph(static_cast<std::uint8_t>(text[from + i]))); });
    }
    return TRUE;
  }
  // Here count is in bytes while columns advance by decoded character, so the text may take fewer
  // cells than count.
  const std::u32string glyphs = DecodeUtf8(std::string_view(text, static_cast<std::size_t>(std::max<int>(count, 0))));
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const int cx = x + static_cast<int>(i);
    if (context.clipped && (cx < context.clip.left || cx >= context.clip.right)) continue;
    PutClientCell(*w, cx, y, WithCharacter(style, glyphs[i]));
  }
  return TRUE;
}

// Handle 0 means every window. Otherwise the direct children are invalidated too, in full, because
// rect is in the parent's coordinates.
void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (hwnd == 0) {
    for (auto& [h, w] : Sys().windows) InvalidateClient(*w, nullptr, erase);
    return;
  }
  Window* w = Find(hwnd);
  if (w == nullptr) return;
  InvalidateClient(*w, rect, erase);
  for (HWND c : w->children)
    if (Window* child = Find(c)) InvalidateClient(*child, nullptr, erase);
}

// The rectangle is not looked at: the whole pending update is dropped along with its erase flag.
void ValidateRect(HWND hwnd, const RECT*) {
  if (Window* w = Find(hwnd)) {
    w->hasUpdate = false;
    w->erase = false;
  }
}

// Paints at once instead of waiting for the message loop, parent before children.
void UpdateWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (w == nullptr) return;
  if (w->hasUpdate && (w->style & WS_VISIBLE)) SendMessage(hwnd, WM_PAINT, 0, 0);
  // The WM_PAINT handler may have destroyed the window, so the old pointer cannot be used.
  w = Find(hwnd);
  if (w == nullptr) return;
  // A copy, because painting a child may change the list during the loop. Children that are gone
  // by then end at the null check.
  const std::vector<HWND> children = w->children;
  for (HWND c : children) UpdateWindow(c);
}

namespace {

// The pending update of w, when it lies inside area, moves by dy with the contents.
void MoveUpdate(Window& w, const RECT& area, int dx, int dy) {
  if (!w.hasUpdate) return;
  RECT u = w.update;
  const bool inside = u.left >= area.left && u.right <= area.right && u.top >= area.top && u.bottom <= area.bottom;
  // An update partly outside the area stays where it is, unmoved.
  if (!inside) return;
  // Clipped to the area after the shift. In an area of rows 0 to 10 with dy = -1, an update of
  // rows 4 to 6 becomes 3 to 5, while one of rows 0 to 1 becomes empty and is dropped.
  u.left = static_cast<std::int16_t>(std::max<int>(u.left + dx, area.left));
  u.right = static_cast<std::int16_t>(std::min<int>(u.right + dx, area.right));
  u.top = static_cast<std::int16_t>(std::max<int>(u.top + dy, area.top));
  u.bottom = static_cast<std::int16_t>(std::min<int>(u.bottom + dy, area.bottom));
  const bool erase = w.erase;
  // Cleared first, or InvalidateClient would join the moved rectangle with the old one.
  w.hasUpdate = false;
  w.erase = false;
  if (u.left < u.right && u.top < u.bottom) InvalidateClient(w, &u, erase);
}

// The common scroll, the terminal's at each new line: up or down by whole
// rows of an area that this window alone shows. Each row is moved in one
// piece, and a row whose cells do not change is left as it is (as Put does
// cell by cell). Returns false, having done nothing, when another window
// covers any cell of the area.
bool ScrollWholeRows(Window& w, const RECT& c, const RECT& area, int dy) {
  System& s = Sys();
  const int width = area.right - area.left, height = area.bottom - area.top;
  const int left = c.left + area.left, top = c.top + area.top;
  if (left < 0 || top < 0 || left + width > s.screen.cols || top + height > s.screen.rows) return false;
  const auto cols = static_cast<std::size_t>(s.screen.cols);
  const RECT onScreen{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                      static_cast<std::int16_t>(left + width), static_cast<std::int16_t>(top + height)};
  // Remembers the last area found to belong to one window alone. While the owner map's version,
  // the window and the area are the same, repeated scrolls skip the scan of every cell's owner.
  // Any change to the owner map must therefore change ownerMapVersion, or a covered area would be
  // scrolled as if it were free.
  System::SoleOwner& known = s.soleOwner;
  const bool sameArea = known.area.left == onScreen.left && known.area.top == onScreen.top &&
                        known.area.right == onScreen.right && known.area.bottom == onScreen.bottom;
  if (known.version != s.ownerMapVersion || known.hwnd != w.handle || !sameArea) {
    for (int y = 0; y < height; ++y) {
      const HWND* owners = s.ownerMap.data() + static_cast<std::size_t>(top + y) * cols + static_cast<std::size_t>(left);
      if (std::any_of(owners, owners + width, [&](HWND h) { return h != w.handle; })) return false;
    }
    known = System::SoleOwner{s.ownerMapVersion, w.handle, onScreen};
  }
  auto row = [&](int y) {
    return s.screen.cells.data() + static_cast<std::size_t>(top + y) * cols + static_cast<std::size_t>(left);
  };
  // Cells have no padding: a row is compared and moved as bytes.
  static_assert(std::has_unique_object_representations_v<Cell>);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * sizeof(Cell);
  // In the order that reads every source row before it is overwritten.
  for (int i = 0; i < height; ++i) {
    // With height 4 and dy = -1, rows 0, 1, 2 take rows 1, 2, 3 in that order, and row 3 has no
    // source. For a positive dy the walk runs from the bottom up.
    const int y = dy < 0 ? i : height - 1 - i;
    const int from = y - dy;
    if (from < 0 || from >= height) continue;
    if (std::memcmp(row(from), row(y), rowBytes) == 0) continue;
    std::memcpy(row(y), row(from), rowBytes);
    s.screen.MarkRow(top + y);
  }
  // Before the strip is invalidated, or the strip's own update would be joined to the old one and
  // shifted with it.
  MoveUpdate(w, area, 0, dy);
  // The strip the rows uncovered has nothing valid to show.
  const int strip = std::min(std::abs(dy), height);
  // Moving up uncovers rows at the bottom, moving down rows at the top. A dy beyond the height
  // exposes the whole area, and a dy of 0 exposes nothing.
  if (strip > 0) {
    RECT exposed = area;
    if (dy < 0)
      exposed.top = static_cast<std::int16_t>(area.bottom - strip);
    else
      exposed.bottom = static_cast<std::int16_t>(area.top + strip);
    InvalidateClient(w, &exposed, true);
  }
  return true;
}

}  // namespace

// Moves the cells of the scroll area by (dx, dy). A cell is copied only when
// both it and its source show this window; every other cell of the area that
// has nothing valid to show (the uncovered strip, cells whose source lay under
// another window) is invalidated and repainted later.
void ScrollWindow(HWND hwnd, std::int16_t dx, std::int16_t dy, const RECT* scrollRect, const RECT* clipRect) {
  System& s = Sys();
  Window* w = Find(hwnd);
  if (w == nullptr) return;
  RECT client;
  GetClientRect(hwnd, &client);
  // The area is the scroll rectangle cut by the clip rectangle and the client area. Cells outside
  // it are neither read nor changed.
  RECT area = scrollRect ? *scrollRect : client;
  if (clipRect) {
    area.left = std::max(area.left, clipRect->left);
    area.top = std::max(area.top, clipRect->top);
    area.right = std::min(area.right, clipRect->right);
    area.bottom = std::min(area.bottom, clipRect->bottom);
  }
  area.left = std::max(area.left, client.left);
  area.top = std::max(area.top, client.top);
  area.right = std::min(area.right, client.right);
  area.bottom = std::min(area.bottom, client.bottom);
  if (area.left >= area.right || area.top >= area.bottom) return;
  const RECT c = ClientRectOnScreen(*w);
  const int width = area.right - area.left, height = area.bottom - area.top;
  // A false result leaves the screen untouched, so the general path below can start from the
  // beginning.
  if (dx == 0 && ScrollWholeRows(*w, c, area, dy)) return;
  // The cells are copied out first, so the overlap of source and target does not matter whichever
  // way they move. Cells owned by other windows are not read.
  std::vector<Cell> before(static_cast<std::size_t>(width * height));
  std::vector<char> owned(before.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = c.left + area.left + x, sy = c.top + area.top + y;
      const std::size_t i = static_cast<std::size_t>(y * width + x);
      owned[i] = OwnerAt(sx, sy) == hwnd;
      if (owned[i]) before[i] = s.screen.At(sx, sy);
    }
  RECT exposed{0, 0, 0, 0};
  bool anyExposed = false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * width + x);
      if (!owned[i]) continue;
      // The source of each cell. With dx = 2, column 5 takes column 3, while columns 0 and 1 have
      // sources at -2 and -1 and count as exposed.
      const int fx = x - dx, fy = y - dy;
      const bool valid =
          fx >= 0 && fx < width && fy >= 0 && fy < height && owned[static_cast<std::size_t>(fy * width + fx)];
      const int sx = c.left + area.left + x, sy = c.top + area.top + y;
      if (valid) {
        s.screen.Put(sx, sy, before[static_cast<std::size_t>(fy * width + fx)]);
        continue;
      }
      const RECT cell{static_cast<std::int16_t>(area.left + x), static_cast<std::int16_t>(area.top + y),
                      static_cast<std::int16_t>(area.left + x + 1), static_cast<std::int16_t>(area.top + y + 1)};
      // The exposed cells are gathered into one box, which may also take in cells that were copied
      // correctly; they are simply painted again.
      if (!anyExposed) {
        exposed = cell;
        anyExposed = true;
      } else {
        exposed.left = std::min(exposed.left, cell.left);
        exposed.top = std::min(exposed.top, cell.top);
        exposed.right = std::max(exposed.right, cell.right);
        exposed.bottom = std::max(exposed.bottom, cell.bottom);
      }
    }
  // A pending update inside the area moves with the contents.
  MoveUpdate(*w, area, dx, dy);
  // After MoveUpdate, so that the newly exposed box is not itself moved.
  if (anyExposed) InvalidateClient(*w, &exposed, true);
}

BOOL GetTextMetrics(HDC, TEXTMETRIC* tm) {
  if (tm == nullptr) return FALSE;
  *tm = TEXTMETRIC{};
  // A character is one unit high and wide, so layouts computed from these metrics come out in
  // cells.
  tm->tmHeight = 1;
  tm->tmAscent = 1;
  tm->tmAveCharWidth = 1;
  tm->tmMaxCharWidth = 1;
  tm->tmExternalLeading = 0;
  return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  auto it = Sys().dcs.find(dc);
  // An unknown context returns 0, which is also the value of black.
  if (it == Sys().dcs.end()) return 0;
  const COLORREF old = it->second.text;
  it->second.text = color;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  auto it = Sys().dcs.find(dc);
  if (it == Sys().dcs.end()) return 0;
  const COLORREF old = it->second.background;
  it->second.background = color;
  return old;
}

// White for the window background and black for any other index. Text in these colours draws as
// normal, not reverse, through AttrOf.
DWORD GetSysColor(std::int16_t index) { return index == COLOR_WINDOW ? 0xFFFFFFu : 0x000000u; }

// Stock objects are their own small handles, below the range of windows.
HGDIOBJ GetStockObject(std::int16_t object) { return static_cast<HGDIOBJ>(object); }

// Only the choice between two fonts is kept, and it decides how TextOut reads its bytes: code page
// 437 for OEM_FIXED_FONT, UTF-8 for the others. Any other object changes nothing, yet the current
// font is still returned.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto it = Sys().dcs.find(dc);
  if (it == Sys().dcs.end()) return 0;
  const HGDIOBJ old = it->second.oemFont ? OEM_FIXED_FONT : SYSTEM_FONT;
  if (object == OEM_FIXED_FONT) it->second.oemFont = true;
  if (object == SYSTEM_FONT || object == ANSI_FIXED_FONT) it->second.oemFont = false;
  return old;
}

HCURSOR LoadCursor(HINSTANCE, const char*) { return 1; }

HICON LoadIcon(HINSTANCE, const char* name) { return FindIconTemplate(name) ? 1 : 0; }

void CreateCaret(HWND hwnd, HANDLE, std::int16_t, std::int16_t) {
  // Replaces whatever caret there was, whichever window owned it. The new one starts at 0, 0 with
  // a hide level of 1, so it stays invisible until ShowCaret.
  Sys().caret = Caret{hwnd, 0, 0, 1};
  UpdateCursor();
}

void SetCaretPos(std::int16_t x, std::int16_t y) {
  Sys().caret.x = x;
  Sys().caret.y = y;
  UpdateCursor();
}

void ShowCaret(HWND hwnd) {
  Caret& c = Sys().caret;
  // Hides are counted: two calls of HideCaret need two of ShowCaret. The level never goes below 0,
  // so surplus shows do not cancel a later hide. Handle 0 stands for the owner, and other windows'
  // calls have no effect.
  if (c.owner != 0 && (hwnd == 0 || hwnd == c.owner) && c.hideLevel > 0) --c.hideLevel;
  UpdateCursor();
}

void HideCaret(HWND hwnd) {
  Caret& c = Sys().caret;
  if (c.owner != 0 && (hwnd == 0 || hwnd == c.owner)) ++c.hideLevel;
  UpdateCursor();
}

void DestroyCaret() {
  Sys().caret = Caret{};
  UpdateCursor();
}

void MessageBeep(UINT) {
  // Counted even when there is no backend to sound it.
  ++Sys().beeps;
  if (Sys().backend) Sys().backend->Beep();
}

}  // namespace platform
