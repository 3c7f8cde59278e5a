// The 128-byte block that every transfer moves, its two checks (the 8-bit
// checksum and CRC-16/XMODEM), the control characters of the XMODEM family and
// WXmodem's byte transparency. Pure code: no port, no clock, no files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// ---- Control characters -------------------------------------------------------
inline constexpr std::uint8_t SOH = 0x01;           // first byte of every block
inline constexpr std::uint8_t EOT = 0x04;           // sender: no more blocks
inline constexpr std::uint8_t ACK = 0x06;           // receiver: block or EOT accepted
inline constexpr std::uint8_t DLE = 0x10;           // WXmodem: escape lead-in
inline constexpr std::uint8_t XON = 0x11;           // WXmodem: go on
inline constexpr std::uint8_t XOFF = 0x13;          // WXmodem: pause
inline constexpr std::uint8_t NAK = 0x15;           // block rejected; as a start, asks for checksums
inline constexpr std::uint8_t SYN = 0x16;           // WXmodem: lead-in of every block
inline constexpr std::uint8_t CAN = 0x18;           // two in a row end a transfer
inline constexpr std::uint8_t SUB = 0x1A;           // fills the last block past the end of the file
inline constexpr std::uint8_t CRC_START = 'C';      // receiver asks for CRC blocks
inline constexpr std::uint8_t WXMODEM_START = 'W';  // receiver asks for WXmodem

// ---- The block ----------------------------------------------------------------
inline constexpr std::size_t BLOCK_SIZE = 128;
// SOH, number, complement, data, check.
inline constexpr std::size_t CHECKSUM_BLOCK_LENGTH = 3 + BLOCK_SIZE + 1;
inline constexpr std::size_t CRC_BLOCK_LENGTH = 3 + BLOCK_SIZE + 2;
static_assert(CHECKSUM_BLOCK_LENGTH == 132 && CRC_BLOCK_LENGTH == 133);

using Block = std::array<std::uint8_t, BLOCK_SIZE>;

enum class BlockCheck { Checksum, Crc };

// Only the low 8 bits of the 16-bit block counter go on the wire: after 255
// comes 0, then 1 again.
constexpr std::uint8_t BlockNumberOnWire(std::uint16_t counter) { return static_cast<std::uint8_t>(counter & 0xFF); }
constexpr std::uint8_t BlockNumberComplement(std::uint8_t number) { return static_cast<std::uint8_t>(number ^ 0xFF); }

// ---- Checks -------------------------------------------------------------------
inline constexpr std::uint16_t CRC16_POLYNOMIAL = 0x1021;  // x^16 + x^12 + x^5 + 1

// Entry i: i in the high byte of a zero register, shifted left eight times,
// XORed with the polynomial whenever a 1 is shifted out.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reg = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 0x8000) != 0 ? (reg << 1) ^ CRC16_POLYNOMIAL : reg << 1;
    }
    table[i] = static_cast<std::uint16_t>(reg & 0xFFFF);
  }
  return table;
}

inline constexpr std::array<std::uint16_t, 256> Crc16Table = MakeCrc16Table();
static_assert(Crc16Table[0] == 0x0000 && Crc16Table[1] == 0x1021 && Crc16Table[2] == 0x2042 &&
              Crc16Table[3] == 0x3063 && Crc16Table[4] == 0x4084 && Crc16Table[5] == 0x50A5 &&
              Crc16Table[6] == 0x60C6 && Crc16Table[7] == 0x70E7 && Crc16Table[255] == 0x1EF0);

// One byte into the CRC register (start from 0, no reflection, no final XOR).
constexpr std::uint16_t UpdateCrc16(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>(Crc16Table[((crc >> 8) ^ byte) & 0xFF] ^ ((crc << 8) & 0xFFFF));
}

constexpr std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : bytes) crc = UpdateCrc16(crc, byte);
  return crc;
}

// The 8-bit arithmetic sum; carries out of bit 7 are dropped.
constexpr std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

namespace detail {
inline constexpr std::array<std::uint8_t, 9> CRC_CHECK_INPUT = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}
static_assert(Crc16(detail::CRC_CHECK_INPUT) == 0x31C3, "CRC-16/XMODEM check value");

// ---- WXmodem transparency -----------------------------------------------------
// Inside a WXmodem block (after its SYN and SOH) these four bytes go as DLE and
// the byte XOR 0x40, so that a bare SYN, XON or XOFF never occurs in a block:
// flow control stays unambiguous and a bare SYN SOH always starts a block.
inline constexpr std::uint8_t ESCAPE_XOR = 0x40;

constexpr bool IsEscapedInBlock(std::uint8_t byte) { return byte == DLE || byte == XON || byte == XOFF || byte == SYN; }

// The byte that a DLE and `next` stand for. Any `next` is accepted, so an
// escape of a byte that needed none still decodes.
constexpr std::uint8_t DecodeEscaped(std::uint8_t next) { return static_cast<std::uint8_t>(next ^ ESCAPE_XOR); }

// Writes `byte` as it goes on the wire inside a WXmodem block into `wire`;
// returns the count written, 1 or 2.
constexpr std::size_t EncodeTransparent(std::uint8_t byte, std::array<std::uint8_t, 2>& wire) {
  if (!IsEscapedInBlock(byte)) {
    wire[0] = byte;
    return 1;
  }
  wire[0] = DLE;
  wire[1] = static_cast<std::uint8_t>(byte ^ ESCAPE_XOR);
  return 2;
}

// ---- Padding ------------------------------------------------------------------
// Data blocks for a file of `length` bytes: an empty file has none.
constexpr std::uint32_t BlockCount(std::uint32_t length) {
  return length / BLOCK_SIZE + (length % BLOCK_SIZE != 0 ? 1 : 0);
}

// A block holding the first (up to) 128 of `bytes`, filled up with SUB.
Block PadBlock(std::span<const std::uint8_t> bytes);

// A whole file cut into its data blocks, the last one padded.
std::vector<Block> SplitIntoBlocks(std::span<const std::uint8_t> file);

}  // namespace kestrel
