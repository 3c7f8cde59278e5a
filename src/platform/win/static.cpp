// Static texts: a one-line label, left-aligned, centred or right-aligned.
#include "platform/win/internal.h"

namespace platform::win {

// Paints a static control's text row by row on WM_PAINT, splitting it at newlines and placing each
// line by the style, and leaves other messages except WM_GETDLGCODE to DefWindowProc.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      if (Window* w = Find(hwnd)) {
        RECT client;
        GetClientRect(hwnd, &client);
        FillClient(*w, client, Cell{});
        const int width = client.right;
        const std::uint8_t attr = EffectivelyEnabled(hwnd) ? kAttrNone : kAttrDim;
        const DWORD align = w->style & 0x3;
        // One line per row; lines beyond the control's height are not shown.
        std::size_t start = 0;
        for (int row = 0; row < client.bottom; ++row) {
          const std::size_t nl = w->text.find('\n', start);
          const std::string line = w->text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
          // Capping the label at the control's width keeps x from going negative: in 40 columns a
          // 10-column line starts at 15 centred or 30 right-aligned, a 50-column one at 0.
          const int textWidth = std::min(LabelWidth(line), width);
          int x = 0;
          if (align == SS_CENTER) x = (width - textWidth) / 2;
          if (align == SS_RIGHT) x = width - textWidth;
          PutClientLabel(*w, x, row, line, attr, width - x);
          if (nl == std::string::npos) break;
          // Steps past the newline, so an empty line still takes up a row.
          start = nl + 1;
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_STATIC;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace platform::win
