// The ZMODEM receiver: Download > Zmodem, and the download that a sender's
// ZRQINIT starts by itself in the terminal. It takes a batch of files into the
// current directory under the names the sender gives them (never replacing a
// file that is there), each into a temporary file renamed only once the
// sender's ZEOF has matched every byte received. It offers full streaming
// (CANFDX, CANOVIO, no buffer limit) with CRC-32 (CANFC32), takes CRC-16 from
// a sender that wants it, asks for a damaged or missing part again with ZRPOS
// and throws away what the sender had on the way meanwhile.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "xfer/batch_files.h"
#include "xfer/transfer_line.h"

namespace kestrel {

struct ZmodemReceiveOptions {
  // A file the sender offers for resuming (ZCRESUM) whose name names a
  // shorter file here is taken up where that file ends, once the sender's
  // CRC-32 of that part matches it; the file is then replaced. Off: every
  // file arrives whole under a name no file has.
  bool resume = false;
  // Asks the sender to escape every control character (ESCCTL), for a line
  // that eats some of them.
  bool escapeControls = false;
  // Told where each file begins and how it ended; may be null.
  BatchFiles* files = nullptr;
};

// Receives one ZMODEM session on line. True when the sender ended it (ZFIN)
// and every file it offered was received and kept; false when the session
// failed or was cancelled (the file being received is deleted), or when a
// file could not be kept. The outcome shows in the status window's Last
// Message and, for file errors and renamed files, in the terminal.
bool ReceiveZmodem(TransferLine& line, const ZmodemReceiveOptions& options = {});

// The menu command: BeginTransfer, a session on the program's line,
// EndTransfer. Auto-start calls it too, right after the sender's ZRQINIT.
void DownloadZmodem(platform::HINSTANCE instance, platform::HWND owner);

}  // namespace kestrel
