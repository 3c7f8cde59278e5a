#include "support/block_framing.h"

#include <algorithm>
#include <array>

namespace kestrel::testing {

void AppendTransparent(std::vector<std::uint8_t>& wire, std::uint8_t byte) {
  std::array<std::uint8_t, 2> encoded{};
  const std::size_t count = EncodeTransparent(byte, encoded);
  wire.insert(wire.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<std::uint8_t> FrameBlock(std::uint16_t counter, std::span<const std::uint8_t, BLOCK_SIZE> data,
                                     BlockCheck check, bool wxmodem) {
  const std::uint8_t number = BlockNumberOnWire(counter);
  std::vector<std::uint8_t> body;
  body.reserve(CRC_BLOCK_LENGTH - 1);
  body.push_back(number);
  body.push_back(BlockNumberComplement(number));
  body.insert(body.end(), data.begin(), data.end());
  if (check == BlockCheck::Crc) {
    const std::uint16_t crc = Crc16(data);
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  } else {
    body.push_back(Checksum(data));
  }

  std::vector<std::uint8_t> wire;
  if (!wxmodem) {
    wire.reserve(body.size() + 1);
    wire.push_back(SOH);
    wire.insert(wire.end(), body.begin(), body.end());
    return wire;
  }
  wire.reserve(2 * body.size() + 2);
  wire.push_back(SYN);
  wire.push_back(SOH);
  for (const std::uint8_t byte : body) AppendTransparent(wire, byte);
  return wire;
}

std::optional<ParsedBlock> ParseBlock(std::span<const std::uint8_t> wire, BlockCheck check, bool wxmodem) {
  std::size_t at = 0;
  if (wxmodem) {
    if (wire.size() < 2 || wire[0] != SYN) return std::nullopt;
    at = 1;
  }
  if (at >= wire.size() || wire[at] != SOH) return std::nullopt;
  ++at;

  const std::size_t bodyLength = (check == BlockCheck::Crc ? CRC_BLOCK_LENGTH : CHECKSUM_BLOCK_LENGTH) - 1;
  std::vector<std::uint8_t> body;
  body.reserve(bodyLength);
  while (body.size() < bodyLength) {
    if (at >= wire.size()) return std::nullopt;
    std::uint8_t byte = wire[at++];
    if (wxmodem) {
      if (byte == SYN) return std::nullopt;
      if (byte == DLE) {
        if (at >= wire.size()) return std::nullopt;
        byte = DecodeEscaped(wire[at++]);
      }
    }
    body.push_back(byte);
  }

  ParsedBlock parsed;
  parsed.number = body[0];
  parsed.complementMatches = body[1] == BlockNumberComplement(body[0]);
  std::copy_n(body.begin() + 2, BLOCK_SIZE, parsed.data.begin());
  if (check == BlockCheck::Crc) {
    // Running the register on over the received CRC, high byte first, ends at
    // 0 exactly when the CRC agrees.
    std::uint16_t crc = Crc16(parsed.data);
    crc = UpdateCrc16(crc, body[2 + BLOCK_SIZE]);
    crc = UpdateCrc16(crc, body[3 + BLOCK_SIZE]);
    parsed.checkMatches = crc == 0;
  } else {
    parsed.checkMatches = Checksum(parsed.data) == body[2 + BLOCK_SIZE];
  }
  parsed.wireLength = at;
  return parsed;
}

}  // namespace kestrel::testing
