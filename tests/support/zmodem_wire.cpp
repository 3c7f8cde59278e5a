/*
 * Builds ZMODEM headers and data subpackets as byte strings and takes such a stream apart again.
 * The builders compute a CRC over the plain bytes and then escape both, except in hex headers,
 * which write digits. Reader::Feed is a state machine: a '*', ZDLE and a format letter lead into a
 * header, FinishHeader checks it and picks the next state, and subpackets are then read until one
 * ends the frame. The CRC helpers serve both directions, so a mistake in them would not show when
 * Reader reads what the builders made.
 */
#include "support/zmodem_wire.h"

#include <cstdio>

namespace kestrel::testing::zwire {

namespace {

bool CarriesData(std::uint8_t type) { return type == 2 || type == 4 || type == 10 || type == 18; }

// XON and XOFF, with or without bit 7. Escape never lets these values out raw, so Feed can drop a
// raw one inside a binary frame as flow control.
bool IsFlow(std::uint8_t b) { return (b & 0x7F) == 0x11 || (b & 0x7F) == 0x13; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HeaderBytes(std::uint8_t type, const std::array<std::uint8_t, 4>& p) {
  return std::string{static_cast<char>(type), static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]),
                     static_cast<char>(p[3])};
}

// Low byte first, while Crc16Bytes puts the high byte first; FinishHeader and Feed compare against
// these same orders.
std::string Crc32Bytes(std::uint32_t crc) {
  return std::string{static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF),
                     static_cast<char>((crc >> 16) & 0xFF), static_cast<char>((crc >> 24) & 0xFF)};
}

std::string Crc16Bytes(std::uint16_t crc) {
  return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

}  // namespace

// Each byte enters at the top of the register, so no zero bytes need appending. The single byte
// 0x01 makes 0x0100, seven shifts bring it to 0x8000, and the eighth leaves 0x1021.
std::uint16_t BitCrc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::uint32_t BitCrc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::array<std::uint8_t, 4> Pos(std::uint32_t position) {
  return {static_cast<std::uint8_t>(position), static_cast<std::uint8_t>(position >> 8),
          static_cast<std::uint8_t>(position >> 16), static_cast<std::uint8_t>(position >> 24)};
}

std::array<std::uint8_t, 4> Flags(std::uint8_t f0, std::uint8_t f1, std::uint8_t f2, std::uint8_t f3) {
  return {f3, f2, f1, f0};
}

// last is the byte as it went out, which the CR rule looks at: '@' CR becomes '@' ZDLE 0x4D. It
// starts at 0 on every call, so the rule does not reach across two calls.
std::string Escape(const std::string& bytes, bool escapeAll) {
  std::string out;
  std::uint8_t last = 0;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    const std::uint8_t low = b & 0x7F;
    const bool escape = b == 0x18 || low == 0x10 || low == 0x11 || low == 0x13 ||
                        (low == 0x0D && (last & 0x7F) == '@') || (escapeAll && (b & 0x60) == 0);
    if (escape) {
      out += kZdle;
      out += static_cast<char>(b ^ 0x40);
      last = b ^ 0x40;
    } else {
      out += c;
      last = b;
    }
  }
  return out;
}

std::string HexHeader(std::uint8_t type, std::array<std::uint8_t, 4> p) {
  const std::string bytes = HeaderBytes(type, p);
  const std::uint16_t crc = BitCrc16(bytes);
  // The literal is split because \x18B would be read as one hex escape.
  std::string out =
      "**\x18"
      "B";
  char hex[3];
  for (char c : bytes + Crc16Bytes(crc)) {
    // Going through uint8_t keeps a byte such as 0x8A from being sign-extended where char is
    // signed, which would print more than the two digits hex has room for.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
    out += hex;
  }
  out += "\r\x8a";
  if (type != 3 && type != 8) out += '\x11';
  return out;
}

std::string BinHeader(std::uint8_t type, std::array<std::uint8_t, 4> p, bool crc32, bool escapeAll) {
  const std::string bytes = HeaderBytes(type, p);
  const std::string crc = crc32 ? Crc32Bytes(BitCrc32(bytes)) : Crc16Bytes(BitCrc16(bytes));
  return std::string("*\x18") + (crc32 ? 'C' : 'A') + Escape(bytes + crc, escapeAll);
}

std::string Subpacket(const std::string& data, char frameEnd, bool crc32, bool escapeAll) {
  // The CRC covers the frame end too, but not the ZDLE before it.
  const std::string covered = data + frameEnd;
  const std::string crc = crc32 ? Crc32Bytes(BitCrc32(covered)) : Crc16Bytes(BitCrc16(covered));
  std::string out = Escape(data, escapeAll) + kZdle + frameEnd + Escape(crc, escapeAll);
  if (frameEnd == 'k') out += '\x11';
  return out;
}

std::string FileInfo(const std::string& name, const std::string& fields) {
  return name + std::string(1, '\0') + fields + std::string(1, '\0');
}

// Relies on Feed calling it only with a full raw_: 14 checked hex digits, or 7 or 9 unescaped
// bytes. A bad CRC still yields an item, with good false, but no subpackets are then expected.
std::optional<Item> Reader::FinishHeader() {
  std::string bytes;
  if (format_ == 'B') {
    for (std::size_t i = 0; i + 1 < raw_.size(); i += 2) {
      bytes += static_cast<char>(HexDigit(raw_[i]) << 4 | HexDigit(raw_[i + 1]));
    }
  } else {
    bytes = raw_;
  }
  Item item;
  item.kind = Item::Kind::Header;
  item.format = format_;
  item.type = static_cast<std::uint8_t>(bytes[0]);
  for (int i = 0; i < 4; ++i)
    item.p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i) + 1]);
  const std::string covered = bytes.substr(0, 5);
  if (format_ == 'C') {
    item.good = bytes.substr(5, 4) == Crc32Bytes(BitCrc32(covered));
  } else {
    item.good = bytes.substr(5, 2) == Crc16Bytes(BitCrc16(covered));
  }
  // Whatever follows the digits of a hex header, its CR, LF and XON included, is thus read as
  // text.
  state_ = State::Text;
  if (item.good && format_ != 'B' && CarriesData(item.type)) {
    state_ = State::Subpacket;
    subpacketCrc32_ = format_ == 'C';
    item_ = Item{};
    item_.kind = Item::Kind::Subpacket;
  }
  return item;
}

std::optional<Item> Reader::Feed(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  // CAN and ZDLE are the same byte, so the first four of a run also pass through the state machine
  // and may leave traces in text_ or the data.
  cans_ = byte == 0x18 ? cans_ + 1 : 0;
  if (cans_ >= 5) {
    // Five CAN end a session whatever is being read.
    cans_ = 0;
    state_ = State::Text;
    afterZdle_ = false;
    Item item;
    item.kind = Item::Kind::Cancel;
    return item;
  }
  switch (state_) {
    case State::Text:
      if (c == '*') {
        state_ = State::Pad;
      } else {
        text_ += c;
      }
      return std::nullopt;
    case State::Pad:
      if (c == '*') return std::nullopt;
      if (c == kZdle) {
        state_ = State::Lead;
        return std::nullopt;
      }
      text_ += '*';
      text_ += c;
      state_ = State::Text;
      return std::nullopt;
    case State::Lead:
      if (c == 'A' || c == 'B' || c == 'C') {
        format_ = c;
        raw_.clear();
        afterZdle_ = false;
        state_ = c == 'B' ? State::Hex : State::Binary;
      } else {
        text_ += c;
        state_ = State::Text;
      }
      return std::nullopt;
    case State::Hex:
      if (HexDigit(c) < 0) {
        state_ = State::Text;
        Item bad;
        bad.format = 'B';
        return bad;
      }
      raw_ += c;
      if (raw_.size() == 14) return FinishHeader();
      return std::nullopt;
    case State::Binary:
    case State::Subpacket:
    case State::SubpacketCrc: {
      if (!afterZdle_) {
        if (c == kZdle) {
          afterZdle_ = true;
          return std::nullopt;
        }
        if (IsFlow(byte)) return std::nullopt;
        if (state_ == State::Subpacket && (byte & 0x60) == 0) item_.escapedControls = false;
      }
      std::uint8_t value = byte;
      if (afterZdle_) {
        afterZdle_ = false;
        // Only in the data do 'h' to 'k' end a subpacket; in a header or CRC, ZDLE 'h' is just an
        // escaped 0x28.
        if (state_ == State::Subpacket && c >= 'h' && c <= 'k') {
          item_.frameEnd = c;
          crc_.clear();
          state_ = State::SubpacketCrc;
          return std::nullopt;
        }
        value = c == 'l' ? 0x7F : c == 'm' ? 0xFF : static_cast<std::uint8_t>(byte ^ 0x40);
      }
      if (state_ == State::Binary) {
        raw_ += static_cast<char>(value);
        if (raw_.size() == (format_ == 'C' ? 9u : 7u)) return FinishHeader();
      } else if (state_ == State::Subpacket) {
        item_.data += static_cast<char>(value);
      } else {
        crc_ += static_cast<char>(value);
        if (crc_.size() == (subpacketCrc32_ ? 4u : 2u)) {
          Item done = item_;
          const std::string covered = done.data + done.frameEnd;
          done.good = subpacketCrc32_ ? crc_ == Crc32Bytes(BitCrc32(covered)) : crc_ == Crc16Bytes(BitCrc16(covered));
          // The next subpacket may follow at once, and needs escapedControls true and data empty
          // again.
          item_ = Item{};
          item_.kind = Item::Kind::Subpacket;
          state_ = done.frameEnd == 'h' || done.frameEnd == 'k' ? State::Text : State::Subpacket;
          return done;
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kestrel::testing::zwire
