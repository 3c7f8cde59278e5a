#include "xfer/block_format.h"

#include <algorithm>

namespace kestrel {

Block PadBlock(std::span<const std::uint8_t> bytes) {
  Block block;
  block.fill(SUB);
  std::copy_n(bytes.begin(), std::min(bytes.size(), BLOCK_SIZE), block.begin());
  return block;
}

std::vector<Block> SplitIntoBlocks(std::span<const std::uint8_t> file) {
  std::vector<Block> blocks;
  for (std::size_t offset = 0; offset < file.size(); offset += BLOCK_SIZE) {
    blocks.push_back(PadBlock(file.subspan(offset)));
  }
  return blocks;
}

}  // namespace kestrel
