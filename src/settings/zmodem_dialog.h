// Settings > Zmodem...: whether a sender's start in the terminal begins a
// download by itself, and whether partial files are resumed. The choices are
// changed only on OK.
#pragma once

#include "platform/types.h"

namespace kestrel {

// Ends with 1 when OK changed the choices, 0 otherwise.
platform::BOOL SETZMODEMDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                                platform::LPARAM lParam);

}  // namespace kestrel
