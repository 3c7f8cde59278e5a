// The XMODEM family's receiver (Download ▸ Xmodem). It offers WXmodem, then
// XMODEM with CRC, then XMODEM with checksum, takes whichever the sender
// answers, and writes each accepted block at once into a file of its own beside
// the chosen one (xfer/received_file.h). Only a receive that the sender ends
// with EOT puts that file in the chosen one's place; any other end deletes it
// and leaves the chosen file as it was.
#pragma once

#include "platform/types.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// Download ▸ Xmodem: asks for the name to receive into (and before replacing an
// existing file), then receives on the program's line between BeginTransfer
// and EndTransfer.
void DownloadXmodem(platform::HINSTANCE instance, platform::HWND mainWindow);

// Receives from line into the file at path, which it replaces. True when the
// sender ended with EOT and the file has taken the name; false when the
// receive failed, what it received was deleted and path was not touched. A
// receive that gives up (the error limit, 60 s without a new block, a write
// error) or that the user stops tells the sender with the cancel sequence.
// The outcome shows in the status window's Last Message field; a write
// error, with its cause, is written into the terminal.
bool ReceiveXmodem(TransferLine& line, const char* path);

}  // namespace kestrel
