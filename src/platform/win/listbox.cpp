// List boxes: a border, a column of lines, a vertical scroll bar, one
// selection. With LBS_SORT lines are kept in order regardless of case; with
// LBS_NOTIFY the parent hears of selection changes and double clicks.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/win/internal.h"

namespace platform::win {
namespace {

// Keeps the lines, selection and scroll position of a list box with its window and answers the
// window's messages from them. ListBoxProc takes each message: arrow keys, typed letters and
// clicks go through Select, which bounds the index, stores it, scrolls it into view and may notify
// the parent, while the LB_ messages change the data directly and send no notification. A
// selection of -1 means that no line is selected, and top is the index of the line on the first
// visible row. Changes mark the client area invalid, and the drawing itself waits for WM_PAINT.
struct ListData : ControlData {
  std::vector<std::string> items;
  int selection = -1;
  int top = 0;
};

// Makes the data on first use, so no particular message has to come first. The cast is unchecked:
// call this just for windows whose data was made here.
ListData& DataOf(Window& w) {
  if (!w.data) w.data = std::make_unique<ListData>();
  return static_cast<ListData&>(*w.data);
}

// The cells that show lines, in client coordinates.
RECT LinesArea(const Window& w) {
  // Right and bottom are exclusive. A box of 20 x 6 cells with border and scroll bar gives left 1,
  // top 1, right 18, bottom 5: four lines of 17 columns, the bar in column 18 and the border in
  // column 19.
  RECT r{0, 0, static_cast<std::int16_t>(w.rect.right - w.rect.left),
         static_cast<std::int16_t>(w.rect.bottom - w.rect.top)};
  if (w.style & WS_BORDER) {
    r.left = 1;
    r.top = 1;
    r.right = static_cast<std::int16_t>(r.right - 1);
    r.bottom = static_cast<std::int16_t>(r.bottom - 1);
  }
  if (w.style & WS_VSCROLL) r.right = static_cast<std::int16_t>(r.right - 1);
  return r;
}

// At least 1 even for a box with no room inside, which keeps the bounds of the clamp in
// ShowSelection in order.
int VisibleLines(const Window& w) {
  const RECT r = LinesArea(w);
  return std::max(r.bottom - r.top, 1);
}

void ClampTop(Window& w) {
  ListData& d = DataOf(w);
  const int count = static_cast<int>(d.items.size());
  // The inner max keeps the upper bound from going below 0, which std::clamp does not allow. With
  // 4 visible lines, 10 items let top run from 0 to 6, and 3 items hold it at 0.
  d.top = std::clamp(d.top, 0, std::max(count - VisibleLines(w), 0));
}

void ShowSelection(Window& w) {
  ListData& d = DataOf(w);
  if (d.selection >= 0) {
    if (d.selection < d.top) d.top = d.selection;
    if (d.selection >= d.top + VisibleLines(w)) d.top = d.selection - VisibleLines(w) + 1;
  }
  ClampTop(w);
  if (Sys().caret.owner == w.handle) {
    const RECT r = LinesArea(w);
    const int row = d.selection >= 0 ? d.selection - d.top : 0;
    SetCaretPos(r.left, static_cast<std::int16_t>(r.top + std::clamp(row, 0, VisibleLines(w) - 1)));
  }
  InvalidateClient(w, nullptr, true);
}

void Paint(Window& w) {
  ListData& d = DataOf(w);
  const bool enabled = EffectivelyEnabled(w.handle);
  const std::uint8_t base = enabled ? kAttrNone : kAttrDim;
  RECT client;
  GetClientRect(w.handle, &client);
  if (w.style & WS_BORDER) DrawBox(w, client, false, base);
  const RECT r = LinesArea(w);
  const int lines = VisibleLines(w);
  // The second test matters when the area is empty, since VisibleLines still reports one line
  // then.
  for (int row = 0; row < lines && r.top + row < r.bottom; ++row) {
    const int index = d.top + row;
    const std::uint8_t attr = index == d.selection ? static_cast<std::uint8_t>(base | kAttrReverse) : base;
    // The row is filled before the text goes in, so the highlight spans the full width and no
    // older text is left behind it.
    for (int x = r.left; x < r.right; ++x) PutClientCell(w, x, r.top + row, Cell{U' ', attr});
    if (index < static_cast<int>(d.items.size()))
      PutClientText(w, r.left, r.top + row, d.items[static_cast<std::size_t>(index)], attr, r.right - r.left);
  }
  if (w.style & WS_VSCROLL) {
    const int x = r.right;
    const int count = static_cast<int>(d.items.size());
    PutClientCell(w, x, r.top, Cell{U'▲', base});
    PutClientCell(w, x, r.bottom - 1, Cell{U'▼', base});
    const int track = lines - 2;
    for (int i = 0; i < track; ++i) PutClientCell(w, x, r.top + 1 + i, Cell{U'░', base});
    if (track > 0 && count > lines) {
      const int range = count - lines;
      // Half the range is added to round to the nearest cell. With 20 items and 6 lines, track is
      // 4 and range 14: top 7 gives (21 + 7) / 14 = 2, and top 14 gives 49 / 14 = 3, the last cell
      // of the track.
      const int thumb = range > 0 ? (d.top * (track - 1) + range / 2) / range : 0;
      PutClientCell(w, x, r.top + 1 + thumb, Cell{U'█', base});
    }
  }
}

// Out-of-range indexes stop at the first or last line, so callers may step past either end.
// Choosing the current line again still scrolls it into view but does not notify.
void Select(HWND hwnd, int index, bool notify) {
  Window* w = Find(hwnd);
  if (w == nullptr) return;
  ListData& d = DataOf(*w);
  const int count = static_cast<int>(d.items.size());
  if (count == 0) return;
  index = std::clamp(index, 0, count - 1);
  const bool changed = index != d.selection;
  d.selection = index;
  ShowSelection(*w);
  if (changed && notify && (w->style & LBS_NOTIFY)) NotifyParent(hwnd, LBN_SELCHANGE);
}

int FindPrefix(const ListData& d, int start, const char* prefix) {
  const int count = static_cast<int>(d.items.size());
  if (count == 0 || prefix == nullptr) return static_cast<int>(LB_ERR);
  const std::size_t len = std::strlen(prefix);
  const int first = (start < 0 || start >= count) ? 0 : start + 1;
  for (int k = 0; k < count; ++k) {
    const int i = (first + k) % count;
    if (strncasecmp(d.items[static_cast<std::size_t>(i)].c_str(), prefix, len) == 0) return i;
  }
  return static_cast<int>(LB_ERR);
}

}  // namespace

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  ListData& d = DataOf(*w);
  const int count = static_cast<int>(d.items.size());
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      Paint(*w);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      // ShowSelection moves the caret just for its owner, so the caret is created first and shown
      // once it is in place.
      CreateCaret(hwnd, 0, 1, 1);
      ShowSelection(*w);
      ShowCaret(hwnd);
      if (w->style & LBS_NOTIFY) NotifyParent(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (Sys().caret.owner == hwnd) DestroyCaret();
      if (w->style & LBS_NOTIFY) NotifyParent(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateClient(*w, nullptr, true); return 0;
    case WM_KEYDOWN: {
      // One line less than a full page, so that a line of the old page stays in view.
      const int page = std::max(VisibleLines(*w) - 1, 1);
      const int current = d.selection;
      switch (wParam) {
        case VK_UP: Select(hwnd, current < 0 ? 0 : current - 1, true); break;
        case VK_DOWN: Select(hwnd, current < 0 ? 0 : current + 1, true); break;
        case VK_PRIOR: Select(hwnd, current - page, true); break;
        case VK_NEXT: Select(hwnd, current < 0 ? page : current + page, true); break;
        case VK_HOME: Select(hwnd, 0, true); break;
        case VK_END: Select(hwnd, count - 1, true); break;
        default: break;
      }
      return 0;
    }
    case WM_CHAR: {
      const auto byte = static_cast<unsigned char>(wParam & 0xFF);
      if (byte <= 0x20 || byte >= 0x7F) return 0;
      const char prefix[2] = {static_cast<char>(byte), '\0'};
      // Searching from the current selection makes a repeated letter step through the lines that
      // begin with it.
      const int found = FindPrefix(d, d.selection, prefix);
      if (found >= 0) Select(hwnd, found, true);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      // Focus handlers run inside SetFocus and may destroy this window, so it is looked up again.
      if ((w = Find(hwnd)) == nullptr) return 0;
      const RECT r = LinesArea(*w);
      const int x = static_cast<std::int16_t>(LOWORD(lParam)), y = static_cast<std::int16_t>(HIWORD(lParam));
      if ((w->style & WS_VSCROLL) && x == r.right) {
        ListData& data = DataOf(*w);
        // The end cells scroll one line; the track scrolls a page, back in its upper half and
        // forward in its lower. The selection stays as it is.
        if (y <= r.top)
          data.top -= 1;
        else if (y >= r.bottom - 1)
          data.top += 1;
        else
          data.top += (y - r.top) * 2 < (r.bottom - r.top) ? -VisibleLines(*w) : VisibleLines(*w);
        ClampTop(*w);
        InvalidateClient(*w, nullptr, true);
        return 0;
      }
      if (y < r.top || y >= r.bottom || x < r.left || x >= r.right) return 0;
      const int index = DataOf(*w).top + (y - r.top);
      if (index >= static_cast<int>(DataOf(*w).items.size())) return 0;
      Select(hwnd, index, true);
      if (message == WM_LBUTTONDBLCLK) {
        // The parent's handler for the selection change may have destroyed the window.
        if (Window* again = Find(hwnd); again && (again->style & LBS_NOTIFY)) NotifyParent(hwnd, LBN_DBLCLK);
      }
      return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const char* text = reinterpret_cast<const char*>(lParam);
      std::string item = text ? text : "";
      int index = count;
      if (message == LB_INSERTSTRING) {
        const int at = static_cast<std::int16_t>(wParam);
        index = (at < 0 || at > count) ? count : at;
      } else if (w->style & LBS_SORT) {
        // Equal lines go after those already there: "Beta" added to alpha, beta, gamma gets index
        // 2. The search relies on the lines being in this order already.
        auto it = std::upper_bound(
            d.items.begin(), d.items.end(), item,
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
        index = static_cast<int>(it - d.items.begin());
      }
      d.items.insert(d.items.begin() + index, std::move(item));
      // Keeps the same line selected when it moves down by one.
      if (d.selection >= index) ++d.selection;
      InvalidateClient(*w, nullptr, true);
      return index;
    }
    case LB_DELETESTRING: {
      const int index = static_cast<std::int16_t>(wParam);
      if (index < 0 || index >= count) return LB_ERR;
      d.items.erase(d.items.begin() + index);
      if (d.selection == index)
        d.selection = -1;
      else if (d.selection > index)
        --d.selection;
      ClampTop(*w);
      InvalidateClient(*w, nullptr, true);
      return count - 1;
    }
    case LB_RESETCONTENT:
      d.items.clear();
      d.selection = -1;
      d.top = 0;
      InvalidateClient(*w, nullptr, true);
      return 0;
    case LB_SETCURSEL: {
      const int index = static_cast<std::int16_t>(wParam);
      if (index < 0 || index >= count) {
        d.selection = -1;
        InvalidateClient(*w, nullptr, true);
        return LB_ERR;
      }
      d.selection = index;
      ShowSelection(*w);
      return index;
    }
    case LB_GETCURSEL: return d.selection;
    case LB_GETCOUNT: return count;
    case LB_GETTOPINDEX: return d.top;
    case LB_GETTEXTLEN: {
      const int index = static_cast<std::int16_t>(wParam);
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(d.items[static_cast<std::size_t>(index)].size());
    }
    case LB_GETTEXT: {
      const int index = static_cast<std::int16_t>(wParam);
      char* out = reinterpret_cast<char*>(lParam);
      if (index < 0 || index >= count || out == nullptr) return LB_ERR;
      const std::string& item = d.items[static_cast<std::size_t>(index)];
      // Copies the terminating null too, so the buffer needs one byte more than LB_GETTEXTLEN
      // returns.
      std::memcpy(out, item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    case LB_FINDSTRING: return FindPrefix(d, static_cast<std::int16_t>(wParam), reinterpret_cast<const char*>(lParam));
    case LB_SELECTSTRING: {
      const int found = FindPrefix(d, static_cast<std::int16_t>(wParam), reinterpret_cast<const char*>(lParam));
      if (found < 0) return LB_ERR;
      d.selection = found;
      ShowSelection(*w);
      return found;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace platform::win
