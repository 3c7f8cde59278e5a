// The XMODEM family's receiver (Download ▸ Xmodem). It offers WXmodem, then
// XMODEM with CRC, then XMODEM with checksum, takes whichever the sender
// answers, and writes each accepted block to the file at once. A receive that
// does not end with the sender's EOT deletes the file it created.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "xfer/block_format.h"

namespace kestrel {

// The state of one receive; set up anew by every ReceiveXmodem.
struct XmodemReceiveState {
  bool wxmodem;               // blocks start with SYN SOH, bytes are decoded, replies carry a sequence byte
  bool crc;                   // CRC-16 block check; else the 8-bit sum
  std::uint16_t blockLength;  // bytes after the block number pair: 130 with CRC, 129 with the sum
  std::uint8_t lastGood;      // number of the last accepted block as it came on the wire
  std::uint32_t accepted;     // count of accepted blocks
  std::int16_t errors;        // consecutive errors; the receive fails at 10
  std::int16_t skip;          // WXmodem: wrongly numbered blocks still to drop without a NAK
  bool eotDone;               // the second EOT has been answered with ACK
  std::int16_t current;       // the byte the loop is looking at, or -1
  std::int16_t previous;      // the byte looked at before current, or -1
  platform::HFILE file;       // the file being written, or HFILE_ERROR when it could not be created
  std::uint8_t buffer[BLOCK_SIZE];  // the data of the block being read
  std::uint16_t check;        // the CRC register or the 8-bit running sum
};

extern XmodemReceiveState XmodemReceive;

// Download ▸ Xmodem: asks for the name to receive into (and before replacing an
// existing file), then receives between BeginTransfer and EndTransfer.
void DownloadXmodem(platform::HINSTANCE instance, platform::HWND mainWindow);

// Receives into the file at path. Returns 1 when the sender ended with EOT and
// the file is kept, 0 when the receive failed and the file was deleted.
std::int16_t ReceiveXmodem(const char* path);

// One byte of a block: 0 to 255, -1 when none came within ms, and in WXmodem -2
// for a bare SYN (a block broken off). In WXmodem a DLE makes it read one more
// byte, with the full time limit again, and give that byte XOR 0x40.
std::int16_t ReadByteDecoded(std::uint16_t ms);

}  // namespace kestrel
