// Message boxes: a caption, lines of text, an icon letter and a row of
// buttons, run as a modal dialog centred on the screen.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/win/internal.h"

namespace platform::win {
namespace {

// Closes the box with the id of the chosen button, which becomes the return value of MessageBox
// through RunModal.
BOOL MessageBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message != WM_COMMAND) return FALSE;
  auto id = static_cast<std::int16_t>(wParam);
  // Escape in a Yes/No box, which has no Cancel button, answers No.
  if (id == IDCANCEL && GetDlgItem(dialog, IDCANCEL) == 0) {
    // IDNO is tried before IDOK, so Escape declines where the box offers a choice. A box with OK
    // alone has no IDNO, and Escape there answers IDOK.
    if (GetDlgItem(dialog, IDNO) != 0)
      id = IDNO;
    else if (GetDlgItem(dialog, IDOK) != 0)
      id = IDOK;
  }
  // An id with no control in this box is ignored, so the box can't end with an answer it never
  // offered.
  if (GetDlgItem(dialog, id) == 0) return FALSE;
  EndDialog(dialog, id);
  return TRUE;
}

struct ButtonSpec {
  const char* text;
  std::int16_t id;
};

}  // namespace
}  // namespace platform::win

namespace platform {

using namespace platform::win;

// Blocks until the box is closed and returns the chosen button's id, or 0 if the dialog could not
// be created.
std::int16_t MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  EnsureInitialised();
  System& s = Sys();
  std::vector<std::string> lines;
  {
    std::string all = text ? text : "";
    std::size_t start = 0;
    // Empty pieces are kept: "a\n" gives "a" and an empty line, and a null or empty text gives one
    // empty line, so lines is never empty.
    for (;;) {
      const std::size_t nl = all.find('\n', start);
      lines.push_back(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  std::vector<ButtonSpec> buttons;
  switch (type & 0x0F) {
    case MB_YESNO: buttons = {{"&Yes", IDYES}, {"&No", IDNO}}; break;
    case MB_OKCANCEL: buttons = {{"OK", IDOK}, {"Cancel", IDCANCEL}}; break;
    default: buttons = {{"OK", IDOK}}; break;
  }
  const char* icon = nullptr;
  switch (type & 0xF0) {
    case MB_ICONQUESTION: icon = "?"; break;
    case MB_ICONEXCLAMATION: icon = "!"; break;
    case MB_ICONASTERISK: icon = "i"; break;
    case MB_ICONHAND: icon = "X"; break;
    default: break;
  }
  const int textLeft = icon ? 6 : 3;
  int textWidth = 0;
  for (const std::string& line : lines) textWidth = std::max(textWidth, LabelWidth(line));
  int buttonsWidth = 0;
  // Each button takes its label plus 4 cells, then a gap of 2; the gap after the last is taken off
  // below. Labels 2 and 6 wide give 8 + 12 - 2 = 18.
  for (const ButtonSpec& b : buttons) buttonsWidth += LabelWidth(b.text) + 4 + 2;
  buttonsWidth -= 2;
  const std::string title = caption ? caption : "Error";
  int width = std::max({textLeft + textWidth + 3, buttonsWidth + 6, LabelWidth(title) + 6, 24});
  width = std::min(width, s.screen.cols);
  const int lineCount = static_cast<int>(lines.size());
  // One text line gives height 6: text on row 2, buttons on row 4. The cap of rows - 1 goes with
  // top being at least 1, which leaves screen row 0 uncovered.
  const int height = std::min(lineCount + 5, std::max(s.screen.rows - 1, 3));
  const int left = std::max((s.screen.cols - width) / 2, 0);
  const int top = std::max((s.screen.rows - height) / 2, 1);
  int ownerLeft = 0, ownerTop = 0;
  if (Window* o = Find(owner)) {
    const RECT c = ClientRectOnScreen(*o);
    ownerLeft = c.left;
    ownerTop = c.top;
  }
  // Cells are given to the dialog layout as exact multiples of dialog units.
  auto du_x = [](int cells) { return static_cast<std::int16_t>(cells * 4); };
  auto du_y = [](int cells) { return static_cast<std::int16_t>(cells * 8); };
  std::vector<DialogItemTemplate> items;
  if (icon) items.push_back({"STATIC", icon, -1, WS_CHILD | WS_VISIBLE | SS_LEFT, du_x(3), du_y(2), du_x(1), du_y(1)});
  for (int i = 0; i < lineCount; ++i)
    items.push_back({"STATIC", lines[static_cast<std::size_t>(i)].c_str(), -1, WS_CHILD | WS_VISIBLE | SS_LEFT,
                     du_x(textLeft), du_y(2 + i), du_x(width - textLeft - 1), du_y(1)});
  // With width 24 and buttonsWidth 18 the row starts at 3: a 6-cell button at 3, a 10-cell one at
  // 11, ending 3 cells short of the edge.
  int x = (width - buttonsWidth) / 2;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const int w = LabelWidth(buttons[i].text) + 4;
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    items.push_back({"BUTTON", buttons[i].text, buttons[i].id, style, du_x(x), du_y(lineCount + 3), du_x(w), du_y(1)});
    x += w + 2;
  }
  DialogTemplate t{};
  t.name = "#MessageBox";
  t.style = WS_POPUP | WS_CAPTION;
  // The template position is relative to the owner's client area, so its screen origin is
  // subtracted.
  t.x = du_x(left - ownerLeft);
  t.y = du_y(top - ownerTop);
  t.cx = du_x(width);
  t.cy = du_y(height);
  t.caption = title.c_str();
  t.items = items;

  const HWND ownerTop_ = TopLevelOf(owner);
  Window* o = Find(ownerTop_);
  // An owner already disabled, say by an outer dialog, is left alone, so this call never enables a
  // window it did not disable.
  const bool disableOwner = o && !(o->style & WS_DISABLED);
  if (disableOwner) EnableWindow(ownerTop_, FALSE);
  const HWND dialog = CreateDialogFrom(t, owner, MessageBoxProc, true, 0);
  if (dialog == 0) {
    if (disableOwner) EnableWindow(ownerTop_, TRUE);
    return 0;
  }
  if (Window* d = Find(dialog)) d->modal = disableOwner;
  return RunModal(dialog);
}

}  // namespace platform
