// File > Capture...: every byte received from the line from then on, raw,
// appended to a file the user names, until File > Capture is chosen again. A
// file that cannot be written stops the capture with a note; the terminal and
// the line go on as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace kestrel {

bool CaptureOn();
// The file being captured to, as the dialog qualified it; empty while off.
const std::string& CaptureFileName();

// Opens path for appending (made when it does not exist). False, with a note
// that says why, when it cannot be.
bool StartCapture(const char* path);
// Closes the file; a close that fails is noted.
void StopCapture();

// Appends bytes received from the line (nothing while the capture is off).
void CaptureReceived(const std::uint8_t* bytes, std::size_t count);

// The menu command: stops a capture that is on, else asks for a file name with
// the file save dialog and starts one.
void CaptureCommand(platform::HINSTANCE instance, platform::HWND owner);

}  // namespace kestrel
