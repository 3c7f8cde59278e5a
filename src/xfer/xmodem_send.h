// The XMODEM family's sender (Upload ▸ Xmodem). The receiver's start character
// chooses the protocol: NAK for checksum blocks, 'C' for CRC blocks, 'W' for
// WXmodem, which keeps up to four blocks unacknowledged, escapes the bytes it
// reserves and obeys XOFF and XON from the receiver.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "xfer/block_format.h"

namespace kestrel {

// The state of one send. Every field is set at the start of each send, before
// the file is opened; nothing of it matters between sends.
//
// Block counters are 32-bit so that files of any length the 32-bit file length
// allows go through; only their low 8 bits go on the wire and only their low 2
// bits come back in WXmodem replies.
struct XmodemSendState {
  bool wxmodem;                // the receiver asked with 'W'
  bool crc;                    // CRC-16 block check ('C' or 'W'); else the 8-bit sum
  std::int32_t blocksInFile;   // ceiling(file length / 128)
  std::int32_t lastAcked;      // highest block known to have reached the receiver
  std::int32_t lastSent;       // highest block sent, or after a go-back the one before the next
  std::int32_t slack;          // how far lastSent may run ahead of lastAcked before a new block
  std::int32_t bufferedBlock;  // the block whose data is in buffer; 0 for none
  std::int16_t lastReply;      // the reply byte the next one completes or repeats, or -1
  bool paused;                 // XOFF seen and no XON yet
  bool cancelled;              // the send must stop with the cancel sequence
  std::int16_t errors;         // 0 after every ACK; raised by NAKs and time-outs
  platform::HFILE file;        // the file being sent, or HFILE_ERROR
  std::uint8_t buffer[BLOCK_SIZE];  // the data of bufferedBlock
  std::uint16_t check;         // the CRC register or the 8-bit running sum
};

extern XmodemSendState XmodemSend;

// Upload ▸ Xmodem: asks for the file, then sends it between BeginTransfer and
// EndTransfer.
void UploadXmodem(platform::HINSTANCE instance, platform::HWND mainWindow);

// Sends the file at path. The outcome shows in the status window's Last
// Message field and on the line; file errors are written into the terminal.
void SendXmodem(const char* path);

// Reads and acts on every reply byte the receiver has sent until ms have passed
// and nothing more waits; with 0 it takes what waits and returns once the
// receive queue is empty. While it waits it watches the carrier: a loss sets
// cancelled and clears paused.
void ReadReplies(std::uint16_t ms);

// Sends one byte of a block. In WXmodem it first handles waiting replies,
// waits out an XOFF (at most 10 s), and escapes the four reserved bytes.
void SendBlockByte(std::uint8_t b);

}  // namespace kestrel
