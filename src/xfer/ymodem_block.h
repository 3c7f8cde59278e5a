// YMODEM's blocks: XMODEM's frame (xfer/block_format.h) with 1024 data bytes
// after STX besides the 128 after SOH, CRC-16 (or the checksum for a receiver
// that asks with NAK), and block 0, which carries the file's description
// (xfer/batch_file_info.h) ahead of its data, or nothing at the end of the
// batch. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "xfer/batch_file_info.h"
#include "xfer/block_format.h"

namespace kestrel {

inline constexpr std::uint8_t STX = 0x02;  // first byte of a 1024-byte block
inline constexpr std::size_t BLOCK_1K = 1024;
inline constexpr std::uint8_t YMODEM_G_START = 'G';  // receiver: stream, no ACKs

// The data of block 0 for info: the description padded with NUL to 128
// bytes, or to 1024 when it does not fit in 128.
std::vector<std::uint8_t> Block0Data(const BatchFileInfo& info);
// The data of the block 0 that ends the batch: 128 NUL.
std::vector<std::uint8_t> EndOfBatchBlock0();

// A block as it goes on the line: SOH for 128 data bytes, STX for 1024, the
// number and its complement, the data, the CRC-16 (high byte first) or the
// checksum. data must be 128 or 1024 bytes.
std::vector<std::uint8_t> FrameYmodemBlock(std::uint8_t number, std::span<const std::uint8_t> data, BlockCheck check);

// True when block 0's data end the batch: an empty name.
inline bool EndsBatch(std::span<const std::uint8_t> block0) { return block0.empty() || block0[0] == 0; }

}  // namespace kestrel
