// The ZMODEM sender: Upload > Zmodem sends a batch of files. It types "rz\r"
// (which starts a receiver on a far shell) and ZRQINIT, takes the receiver's
// ZRINIT for what it can do, and then streams each file in subpackets of
// 1 KiB without waiting for replies, unless the receiver asks for a buffer
// limit or cannot write while it receives (it keeps only about a tenth of a
// second of the line ahead of it, so that a request to go back is not
// followed by seconds of the stream it refused); it answers a ZRPOS by going
// back to the position it names, a ZSKIP by going on to the next file, a ZCRC with the
// file's CRC-32 and a ZCHALLENGE with its echo. CRC-32 when the receiver takes
// it, CRC-16 otherwise.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "xfer/batch_files.h"
#include "xfer/transfer_line.h"

namespace kestrel {

struct ZmodemSendOptions {
  // Offer each file for resuming (ZCRESUM): a receiver that has part of it
  // asks only for the rest.
  bool resume = false;
  // Escape every control character, and ask the receiver to (ZSINIT), for a
  // line that eats some of them.
  bool escapeControls = false;
  // Told where each file begins and how it ended; may be null.
  BatchFiles* files = nullptr;
};

// Sends the files at paths in one session on line. True when the receiver
// confirmed every file (its ZRINIT after our ZEOF); false when a file could
// not be read or was skipped by the receiver (the batch goes on), or the
// session failed or was cancelled. The outcome shows in the status window's
// Last Message and, per file, in the terminal when it was not sent.
bool SendZmodem(TransferLine& line, const std::vector<std::string>& paths, const ZmodemSendOptions& options = {});

// The menu command: FILEMOPEN, then the batch on the program's line between
// BeginTransfer and EndTransfer. An empty pick list or Cancel sends nothing.
void UploadZmodem(platform::HINSTANCE instance, platform::HWND owner);

// The paths of a FILEMOPEN chain, first to last; every block is freed.
std::vector<std::string> TakeFileChain(platform::HGLOBAL chain);

}  // namespace kestrel
