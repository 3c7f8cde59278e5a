// The SEAlink sender: Upload > Sealink sends a batch of files, each as a header
// block (block 0: name, length, date) followed by its data blocks, with up to
// six blocks on the line ahead of the receiver's numbered replies. A NAK sends
// the sender back to exactly the block it names; an EOT where the next header
// would come ends the batch. Until a reply with a valid block number has been
// seen, one block at a time goes out and single ACK and NAK bytes are counted,
// so that a receiver with plain XMODEM replies is served too.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "xfer/sealink_header.h"
#include "xfer/transfer_line.h"

namespace kestrel {

// The menu command: picks the files (FILEMOPEN), sends each of them on the
// program's line, then ends the batch. An empty pick list or Cancel sends
// nothing and opens no status window. Every block of the chosen-files chain is
// freed.
void UploadSealink(platform::HINSTANCE instance, platform::HWND owner);

// Sends one file on line, or with no path (null or empty) ends the batch. The
// outcome is shown in the status window ("End Of File", "Lost Carrier", "Fatal
// Timeout", "To Many Errors", "No Progress in 60 s", "Cancelled") and, for a
// file that cannot be read, in the terminal. True when the receiver confirmed
// the file's end (or the batch's), "End Of File". A failed file does not stop
// the caller's batch, except one that the receiver cancelled, or after which
// it has been told to stop with the cancel sequence (the user's cancel, or
// our side giving up once the receiver had started): then *stopsBatch, when
// given, is set, and the caller offers no further file and no end of the
// batch.
bool SendSealinkFile(TransferLine& line, const char* path, bool* stopsBatch = nullptr);

// The length of an open file in bytes; its position is left where it was.
// 0 when the file cannot be sought.
std::uint32_t FileLength(platform::HFILE file);

// The header block's data for the open file at path: its length, its MS-DOS
// date and time (left 0 when they cannot be had), its DOS-style name and the
// program's name.
void BuildSealinkHeader(const char* path, platform::HFILE file, std::uint8_t (&out)[kSealinkHeaderSize]);

}  // namespace kestrel
