// The XMODEM family's receiver (Download ▸ Xmodem). It offers WXmodem, then
// XMODEM with CRC, then XMODEM with checksum, takes whichever the sender
// answers, and writes each accepted block to the file at once. A receive that
// does not end with the sender's EOT deletes the file it created.
#pragma once

#include "platform/types.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// Download ▸ Xmodem: asks for the name to receive into (and before replacing an
// existing file), then receives on the program's line between BeginTransfer
// and EndTransfer.
void DownloadXmodem(platform::HINSTANCE instance, platform::HWND mainWindow);

// Receives into the file at path from line. True when the sender ended with
// EOT and the file is kept; false when the receive failed and the file it
// created was deleted. The outcome shows in the status window's Last Message
// field; a write error is written into the terminal.
bool ReceiveXmodem(TransferLine& line, const char* path);

}  // namespace kestrel
