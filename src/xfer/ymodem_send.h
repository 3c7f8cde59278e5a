// The YMODEM sender: Upload > Ymodem sends a batch of files, each as block 0
// (name, length, date) and then its data in 1024-byte blocks (128-byte ones
// for a tail that fits them), every block waiting for its ACK; the empty block
// 0 ends the batch. The receiver's start character chooses the check: 'C' for
// CRC-16, NAK for the checksum, 'G' for YMODEM-g, which streams every block
// without waiting and so suits only an error-free line.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "xfer/batch_files.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// Sends the files at paths in one batch on line. True when the receiver
// acknowledged every file and the end of the batch; false when a file could
// not be read (the batch goes on) or the batch failed or was cancelled. The
// outcome shows in the status window's Last Message. files, when given, is
// told where each file begins and how it ended.
bool SendYmodem(TransferLine& line, const std::vector<std::string>& paths, BatchFiles* files = nullptr);

// The menu command: FILEMOPEN, then the batch on the program's line.
void UploadYmodem(platform::HINSTANCE instance, platform::HWND owner);

}  // namespace kestrel
