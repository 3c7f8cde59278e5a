// Shorthands for writing dialog templates: each makes one control with the
// styles its kind always has (child, visible); the caller adds group and tab
// stop bits where the template wants them.
#pragma once

#include "platform/win/api.h"
#include "platform/win/resources.h"

namespace kestrel::res {

using platform::DialogItemTemplate;
using platform::DWORD;

// Or'd into every control built here, so callers need not pass these two bits themselves.
inline constexpr DWORD kChild = platform::WS_CHILD | platform::WS_VISIBLE;
inline constexpr DWORD kGroup = platform::WS_GROUP;
inline constexpr DWORD kTab = platform::WS_TABSTOP;

constexpr DialogItemTemplate Static(std::int16_t id, const char* text, DWORD align, DWORD extra, std::int16_t x,
                                    std::int16_t y, std::int16_t cx, std::int16_t cy) {
  // The fields are filled by position: class, text, id, style, then the rectangle. The four
  // rectangle numbers share one type, so the compiler would not notice two of them swapped.
  return {"STATIC", text, id, kChild | align | extra, x, y, cx, cy};
}

constexpr DialogItemTemplate Edit(std::int16_t id, DWORD extra, std::int16_t x, std::int16_t y, std::int16_t cx,
                                  std::int16_t cy) {
  // No border is added here; a caller that wants one passes WS_BORDER in extra.
  return {"EDIT", "", id, kChild | platform::ES_LEFT | extra, x, y, cx, cy};
}

constexpr DialogItemTemplate Button(std::int16_t id, const char* text, DWORD kind, DWORD extra, std::int16_t x,
                                    std::int16_t y, std::int16_t cx, std::int16_t cy) {
  return {"BUTTON", text, id, kChild | kind | extra, x, y, cx, cy};
}

constexpr DialogItemTemplate GroupBox(std::int16_t id, const char* text, std::int16_t x, std::int16_t y,
                                      std::int16_t cx, std::int16_t cy) {
  // The frame carries a group bit of its own, which ends the group before it. The first radio
  // button after it needs kGroup again, or the frame would be part of that button's group.
  return Button(id, text, platform::BS_GROUPBOX, kGroup, x, y, cx, cy);
}

constexpr DialogItemTemplate Radio(std::int16_t id, const char* text, DWORD extra, std::int16_t x, std::int16_t y,
                                   std::int16_t cx, std::int16_t cy) {
  // Not the auto kind: by Win32 rules a click only notifies the dialog, whose code must move the
  // mark.
  return Button(id, text, platform::BS_RADIOBUTTON, extra, x, y, cx, cy);
}

constexpr DialogItemTemplate ListBox(std::int16_t id, DWORD extra, std::int16_t x, std::int16_t y, std::int16_t cx,
                                     std::int16_t cy) {
  return {"LISTBOX", "", id, kChild | platform::WS_BORDER | platform::WS_VSCROLL | extra, x, y, cx, cy};
}

}  // namespace kestrel::res
