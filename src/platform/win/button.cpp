// Buttons: push buttons (one of them the default), radio buttons, check boxes
// and group boxes. Plain radio buttons and check boxes only tell their parent
// of a click; the parent checks them.
#include <algorithm>

#include "platform/win/internal.h"

namespace platform::win {
namespace {

// Draws buttons in character cells and turns mouse and keyboard input into clicks. ButtonProc
// finds the window, tells the kinds apart by the low four style bits, and leaves painting to Paint
// and activation to Click, which updates the automatic kinds before telling the parent. The check
// mark is kept in ButtonData and changes through BM_SETCHECK, which also asks for the repaint; the
// dialog helpers at the end use that same message.
struct ButtonData : ControlData {
  UINT check = 0;
};

// Creates the data on first use. The cast is unchecked, so call this only for a window whose data
// is empty or a ButtonData.
ButtonData& DataOf(Window& w) {
  if (!w.data) w.data = std::make_unique<ButtonData>();
  return static_cast<ButtonData&>(*w.data);
}

// The kind is a number, not a set of flags, so it must be masked out before it is compared.
DWORD Kind(const Window& w) { return w.style & 0x0F; }

// Button text without the blanks some templates pad it with.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  // Text of blanks alone ends here, as substr would throw with npos as its start. Otherwise "  OK
  // " gives first 2 and last 3, so two characters are kept.
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The one-cell mark before a radio button's or check box's text. A screen
// that cannot show the round and boxed marks gets ASCII ones that still tell
// the chosen button from the others.
char32_t Mark(bool radio, bool checked) {
  const char32_t mark = radio ? (checked ? U'●' : U'○') : (checked ? U'☒' : U'☐');
  Backend* backend = Sys().backend.get();
  // One mark that cannot be shown switches all four to ASCII, so radio buttons and check boxes
  // keep one style.
  if (backend == nullptr ||
      (backend->Shows(U'●') && backend->Shows(U'○') && backend->Shows(U'☒') && backend->Shows(U'☐')))
    return mark;
  return radio ? (checked ? U'*' : U'o') : (checked ? U'X' : U'_');
}

void Paint(Window& w) {
  RECT client;
  GetClientRect(w.handle, &client);
  const bool enabled = EffectivelyEnabled(w.handle);
  const bool focused = Sys().focus == w.handle;
  const std::uint8_t base = enabled ? kAttrNone : kAttrDim;
  const int width = client.right;
  switch (Kind(w)) {
    case BS_GROUPBOX: {
      DrawBox(w, client, false, base);
      // The title sits in the top line between blanks, as many as there is room for.
      const int room = width - 2, label = LabelWidth(w.text);
      if (!w.text.empty() && room > 0) {
        // With width 10 the room is 8: a label of 6 gets both blanks, one of 7 only the leading
        // blank, and one of 8 none, starting at column 1.
        const bool lead = label + 1 <= room, trail = label + 2 <= room;
        if (lead) PutClientCell(w, 1, 0, Cell{U' ', base});
        const int n = PutClientLabel(w, lead ? 2 : 1, 0, w.text, base, lead ? room - 1 : room);
        // A trailing blank implies a leading one, so the text began at column 2 and n cells
        // further is its end.
        if (trail) PutClientCell(w, 2 + n, 0, Cell{U' ', base});
      }
      return;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX: {
      FillClient(w, client, Cell{U' ', base});
      const bool radio = Kind(w) == BS_RADIOBUTTON || Kind(w) == BS_AUTORADIOBUTTON;
      const bool checked = DataOf(w).check != 0;
      PutClientCell(w, 0, 0, Cell{Mark(radio, checked), base});
      // Only the text is reversed for the focus; the mark keeps the base attribute.
      const std::uint8_t attr = focused ? static_cast<std::uint8_t>(base | kAttrReverse) : base;
      PutClientLabel(w, 2, 0, Trimmed(w.text), attr, width - 2);
      return;
    }
    default: {
      // Push button: "[ text ]", the default button "< text >"; a button too
      // narrow for its brackets shows its text alone.
      FillClient(w, client, Cell{U' ', base});
      const bool isDefault = Kind(w) == BS_DEFPUSHBUTTON;
      const std::string text = Trimmed(w.text);
      const bool brackets = LabelWidth(text) + 2 <= width;
      const int inner = std::max(brackets ? width - 2 : width, 0);
      const int textWidth = std::min(LabelWidth(text), inner);
      // With width 10 and "OK", inner is 8 and x is 1 + 3 = 4. With width 3 there are no brackets
      // and x is 0.
      const int x = (brackets ? 1 : 0) + (inner - textWidth) / 2;
      const std::uint8_t attr = focused ? static_cast<std::uint8_t>(base | kAttrReverse) : base;
      if (brackets) {
        PutClientCell(w, 0, 0, Cell{isDefault ? U'<' : U'[', base});
        PutClientCell(w, width - 1, 0, Cell{isDefault ? U'>' : U']', base});
      }
      // Reverses the whole inside, not just the text. It must run before the label is put, or the
      // blanks would erase it.
      if (focused)
        for (int i = brackets ? 1 : 0; i < (brackets ? width - 1 : width); ++i)
          PutClientCell(w, i, 0, Cell{U' ', attr});
      PutClientLabel(w, x, 0, text, attr, inner);
      return;
    }
  }
}

void Click(HWND hwnd) {
  Window* w = Find(hwnd);
  if (w == nullptr) return;
  // Any non-zero check goes back to 0. Sending the message instead of writing the field brings the
  // repaint with it.
  if (Kind(*w) == BS_AUTOCHECKBOX) SendMessage(hwnd, BM_SETCHECK, DataOf(*w).check ? 0 : 1, 0);
  if (Kind(*w) == BS_AUTORADIOBUTTON) {
    if (Window* parent = Find(w->parent)) {
      for (HWND sibling : parent->children)
        if (Window* s = Find(sibling); s && sibling != hwnd && IsClass(*s, "BUTTON") && Kind(*s) == BS_AUTORADIOBUTTON)
          SendMessage(sibling, BM_SETCHECK, 0, 0);
    }
    // Runs without a parent too, and a second click leaves the button on.
    SendMessage(hwnd, BM_SETCHECK, 1, 0);
  }
  // Comes last, so a parent that asks for the check state in its handler gets the new one.
  NotifyParent(hwnd, BN_CLICKED);
}

}  // namespace

bool IsRadioButton(const Window& w) {
  return IsClass(w, "BUTTON") && (Kind(w) == BS_RADIOBUTTON || Kind(w) == BS_AUTORADIOBUTTON);
}
bool IsPushButton(const Window& w) {
  return IsClass(w, "BUTTON") && (Kind(w) == BS_PUSHBUTTON || Kind(w) == BS_DEFPUSHBUTTON);
}
// Looks at the style bits alone. The caller must know that this is a BUTTON, since other classes
// use the same bits for other things.
bool IsGroupBox(const Window& w) { return Kind(w) == BS_GROUPBOX; }

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      Paint(*w);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE:
      if (Kind(*w) == BS_GROUPBOX) return DLGC_STATIC;
      if (Kind(*w) == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (Kind(*w) == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (Kind(*w) == BS_RADIOBUTTON || Kind(*w) == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (Kind(*w) == BS_GROUPBOX) return 0;
      SetFocus(hwnd);
      Click(hwnd);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && Kind(*w) != BS_GROUPBOX) Click(hwnd);
      return 0;
    case WM_CHAR: return 0;
    case BM_GETCHECK: return DataOf(*w).check;
    case BM_SETCHECK:
      // Setting the value it already has costs no repaint, which matters when a whole group is
      // sent its state.
      if (DataOf(*w).check != wParam) {
        DataOf(*w).check = wParam;
        InvalidateClient(*w, nullptr, true);
      }
      return 0;
    case BM_SETSTYLE:
      // Swaps the kind and keeps the other style bits, such as visible, disabled and tab stop.
      w->style = (w->style & ~DWORD{0x0F}) | (wParam & 0x0F);
      InvalidateClient(*w, nullptr, true);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE: InvalidateClient(*w, nullptr, true); return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace platform::win

namespace platform {

using namespace platform::win;

void CheckRadioButton(HWND dialog, std::int16_t firstId, std::int16_t lastId, std::int16_t checkId) {
  Window* d = Find(dialog);
  if (d == nullptr) return;
  // Works on a copy, since a handler run by the messages may change the child list; each handle is
  // looked up again for the same reason.
  const std::vector<HWND> children = d->children;
  for (HWND c : children) {
    Window* w = Find(c);
    // Both ends belong to the range: with 10, 12 and 11, controls 10 and 12 are cleared and 11 is
    // set. A checkId outside the range clears them all.
    if (w == nullptr || w->id < firstId || w->id > lastId) continue;
    SendMessage(c, BM_SETCHECK, w->id == checkId ? 1 : 0, 0);
  }
}

void CheckDlgButton(HWND dialog, std::int16_t id, UINT check) {
  SendMessage(GetDlgItem(dialog, id), BM_SETCHECK, static_cast<WPARAM>(check), 0);
}

UINT IsDlgButtonChecked(HWND dialog, std::int16_t id) {
  return static_cast<UINT>(SendMessage(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

}  // namespace platform
