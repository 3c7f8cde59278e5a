// The menu commands of the main window, by command id.
#pragma once

#include "platform/types.h"

namespace kestrel {

// Makes the dialog-procedure instances once, at window creation.
void MakeDialogInstances(platform::HINSTANCE instance);

// Runs menu command id; false for ids that are not menu commands (8 and those
// outside 1 to 16 and 20 to 24: 14 to 16 are Capture, Terminal and Send
// Break, 20 to 24 the ZMODEM and YMODEM items), which go on to the default
// handling.
bool RunMenuCommand(platform::WPARAM id);

}  // namespace kestrel
