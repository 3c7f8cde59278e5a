// Settings > Terminal...: the terminal's mode (Dumb or ANSI) and the character
// set the ANSI terminal reads the host's text in. A modal dialog run by the
// main window, working on a copy committed on OK; the main window then shows
// the terminal in the mode chosen.
#pragma once

#include "platform/types.h"

namespace kestrel {

// The dialog's result: 1 when OK changed the settings, else 0.
platform::BOOL SETTERMDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam);

}  // namespace kestrel
