// Single-line edit fields. Typed characters arrive as code page 437 bytes and
// are kept as UTF-8, so the window text is always UTF-8. A field without
// ES_AUTOHSCROLL never holds more characters than it has cells.
#include <algorithm>

#include "platform/core/cp437.h"
#include "platform/win/internal.h"

namespace platform::win {
namespace {

// The field's state between messages. EditProc changes text, caret and selection, then Place
// brings scroll and the window's caret into line, and Changed does that after copying the text out
// to the window. All positions count characters, not UTF-8 bytes. Each path that alters text also
// resets the selection, so the selection never points past the end.
struct EditData : ControlData {
  std::u32string text;
  int caret = 0;
  int scroll = 0;
  int selStart = 0;  // selection [selStart, selEnd); empty when equal
  int selEnd = 0;
  // In characters. EM_LIMITTEXT with 0 puts this same value back.
  int limit = 30000;
};

// Creates the state on first use, seeded from the window text. After that the text flows the other
// way: d.text is the working copy and Changed writes w.text from it. The cast is unchecked, so w
// must be an edit window.
EditData& DataOf(Window& w) {
  if (!w.data) {
    auto d = std::make_unique<EditData>();
    d->text = DecodeUtf8(w.text);
    w.data = std::move(d);
  }
  return static_cast<EditData&>(*w.data);
}

int Width(const Window& w) { return std::max(w.rect.right - w.rect.left, 1); }

// How many characters the field may hold.
int Capacity(Window& w) {
  EditData& d = DataOf(w);
  if (w.style & ES_AUTOHSCROLL) return d.limit;
  return std::min(d.limit, Width(w));
}

// Must follow each change of caret or text; callers may leave the caret out of range, since it is
// clamped here first. With 10 cells, scroll 0 and the caret at 10, scroll becomes 1 and the caret
// shows in column 9. Without ES_AUTOHSCROLL scroll stays 0, so the caret behind a full field sits
// on its last cell.
void Place(Window& w) {
  EditData& d = DataOf(w);
  const int width = Width(w);
  d.caret = std::clamp(d.caret, 0, static_cast<int>(d.text.size()));
  if (d.caret < d.scroll) d.scroll = d.caret;
  if (d.caret - d.scroll >= width) d.scroll = d.caret - width + 1;
  if (!(w.style & ES_AUTOHSCROLL)) d.scroll = 0;
  if (Sys().caret.owner == w.handle) SetCaretPos(static_cast<std::int16_t>(std::min(d.caret - d.scroll, width - 1)), 0);
  InvalidateClient(w, nullptr, true);
}

// The parent is told last, when the window text and caret already agree with the new contents, so
// its handler can read them back.
void Changed(HWND hwnd) {
  Window* w = Find(hwnd);
  if (w == nullptr) return;
  w->text = EncodeUtf8(DataOf(*w).text);
  Place(*w);
  NotifyParent(hwnd, EN_CHANGE);
}

// Returns false when nothing was selected, which tells the caller to delete a single character
// instead. The ends may be in either order: 5 and 2 erase the three characters from 2 on and leave
// the caret at 2.
bool DeleteSelection(EditData& d) {
  const int a = std::min(d.selStart, d.selEnd), b = std::max(d.selStart, d.selEnd);
  d.selStart = d.selEnd = 0;
  if (a == b) return false;
  d.text.erase(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
  d.caret = a;
  return true;
}

void Paint(Window& w) {
  EditData& d = DataOf(w);
  const int width = Width(w);
  const bool enabled = EffectivelyEnabled(w.handle);
  const bool focused = Sys().focus == w.handle;
  std::uint8_t base = (w.style & WS_BORDER) ? kAttrUnderline : kAttrNone;
  if (!enabled) base = static_cast<std::uint8_t>(base | kAttrDim);
  const int a = std::min(d.selStart, d.selEnd), b = std::max(d.selStart, d.selEnd);
  for (int x = 0; x < width; ++x) {
    const int i = d.scroll + x;
    const char32_t ch = i < static_cast<int>(d.text.size()) ? d.text[static_cast<std::size_t>(i)] : U' ';
    std::uint8_t attr = base;
    // The selection shows only with the focus, which is why WM_KILLFOCUS invalidates the field.
    if (focused && i >= a && i < b) attr = static_cast<std::uint8_t>(attr | kAttrReverse);
    PutClientCell(w, x, 0, Cell{ch, attr});
  }
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  EditData& d = DataOf(*w);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      Paint(*w);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      d.text = DecodeUtf8(text ? text : "");
      d.caret = 0;
      d.scroll = 0;
      d.selStart = d.selEnd = 0;
      Changed(hwnd);
      return TRUE;
    }
    case WM_SETFOCUS:
      // CreateCaret comes first because Place moves the caret only when this window owns it;
      // ShowCaret then lifts the hidden state a new caret starts in.
      CreateCaret(hwnd, 0, 1, 1);
      Place(*w);
      ShowCaret(hwnd);
      NotifyParent(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (Sys().caret.owner == hwnd) DestroyCaret();
      InvalidateClient(*w, nullptr, true);
      NotifyParent(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateClient(*w, nullptr, true); return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // SetFocus notifies parents, whose handlers may destroy this window. It is looked up again,
      // and d is not used after this point.
      if ((w = Find(hwnd)) == nullptr) return 0;
      DataOf(*w).caret = DataOf(*w).scroll + static_cast<std::int16_t>(LOWORD(lParam));
      DataOf(*w).selStart = DataOf(*w).selEnd = 0;
      Place(*w);
      return 0;
    case WM_KEYDOWN: {
      const int length = static_cast<int>(d.text.size());
      switch (wParam) {
        case VK_LEFT: d.caret = std::max(d.caret - 1, 0); break;
        case VK_RIGHT: d.caret = std::min(d.caret + 1, length); break;
        case VK_HOME: d.caret = 0; break;
        case VK_END: d.caret = length; break;
        case VK_DELETE:
          if (!DeleteSelection(d)) {
            // Nothing lies after the caret, so there is no change and no EN_CHANGE.
            if (d.caret >= length) return 0;
            d.text.erase(static_cast<std::size_t>(d.caret), 1);
          }
          Changed(hwnd);
          return 0;
        default: return 0;
      }
      d.selStart = d.selEnd = 0;
      Place(*w);
      return 0;
    }
    case WM_CHAR: {
      const auto byte = static_cast<std::uint8_t>(wParam & 0xFF);
      if (byte == 0x08) {
        if (!DeleteSelection(d)) {
          if (d.caret == 0) return 0;
          d.text.erase(static_cast<std::size_t>(d.caret - 1), 1);
          --d.caret;
        }
        Changed(hwnd);
        return 0;
      }
      if (byte < 0x20 || byte == 0x7F) return 0;
      const char32_t ch = byte < 0x80 ? static_cast<char32_t>(byte) : Cp437Glyph(byte);
      const int selected = std::abs(d.selEnd - d.selStart);
      // The selection counts as already gone, because the character replaces it. A full field of
      // 10 with 3 selected gives 10 - 3 + 1 = 8 and accepts; with none selected, 11 is refused.
      // The check precedes DeleteSelection so that a refused character leaves the selection alone.
      if (static_cast<int>(d.text.size()) - selected + 1 > Capacity(*w)) {
        MessageBeep(0);
        NotifyParent(hwnd, EN_MAXTEXT);
        return 0;
      }
      DeleteSelection(d);
      d.text.insert(static_cast<std::size_t>(d.caret), 1, ch);
      ++d.caret;
      Changed(hwnd);
      return 0;
    }
    case EM_LIMITTEXT: d.limit = wParam == 0 ? 30000 : static_cast<int>(wParam); return 0;
    case EM_SETSEL: {
      const int length = static_cast<int>(d.text.size());
      int start = static_cast<std::int16_t>(LOWORD(lParam));
      int end = static_cast<std::int16_t>(HIWORD(lParam));
      // An end of -1 means up to the end of the text: 0 and -1 on 8 characters select all 8 and
      // put the caret at 8.
      if (end < 0 || end > length) end = length;
      start = std::clamp(start, 0, length);
      d.selStart = start;
      d.selEnd = end;
      d.caret = end;
      Place(*w);
      return 0;
    }
    case EM_GETSEL:
      return MAKELONG(static_cast<WORD>(std::min(d.selStart, d.selEnd)),
                      static_cast<WORD>(std::max(d.selStart, d.selEnd)));
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace platform::win
