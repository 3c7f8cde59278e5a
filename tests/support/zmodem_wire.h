// ZMODEM frames as they go on the line, for the scripted peers of the engine
// tests: builders that play a sender or receiver (right or, on purpose,
// wrong), and a reader that splits what an engine put on the line into
// headers and subpackets. Written apart from the engines' framing, with
// bit-by-bit CRCs, so that the two check each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::testing::zwire {

inline constexpr char kZdle = 0x18;

// Bit by bit: CRC-16/XMODEM (0x1021, from 0) and CRC-32 (IEEE, reflected,
// from all ones, complemented).
std::uint16_t BitCrc16(const std::string& bytes);
std::uint32_t BitCrc32(const std::string& bytes);

// Four header bytes ZP0..ZP3 for a position, and for flags ZF0..ZF3.
std::array<std::uint8_t, 4> Pos(std::uint32_t position);
std::array<std::uint8_t, 4> Flags(std::uint8_t f0, std::uint8_t f1 = 0, std::uint8_t f2 = 0, std::uint8_t f3 = 0);

// The escape rule: ZDLE, DLE, XON, XOFF with or without bit 7, CR after '@'
// (with or without bit 7); with escapeAll every control character too.
std::string Escape(const std::string& bytes, bool escapeAll = false);

// A hex header with its CR, LF | 0x80 and XON (none after ZACK and ZFIN).
std::string HexHeader(std::uint8_t type, std::array<std::uint8_t, 4> p);
// A binary header: 'A' with CRC-16, 'C' with CRC-32.
std::string BinHeader(std::uint8_t type, std::array<std::uint8_t, 4> p, bool crc32, bool escapeAll = false);
// A data subpacket ending in frameEnd ('h' to 'k'); XON after 'k'.
std::string Subpacket(const std::string& data, char frameEnd, bool crc32, bool escapeAll = false);
// A ZFILE's description: name, NUL, the fields, NUL.
std::string FileInfo(const std::string& name, const std::string& fields);

// What a reader found on the line.
struct Item {
  enum class Kind { Header, Subpacket, Cancel } kind = Kind::Header;
  char format = 0;  // headers: 'A', 'B' or 'C'
  std::uint8_t type = 0;
  std::array<std::uint8_t, 4> p{};
  bool good = false;            // the CRC agrees
  std::string data;             // subpackets: the data, unescaped
  char frameEnd = 0;            // subpackets: 'h' to 'k'
  bool escapedControls = true;  // subpackets: no raw control character in its escaped form
  std::uint32_t Position() const {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
  }
};

// Reads an engine's bytes as they come, one at a time. After a binary header
// of a type that carries data (ZSINIT, ZFILE, ZDATA, ZCOMMAND) it reads
// subpackets until one ends the frame (ZCRCE, ZCRCW). Everything else outside
// a header is text (kept in text()).
class Reader {
 public:
  // The item that byte completed, if any.
  std::optional<Item> Feed(std::uint8_t byte);
  // Looks for the next header, whatever it was reading: what a receiver does
  // once it has asked the sender to go back.
  void Hunt() {
    state_ = State::Text;
    afterZdle_ = false;
  }
  const std::string& text() const { return text_; }
  void ClearText() { text_.clear(); }

 private:
  enum class State { Text, Pad, Lead, Hex, Binary, Subpacket, SubpacketCrc };
  std::optional<Item> FinishHeader();
  State state_ = State::Text;
  bool afterZdle_ = false;
  int cans_ = 0;
  char format_ = 0;
  std::string raw_;  // header: the bytes (hex digits or unescaped)
  Item item_;        // the subpacket being read
  bool subpacketCrc32_ = false;
  std::string crc_;
  std::string text_;
};

}  // namespace kestrel::testing::zwire
