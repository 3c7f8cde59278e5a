#include "xfer/block_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/block_framing.h"

namespace {

using namespace kestrel;
using namespace kestrel::testing;
using Bytes = std::vector<std::uint8_t>;

// The register bit by bit, the slow way, to hold the table-driven form against.
std::uint16_t BitwiseCrc(const Bytes& bytes) {
  unsigned reg = 0;
  for (const std::uint8_t byte : bytes) {
    reg ^= static_cast<unsigned>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000) != 0 ? (reg << 1) ^ 0x1021 : reg << 1;
    reg &= 0xFFFF;
  }
  return static_cast<std::uint16_t>(reg);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Block Filled(std::uint8_t value) {
  Block block;
  block.fill(value);
  return block;
}

Block Ramp(unsigned start) {
  Block block;
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<std::uint8_t>(start + i * 37);
  return block;
}

TEST(Crc16, KnownValues) {
  struct Case {
    Bytes input;
    std::uint16_t crc;
  };
  const std::vector<Case> cases = {
      {Text("123456789"), 0x31C3}, {Text(""), 0x0000},         {Text("A"), 0x58E5},
      {Bytes(128, 0x00), 0x0000},  {Bytes(128, 0xFF), 0xEDA9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc16(c.input), c.crc) << c.input.size() << " bytes";
    EXPECT_EQ(BitwiseCrc(c.input), c.crc);
  }
  EXPECT_EQ(Crc16Table[128], 0x9188);
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_EQ(Crc16Table[i], BitwiseCrc({static_cast<std::uint8_t>(i)})) << "entry " << i;
  }
}

// Any 128 bytes followed by their own CRC, high byte first, run the register to
// 0; any one flipped bit anywhere in the 130 bytes does not.
TEST(Crc16, BlockFollowedByItsCrcLeavesZero) {
  for (const Block& data : {Filled(0x00), Filled(0xFF), Filled(SUB), Ramp(0), Ramp(0x16)}) {
    const std::uint16_t crc = Crc16(data);
    Bytes framed(data.begin(), data.end());
    framed.push_back(static_cast<std::uint8_t>(crc >> 8));
    framed.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    EXPECT_EQ(Crc16(framed), 0);
    for (std::size_t bit = 0; bit < framed.size() * 8; ++bit) {
      Bytes damaged = framed;
      damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      ASSERT_NE(Crc16(damaged), 0) << "bit " << bit;
    }
  }
}

TEST(Checksum, DropsCarries) {
  EXPECT_EQ(Checksum(Filled(0xFF)), 0x80);  // 128 * 255 = 0x7F80
  EXPECT_EQ(Checksum(Filled(0x02)), 0x00);
  EXPECT_EQ(Checksum(Text("123456789")), 0xDD);
}

TEST(BlockNumbers, LowEightBitsAndComplementOnTheWire) {
  struct Case {
    std::uint16_t counter;
    std::uint8_t number;
    std::uint8_t complement;
  };
  const std::vector<Case> cases = {{1, 0x01, 0xFE},   {255, 0xFF, 0x00}, {256, 0x00, 0xFF},
                                   {257, 0x01, 0xFE}, {0, 0x00, 0xFF},   {0x1234, 0x34, 0xCB}};
  const Block data = Ramp(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    for (const BlockCheck check : {BlockCheck::Checksum, BlockCheck::Crc}) {
      const Bytes wire = FrameBlock(c.counter, data, check, false);
      ASSERT_GE(wire.size(), 3u);
      EXPECT_EQ(wire[0], SOH);
      EXPECT_EQ(wire[1], c.number);
      EXPECT_EQ(wire[2], c.complement);
    }
  }
}

TEST(Padding, FileLengthsToBlocks) {
  struct Case {
    std::size_t length;
    std::size_t blocks;
    std::size_t fileBytesInLast;
  };
  const std::vector<Case> cases = {{0, 0, 0},   {1, 1, 1},     {127, 1, 127}, {128, 1, 128},
                                   {129, 2, 1}, {256, 2, 128}, {257, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes file(c.length);
    // No SUB in the file, so every SUB seen is padding.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>('a' + i % 26);
    EXPECT_EQ(BlockCount(static_cast<std::uint32_t>(c.length)), c.blocks);
    const std::vector<Block> blocks = SplitIntoBlocks(file);
    ASSERT_EQ(blocks.size(), c.blocks);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::size_t have = k + 1 < blocks.size() ? BLOCK_SIZE : c.fileBytesInLast;
      for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
        const std::uint8_t expected = i < have ? file[k * BLOCK_SIZE + i] : SUB;
        ASSERT_EQ(blocks[k][i], expected) << "block " << k << " byte " << i;
      }
    }
  }
  EXPECT_EQ(BlockCount(0xFFFFFFFFu), 0x2000000u);  // no overflow at the top
}

TEST(Transparency, ExactlyFourBytesAreEscaped) {
  for (unsigned value = 0; value < 256; ++value) {
    const auto byte = static_cast<std::uint8_t>(value);
    const bool escaped = byte == 0x10 || byte == 0x11 || byte == 0x13 || byte == 0x16;
    std::array<std::uint8_t, 2> wire{};
    const std::size_t count = EncodeTransparent(byte, wire);
    if (escaped) {
      ASSERT_EQ(count, 2u) << value;
      EXPECT_EQ(wire[0], DLE);
      EXPECT_EQ(DecodeEscaped(wire[1]), byte);
      EXPECT_NE(wire[1], DLE);
      EXPECT_FALSE(IsEscapedInBlock(wire[1]));
    } else {
      ASSERT_EQ(count, 1u) << value;
      EXPECT_EQ(wire[0], byte);
    }
  }
  struct Case {
    std::uint8_t byte;
    std::uint8_t second;
  };
  for (const Case& c : std::vector<Case>{{0x10, 0x50}, {0x11, 0x51}, {0x13, 0x53}, {0x16, 0x56}}) {
    Bytes wire;
    AppendTransparent(wire, c.byte);
    EXPECT_EQ(wire, (Bytes{0x10, c.second}));
  }
  EXPECT_EQ(DecodeEscaped(0x41), 0x01);  // an escape that was not needed still decodes
}

TEST(WxmodemFrame, SynLeadsAndEscapesStayOutOfTheCrc) {
  Block data = Filled(0x20);
  data[0] = SYN;
  const Bytes wire = FrameBlock(1, data, BlockCheck::Crc, true);
  ASSERT_GE(wire.size(), 6u);
  EXPECT_EQ((Bytes{wire[0], wire[1], wire[2], wire[3], wire[4], wire[5]}), (Bytes{SYN, SOH, 0x01, 0xFE, 0x10, 0x56}));
  // 134 bytes and one more for the escaped data byte, unless the CRC needed one.
  const std::uint16_t crc = Crc16(data);
  const std::size_t crcEscapes = (IsEscapedInBlock(crc >> 8) ? 1 : 0) + (IsEscapedInBlock(crc & 0xFF) ? 1 : 0);
  EXPECT_EQ(wire.size(), 134u + 1 + crcEscapes);

  // Search for data whose CRC has the high byte 0x11: it must go as 0x10 0x51
  // and then the low byte.
  bool found = false;
  for (unsigned a = 0; a < 256 && !found; ++a) {
    for (unsigned b = 0; b < 256 && !found; ++b) {
      Block candidate = Filled(0x41);
      candidate[0] = static_cast<std::uint8_t>(a);
      candidate[1] = static_cast<std::uint8_t>(b);
      const std::uint16_t value = Crc16(candidate);
      if ((value >> 8) != XON || IsEscapedInBlock(value & 0xFF) || IsEscapedInBlock(candidate[0]) ||
          IsEscapedInBlock(candidate[1])) {
        continue;
      }
      found = true;
      const Bytes framed = FrameBlock(2, candidate, BlockCheck::Crc, true);
      ASSERT_EQ(framed.size(), 135u);
      EXPECT_EQ(framed[132], 0x10);
      EXPECT_EQ(framed[133], 0x51);
      EXPECT_EQ(framed[134], value & 0xFF);
    }
  }
  EXPECT_TRUE(found);
}

// Escapes on the number and the complement too: block 0x11 is sent as DLE 0x51,
// and block 0xEF has the complement 0x10, sent as DLE 0x50.
TEST(WxmodemFrame, NumberAndComplementAreEscaped) {
  const Block data = Filled(0x20);
  const Bytes seventeen = FrameBlock(0x11, data, BlockCheck::Crc, true);
  EXPECT_EQ((Bytes(seventeen.begin(), seventeen.begin() + 5)), (Bytes{SYN, SOH, 0x10, 0x51, 0xEE}));
  const Bytes high = FrameBlock(0xEF, data, BlockCheck::Crc, true);
  EXPECT_EQ((Bytes(high.begin(), high.begin() + 5)), (Bytes{SYN, SOH, 0xEF, 0x10, 0x50}));
}

TEST(PlainFrame, LayoutOfBothChecks) {
  const Block data = Ramp(3);
  const Bytes checksum = FrameBlock(5, data, BlockCheck::Checksum, false);
  ASSERT_EQ(checksum.size(), CHECKSUM_BLOCK_LENGTH);
  EXPECT_EQ(Bytes(checksum.begin() + 3, checksum.begin() + 131), Bytes(data.begin(), data.end()));
  EXPECT_EQ(checksum[131], Checksum(data));

  const Bytes crc = FrameBlock(5, data, BlockCheck::Crc, false);
  ASSERT_EQ(crc.size(), CRC_BLOCK_LENGTH);
  EXPECT_EQ(Bytes(crc.begin() + 3, crc.begin() + 131), Bytes(data.begin(), data.end()));
  const std::uint16_t value = BitwiseCrc(Bytes(data.begin(), data.end()));
  EXPECT_EQ(crc[131], value >> 8);
  EXPECT_EQ(crc[132], value & 0xFF);
  // Escapable bytes go bare outside WXmodem.
  const Bytes bare = FrameBlock(0x16, Filled(0x11), BlockCheck::Crc, false);
  EXPECT_EQ(bare.size(), CRC_BLOCK_LENGTH);
  EXPECT_EQ(bare[1], 0x16);
  EXPECT_EQ(bare[3], 0x11);
}

struct FrameMode {
  const char* label;
  BlockCheck check;
  bool wxmodem;
};
const std::vector<FrameMode> MODES = {
    {"checksum", BlockCheck::Checksum, false}, {"crc", BlockCheck::Crc, false}, {"wxmodem", BlockCheck::Crc, true}};

// What FrameBlock writes, ParseBlock reads back; every shorter prefix is
// incomplete, so a peer fed byte by byte never takes half a block.
TEST(ParseBlock, ReadsBackEveryFrameAndNoPrefix) {
  Block awkward;
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    static constexpr std::uint8_t specials[] = {DLE, XON, XOFF, SYN, SOH, 0x50, EOT};
    awkward[i] = specials[i % 7];
  }
  for (const FrameMode& mode : MODES) {
    for (const std::uint16_t counter : {1, 0x11, 0xEF, 256}) {
      SCOPED_TRACE(std::string(mode.label) + " block " + std::to_string(counter));
      Bytes wire = FrameBlock(counter, awkward, mode.check, mode.wxmodem);
      for (std::size_t length = 0; length < wire.size(); ++length) {
        ASSERT_FALSE(ParseBlock(std::span(wire).first(length), mode.check, mode.wxmodem)) << "prefix of " << length;
      }
      wire.push_back(EOT);  // whatever follows is not part of the block
      const auto parsed = ParseBlock(wire, mode.check, mode.wxmodem);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->number, BlockNumberOnWire(counter));
      EXPECT_TRUE(parsed->complementMatches);
      EXPECT_TRUE(parsed->checkMatches);
      EXPECT_EQ(parsed->data, awkward);
      EXPECT_EQ(parsed->wireLength, wire.size() - 1);
    }
  }
}

TEST(ParseBlock, DamagedFrames) {
  const Block data = Ramp(9);
  for (const FrameMode& mode : MODES) {
    SCOPED_TRACE(mode.label);
    const Bytes good = FrameBlock(7, data, mode.check, mode.wxmodem);
    const std::size_t first = mode.wxmodem ? 2 : 1;  // the block number's offset

    Bytes badData = good;
    badData[first + 10] ^= 0x01;
    const auto corrupted = ParseBlock(badData, mode.check, mode.wxmodem);
    ASSERT_TRUE(corrupted);
    EXPECT_FALSE(corrupted->checkMatches);

    Bytes badComplement = good;
    badComplement[first + 1] ^= 0x80;
    const auto numbered = ParseBlock(badComplement, mode.check, mode.wxmodem);
    ASSERT_TRUE(numbered);
    EXPECT_FALSE(numbered->complementMatches);
    EXPECT_TRUE(numbered->checkMatches);

    Bytes noLeadIn = good;
    noLeadIn[first - 1] = EOT;
    EXPECT_FALSE(ParseBlock(noLeadIn, mode.check, mode.wxmodem));
  }
  // In WXmodem a bare SYN inside the block breaks it.
  Bytes broken = FrameBlock(7, data, BlockCheck::Crc, true);
  broken[40] = SYN;
  EXPECT_FALSE(ParseBlock(broken, BlockCheck::Crc, true));
  // An escape that was not needed decodes all the same: DLE 0x41 is 0x01.
  Block ones = Filled(0x01);
  Bytes overEscaped = FrameBlock(3, ones, BlockCheck::Crc, true);
  overEscaped[4] = DLE;
  overEscaped.insert(overEscaped.begin() + 5, 0x41);
  const auto decoded = ParseBlock(overEscaped, BlockCheck::Crc, true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->data, ones);
  EXPECT_TRUE(decoded->checkMatches);
}

}  // namespace
