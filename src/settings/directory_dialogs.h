// The Phone Number Directory dialog and its entry editor. Dial hands the chosen
// entry to the main window through CurrentEntry and the dial request.
#pragma once

#include "platform/types.h"

namespace kestrel {

// The entry editor's procedure instance, made with the others when the main
// window is created; the directory runs the editor with it.
extern platform::DLGPROC EntryEditorInstance;

platform::BOOL DIALDIRDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam);
platform::BOOL SETDIALCOMPARMSDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                                      platform::LPARAM lParam);

}  // namespace kestrel
