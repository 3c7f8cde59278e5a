// The XMODEM family's sender (Upload ▸ Xmodem). The receiver's start character
// chooses the protocol: NAK for checksum blocks, 'C' for CRC blocks, 'W' for
// WXmodem, which keeps up to four blocks unacknowledged, escapes the bytes it
// reserves and obeys XOFF and XON from the receiver.
#pragma once

#include "platform/types.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// Upload ▸ Xmodem: asks for the file, then sends it on the program's line
// between BeginTransfer and EndTransfer.
void UploadXmodem(platform::HINSTANCE instance, platform::HWND mainWindow);

// Sends the file at path on line. The outcome shows in the status window's
// Last Message field and on the line; file errors are written into the
// terminal. True when the receiver acknowledged every block and the EOT and
// the carrier held to the end; false after any failure ("Not Able to
// Initiate", "Cancelled", "Max Errors Exceeded", "No Progress in 60 s", "No
// ACK at EOT", "Lost Carrier...", a file that cannot be read). A send that
// gives up once the receiver has started, or that the user stops, tells the
// receiver with the cancel sequence.
bool SendXmodem(TransferLine& line, const char* path);

}  // namespace kestrel
