// The YMODEM receiver: Download > Ymodem takes a batch of files into the
// current directory under the names their block 0 gives (never replacing a
// file that is there), each cut to the length block 0 announces so that the
// padding of its last block is not kept, each into a temporary file renamed
// only after the sender's EOT. It asks with 'C' (CRC-16) and takes 128-byte
// (SOH) and 1024-byte (STX) blocks; the empty block 0 ends the batch.
#pragma once

#include "platform/types.h"
#include "xfer/batch_files.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// Receives one batch on line. True when the batch ended with the empty block
// 0 and every file of it was kept; false after a failure or a cancel (the
// file being received is deleted). The outcome shows in the status window's
// Last Message and, for file errors and renamed files, in the terminal.
// files, when given, is told where each file begins and how it ended.
bool ReceiveYmodem(TransferLine& line, BatchFiles* files = nullptr);

// The menu command: BeginTransfer, a batch on the program's line, EndTransfer.
void DownloadYmodem(platform::HINSTANCE instance, platform::HWND owner);

}  // namespace kestrel
