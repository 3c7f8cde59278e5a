// The SEAlink receiver: Download > Sealink takes a batch of files, each
// announced by a header block that carries its name, length and date. Every
// block is answered with a three-byte reply (ACK, 'C' or NAK; the block number;
// its complement), so that the sender can keep several blocks on the line and
// go back to exactly the one that failed. Each file is written into a
// temporary file "MR" + six characters, created exclusively in the current
// directory, and takes a name only once the sender's end of file has been
// confirmed; a file that fails is deleted. The name is the announced one by
// the rule of xfer/received_name.h: it never replaces a file (a taken name, or
// one of the program's own, gives a numbered one), and the terminal says so
// when the file is kept under another name.
#pragma once

#include "platform/types.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// The menu command: BeginTransfer, files from the program's line until the
// batch is over, EndTransfer.
void DownloadSealink(platform::HINSTANCE instance, platform::HWND owner);

// Receives one file from line. True when a file was received, closed and given
// a name (or kept under its temporary name, which the terminal then tells);
// false when the batch is over: its end (an EOT where a header is expected) or
// a failure ("To Many Errors", "No Progress in 60 s", "Lost Carrier", "Cancel
// Received", "Cancelled", a write error), after which the temporary file has
// been deleted. A receive that gives up, or that the user stops, tells the
// sender with the cancel sequence.
bool ReceiveSealinkFile(TransferLine& line);

}  // namespace kestrel
