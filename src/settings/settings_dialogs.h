// The settings dialogs of the Settings menu and the About box. Each is a modal
// dialog run by the main window with DialogBox; they change CommSettings in
// place (the Communications Parameters dialog through a copy committed on OK).
#pragma once

#include "platform/types.h"

namespace kestrel {

// What GetDlgItemText is allowed to store of a string field: 79 characters and
// the terminator, one less than the field could hold.
inline constexpr int kStringFieldReadLimit = 80;

platform::BOOL ABOUTDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam);
platform::BOOL SETPARMSDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
platform::BOOL SETMODEMDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
platform::BOOL SETMACRODLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);

}  // namespace kestrel
