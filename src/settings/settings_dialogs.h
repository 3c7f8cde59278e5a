// The settings dialogs of the Settings menu and the About box. Each is a modal
// dialog run by the main window with DialogBox; they change CommSettings in
// place (the Communications Parameters dialog through a copy committed on OK).
#pragma once

#include "platform/types.h"

namespace kestrel {

// Dialog ids of the Modem Setup fields and of the Macro Setup controls.
inline constexpr int kModemStringFirstId = 171;  // 171..179: the nine modem strings
inline constexpr int kRedialTimeoutId = 180;
inline constexpr int kRedialPauseId = 181;
inline constexpr int kPort1Button = 183;
inline constexpr int kPort2Button = 184;
inline constexpr int kMacroFirstId = 251;  // 251..259: F1..F9
inline constexpr int kMacroSaveButton = 250;

// What GetDlgItemText is allowed to store of a string field: 79 characters and
// the terminator, one less than the field could hold.
inline constexpr int kStringFieldReadLimit = 80;

platform::BOOL ABOUTDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam);
platform::BOOL SETPARMSDLGPROC(platform::HWND dialog, platform::UINT message,
                               platform::WPARAM wParam, platform::LPARAM lParam);
platform::BOOL SETMODEMDLGPROC(platform::HWND dialog, platform::UINT message,
                               platform::WPARAM wParam, platform::LPARAM lParam);
platform::BOOL SETMACRODLGPROC(platform::HWND dialog, platform::UINT message,
                               platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace kestrel
