#include "xfer/ymodem_block.h"

namespace kestrel {

std::vector<std::uint8_t> Block0Data(const BatchFileInfo& info) {
  std::vector<std::uint8_t> data = EncodeBatchFileInfo(info);
  // A description too long even for 1024 bytes keeps its name and as much of
  // the rest as fits, ending in a NUL.
  const std::size_t size = data.size() <= BLOCK_SIZE ? BLOCK_SIZE : BLOCK_1K;
  if (data.size() > size) {
    data.resize(size);
    data.back() = 0;
  }
  data.resize(size, 0);
  return data;
}

std::vector<std::uint8_t> EndOfBatchBlock0() { return std::vector<std::uint8_t>(BLOCK_SIZE, 0); }

std::vector<std::uint8_t> FrameYmodemBlock(std::uint8_t number, std::span<const std::uint8_t> data, BlockCheck check) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 5);
  out.push_back(data.size() == BLOCK_1K ? STX : SOH);
  out.push_back(number);
  out.push_back(BlockNumberComplement(number));
  out.insert(out.end(), data.begin(), data.end());
  if (check == BlockCheck::Crc) {
    const std::uint16_t crc = Crc16(data);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  } else {
    out.push_back(Checksum(data));
  }
  return out;
}

}  // namespace kestrel
