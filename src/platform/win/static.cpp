// Static texts: a one-line label, left-aligned, centred or right-aligned.
#include "platform/win/internal.h"

namespace platform::win {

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
        const int textWidth = std::min(LabelWidth(w->text), width);
        int x = 0;
        const DWORD align = w->style & 0x3;
        if (align == SS_CENTER) x = (width - textWidth) / 2;
        if (align == SS_RIGHT) x = width - textWidth;
        const std::uint8_t attr = EffectivelyEnabled(hwnd) ? kAttrNone : kAttrDim;
        PutClientLabel(*w, x, 0, w->text, attr, width - x);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace platform::win
