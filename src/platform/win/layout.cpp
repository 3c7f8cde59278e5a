/*
 * Converts a dialog template from dialog units to character cells. The dialog is placed relative
 * to its owner and moved to fit the screen, while its controls keep positions relative to the
 * dialog. A first pass sizes each control by its kind; a second shortens static labels, and needs
 * all the rectangles of the first.
 */
#include "platform/win/layout.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/win/api.h"

namespace platform::win {
namespace {

// Floor division, also for negative numerators.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// Rounds to the nearest column, halves up: 5 units give 1, 6 give 2, and -3 give -1.
int DialogUnitsToColumns(int du) { return FloorDiv(du + 2, 4); }
int DialogUnitsToRows(int du) { return FloorDiv(du + 4, 8); }

bool IsGroupBoxItem(const DialogItemTemplate& item) {
  // The low four bits of a button's style are its type; the rest are flags.
  return item.className && strcasecmp(item.className, "BUTTON") == 0 && (item.style & 0x0F) == BS_GROUPBOX;
}

bool IsSingleLineControl(const DialogItemTemplate& item) {
  if (item.className == nullptr) return false;
  if (strcasecmp(item.className, "EDIT") == 0) return true;
  // A static text with line breaks keeps its height for its lines.
  if (strcasecmp(item.className, "STATIC") == 0) return item.text == nullptr || std::strchr(item.text, '\n') == nullptr;
  return strcasecmp(item.className, "BUTTON") == 0 && !IsGroupBoxItem(item);
}

DialogLayout LayoutDialog(const DialogTemplate& t, int ownerLeft, int ownerTop, int cols, int rows) {
  DialogLayout out{};
  int left = ownerLeft + DialogUnitsToColumns(t.x);
  int top = ownerTop + DialogUnitsToRows(t.y);
  // Subtracting rounded edges, not rounding cx alone, keeps edges that meet in units together in
  // cells: x 5 and cx 5 give columns 1 to 3.
  const int width = std::max(DialogUnitsToColumns(t.x + t.cx) - DialogUnitsToColumns(t.x), 2);
  const int height = std::max(DialogUnitsToRows(t.y + t.cy) - DialogUnitsToRows(t.y), 2);
  if (left + width > cols) left = cols - width;
  if (top + height > rows) top = rows - height;
  // Applied last, so a dialog too large for the screen keeps its top left corner visible, below
  // row 0.
  left = std::max(left, 0);
  top = std::max(top, 1);
  out.dialog = RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                    static_cast<std::int16_t>(left + width), static_cast<std::int16_t>(top + height)};
  for (const DialogItemTemplate& item : t.items) {
    RECT r{};
    r.left = static_cast<std::int16_t>(DialogUnitsToColumns(item.x));
    r.right = static_cast<std::int16_t>(std::max<int>(DialogUnitsToColumns(item.x + item.cx), r.left + 1));
    r.top = static_cast<std::int16_t>(DialogUnitsToRows(item.y));
    if (IsSingleLineControl(item)) {
      r.bottom = static_cast<std::int16_t>(r.top + 1);
    } else {
      const int minimum = IsGroupBoxItem(item) ? 2 : strcasecmp(item.className, "LISTBOX") == 0 ? 3 : 1;
      r.bottom = static_cast<std::int16_t>(std::max<int>(DialogUnitsToRows(item.y + item.cy), r.top + minimum));
    }
    // Same order as t.items: the label pass pairs them by index.
    out.controls.push_back(r);
  }
  // Labels stop where the next control on their row begins.
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    if (strcasecmp(t.items[i].className ? t.items[i].className : "", "STATIC") != 0) continue;
    RECT& label = out.controls[i];
    for (std::size_t k = 0; k < t.items.size(); ++k) {
      if (k == i || IsGroupBoxItem(t.items[k])) continue;
      const RECT& other = out.controls[k];
      const bool sameRows = other.top < label.bottom && label.top < other.bottom;
      // Requiring a start right of the label's own leaves it at least one column.
      if (sameRows && other.left > label.left && other.left < label.right) label.right = other.left;
    }
  }
  return out;
}

}  // namespace platform::win
