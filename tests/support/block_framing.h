// Blocks as they go on the line, for the scripted peers of the engine tests: a
// framer that plays a sender (right or, on purpose, wrong) and a parser that
// reads what our sender put on the line. The engines themselves frame and check
// byte by byte as the bytes go out or come in; these work on whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "xfer/block_format.h"

namespace kestrel::testing {

// Appends `byte` as it goes on the wire inside a WXmodem block.
void AppendTransparent(std::vector<std::uint8_t>& wire, std::uint8_t byte);

// Block `counter` (its low 8 bits go on the wire) as the sender puts it on the
// line: SOH, number, complement, data, then the checksum or the CRC high byte
// first. With `wxmodem`, SYN leads and every byte after the SOH is sent
// transparently; WXmodem proper always uses the CRC, but the checksum form is
// framed too when asked for, so that tests can play a peer that gets it wrong.
std::vector<std::uint8_t> FrameBlock(std::uint16_t counter, std::span<const std::uint8_t, BLOCK_SIZE> data,
                                     BlockCheck check, bool wxmodem);

struct ParsedBlock {
  std::uint8_t number = 0;
  bool complementMatches = false;  // the complement byte is 255 - number
  bool checkMatches = false;       // the checksum or CRC agrees with the data
  Block data{};
  std::size_t wireLength = 0;  // bytes of `wire` that the block took
};

// Reads one framed block from the front of `wire` (as FrameBlock writes it).
// Empty when `wire` does not start with the block's lead-in, ends before the
// block does, or (WXmodem) holds a bare SYN inside the block, which breaks it.
std::optional<ParsedBlock> ParseBlock(std::span<const std::uint8_t> wire, BlockCheck check, bool wxmodem);

}  // namespace kestrel::testing
