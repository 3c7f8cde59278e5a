#include "xfer/zmodem_frame.h"

#include "xfer/block_format.h"
#include "xfer/crc32.h"

namespace kestrel::zmodem {

namespace {

constexpr const char* kFrameTypeNames[] = {
    "ZRQINIT", "ZRINIT", "ZSINIT", "ZACK", "ZFILE",      "ZSKIP",  "ZNAK", "ZABORT",   "ZFIN",     "ZRPOS",
    "ZDATA",   "ZEOF",   "ZFERR",  "ZCRC", "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT", "ZCOMMAND", "ZSTDERR",
};
static_assert(sizeof kFrameTypeNames / sizeof kFrameTypeNames[0] == kLastFrameType + 1);

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hex digit of either case, or -1.
int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsFlowControl(std::uint8_t byte) {
  const std::uint8_t low = byte & 0x7F;
  return low == kXon || low == kXoff;
}

bool IsControl(std::uint8_t byte) { return (byte & 0x60) == 0; }

bool IsFrameEnd(std::uint8_t byte) { return byte == ZCRCE || byte == ZCRCG || byte == ZCRCQ || byte == ZCRCW; }

std::uint16_t HeaderCrc16(const Header& header) {
  std::uint16_t crc = UpdateCrc16(0, header.type);
  for (std::uint8_t b : header.p) crc = UpdateCrc16(crc, b);
  return crc;
}

std::uint32_t HeaderCrc32(const Header& header) {
  std::uint32_t crc = UpdateCrc32(CRC32_INITIAL, header.type);
  for (std::uint8_t b : header.p) crc = UpdateCrc32(crc, b);
  return FinishCrc32(crc);
}

void AppendHex(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(kHexDigits[byte >> 4]));
  out.push_back(static_cast<std::uint8_t>(kHexDigits[byte & 0x0F]));
}

}  // namespace

const char* FrameTypeName(std::uint8_t type) { return type <= kLastFrameType ? kFrameTypeNames[type] : "?"; }

// ---- Escaping -----------------------------------------------------------------

bool ZdleEncoder::NeedsEscape(std::uint8_t byte, std::uint8_t lastSent, bool escapeControls) {
  if (byte == ZDLE) return true;
  const std::uint8_t low = byte & 0x7F;
  if (low == kDle || low == kXon || low == kXoff) return true;
  if (low == '\r' && (lastSent & 0x7F) == '@') return true;
  return escapeControls && IsControl(byte);
}

void ZdleEncoder::Put(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  if (NeedsEscape(byte, lastSent_, escapeControls_)) {
    out.push_back(ZDLE);
    byte = static_cast<std::uint8_t>(byte ^ 0x40);
  }
  out.push_back(byte);
  lastSent_ = byte;
}

void ZdleEncoder::PutRaw(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  out.push_back(byte);
  lastSent_ = byte;
}

// ---- Encoding -----------------------------------------------------------------

void AppendHexHeader(const Header& header, std::vector<std::uint8_t>& out) {
  out.push_back(ZPAD);
  out.push_back(ZPAD);
  out.push_back(ZDLE);
  out.push_back(ZHEX);
  AppendHex(header.type, out);
  for (std::uint8_t b : header.p) AppendHex(b, out);
  const std::uint16_t crc = HeaderCrc16(header);
  AppendHex(static_cast<std::uint8_t>(crc >> 8), out);
  AppendHex(static_cast<std::uint8_t>(crc & 0xFF), out);
  // CR and LF make the header a line of its own on a terminal that shows it;
  // bit 7 on the LF keeps a shell from taking it for the end of a command.
  out.push_back('\r');
  out.push_back(0x8A);
  // An XON frees a sender that line noise made into an XOFF. ZACK and ZFIN
  // go without: the sender may be reading data or "OO" just after them.
  if (header.type != ZACK && header.type != ZFIN) out.push_back(kXon);
}

void AppendBinaryHeader(const Header& header, bool crc32, ZdleEncoder& encoder, std::vector<std::uint8_t>& out) {
  encoder.PutRaw(ZPAD, out);
  encoder.PutRaw(ZDLE, out);
  encoder.PutRaw(crc32 ? ZBIN32 : ZBIN, out);
  encoder.Put(header.type, out);
  for (std::uint8_t b : header.p) encoder.Put(b, out);
  if (crc32) {
    std::uint32_t crc = HeaderCrc32(header);
    for (int i = 0; i < 4; ++i, crc >>= 8) encoder.Put(static_cast<std::uint8_t>(crc & 0xFF), out);
  } else {
    const std::uint16_t crc = HeaderCrc16(header);
    encoder.Put(static_cast<std::uint8_t>(crc >> 8), out);
    encoder.Put(static_cast<std::uint8_t>(crc & 0xFF), out);
  }
}

void AppendSubpacket(std::span<const std::uint8_t> data, std::uint8_t frameEnd, bool crc32, ZdleEncoder& encoder,
                     std::vector<std::uint8_t>& out) {
  for (std::uint8_t b : data) encoder.Put(b, out);
  encoder.PutRaw(ZDLE, out);
  encoder.PutRaw(frameEnd, out);
  // The CRC covers the data and the frame end, so that a frame end damaged
  // into another one is found.
  if (crc32) {
    std::uint32_t crc = CRC32_INITIAL;
    for (std::uint8_t b : data) crc = UpdateCrc32(crc, b);
    crc = FinishCrc32(UpdateCrc32(crc, frameEnd));
    for (int i = 0; i < 4; ++i, crc >>= 8) encoder.Put(static_cast<std::uint8_t>(crc & 0xFF), out);
  } else {
    std::uint16_t crc = 0;
    for (std::uint8_t b : data) crc = UpdateCrc16(crc, b);
    crc = UpdateCrc16(crc, frameEnd);
    encoder.Put(static_cast<std::uint8_t>(crc >> 8), out);
    encoder.Put(static_cast<std::uint8_t>(crc & 0xFF), out);
  }
  // The receiver answers a ZCRCW; an XON after it frees a sender's reverse
  // line that noise may have stopped.
  if (frameEnd == ZCRCW) encoder.PutRaw(kXon, out);
}

// ---- Decoding -----------------------------------------------------------------

ZdleDecoder::Decoded ZdleDecoder::Feed(std::uint8_t byte) {
  if (!afterZdle_) {
    if (byte == ZDLE) {
      afterZdle_ = true;
      cans_ = 1;
      return {};
    }
    if (IsFlowControl(byte)) return {};
    if (dropControls_ && IsControl(byte)) return {};
    return {Kind::Data, byte};
  }
  if (byte == kCan) {
    // ZDLE is CAN: a run of them is a cancel, not an escape.
    if (++cans_ >= kCancelCount) {
      Reset();
      return {Kind::Cancel, 0};
    }
    return {};
  }
  if (IsFlowControl(byte)) return {};
  afterZdle_ = false;
  cans_ = 0;
  if (IsFrameEnd(byte)) return {Kind::FrameEnd, byte};
  if (byte == ZRUB0) return {Kind::Data, 0x7F};
  if (byte == ZRUB1) return {Kind::Data, 0xFF};
  if ((byte & 0x60) == 0x40) return {Kind::Data, static_cast<std::uint8_t>(byte ^ 0x40)};
  return {Kind::BadEscape, byte};
}

void HeaderReader::Reset() {
  state_ = State::Hunting;
  decoder_.Reset();
  count_ = 0;
  lowNibble_ = false;
  cans_ = 0;
  garbage_ = 0;
}

HeaderReader::Result HeaderReader::Damaged() {
  state_ = State::Hunting;
  decoder_.Reset();
  count_ = 0;
  lowNibble_ = false;
  return Result::Bad;
}

HeaderReader::Result HeaderReader::Finish() {
  Header h;
  h.type = bytes_[0];
  for (std::size_t i = 0; i < 4; ++i) h.p[i] = bytes_[i + 1];
  bool good = false;
  if (format_ == HeaderFormat::Binary32) {
    const std::uint32_t got = static_cast<std::uint32_t>(bytes_[5]) | static_cast<std::uint32_t>(bytes_[6]) << 8 |
                              static_cast<std::uint32_t>(bytes_[7]) << 16 | static_cast<std::uint32_t>(bytes_[8]) << 24;
    good = got == HeaderCrc32(h);
  } else {
    const auto got = static_cast<std::uint16_t>(bytes_[5] << 8 | bytes_[6]);
    good = got == HeaderCrc16(h);
  }
  if (!good) return Damaged();
  header_ = h;
  state_ = State::Hunting;
  decoder_.Reset();
  count_ = 0;
  cans_ = 0;
  garbage_ = 0;
  return Result::Got;
}

HeaderReader::Result HeaderReader::Feed(std::uint8_t byte) {
  // A run of five CAN cancels, wherever the reader stands: a CAN inside a
  // header is a ZDLE, and no header holds two of them in a row.
  if (byte == kCan) {
    if (++cans_ >= kCancelCount) {
      Reset();
      return Result::Cancel;
    }
  } else if (!IsFlowControl(byte)) {
    cans_ = 0;
  }
  switch (state_) {
    case State::Hunting:
      if (byte == ZPAD) {
        state_ = State::Pad;
      } else {
        ++garbage_;
      }
      return Result::NeedMore;
    case State::Pad:
      // Hex headers lead with two ZPADs, binary ones with one; more are harmless.
      if (byte == ZPAD || IsFlowControl(byte)) return Result::NeedMore;
      if (byte == ZDLE) {
        state_ = State::Lead;
        return Result::NeedMore;
      }
      state_ = State::Hunting;
      ++garbage_;
      return Result::NeedMore;
    case State::Lead:
      if (IsFlowControl(byte)) return Result::NeedMore;
      count_ = 0;
      lowNibble_ = false;
      decoder_.Reset();
      if (byte == ZHEX) {
        format_ = HeaderFormat::Hex;
        state_ = State::Hex;
      } else if (byte == ZBIN || byte == ZBIN32) {
        format_ = byte == ZBIN ? HeaderFormat::Binary16 : HeaderFormat::Binary32;
        state_ = State::Binary;
      } else {
        state_ = State::Hunting;
        ++garbage_;
      }
      return Result::NeedMore;
    case State::Hex: {
      // A parity bit a line may have added is no part of the digit.
      const int value = HexValue(static_cast<std::uint8_t>(byte & 0x7F));
      if (value < 0) {
        if (IsFlowControl(byte)) return Result::NeedMore;
        return Damaged();
      }
      if (!lowNibble_) {
        bytes_[count_] = static_cast<std::uint8_t>(value << 4);
        lowNibble_ = true;
        return Result::NeedMore;
      }
      bytes_[count_] = static_cast<std::uint8_t>(bytes_[count_] | value);
      lowNibble_ = false;
      return ++count_ == 7 ? Finish() : Result::NeedMore;
    }
    case State::Binary: {
      const ZdleDecoder::Decoded d = decoder_.Feed(byte);
      switch (d.kind) {
        case ZdleDecoder::Kind::Nothing: return Result::NeedMore;
        case ZdleDecoder::Kind::Data: {
          bytes_[count_] = d.value;
          const std::size_t length = format_ == HeaderFormat::Binary32 ? 9 : 7;
          return ++count_ == length ? Finish() : Result::NeedMore;
        }
        case ZdleDecoder::Kind::Cancel: Reset(); return Result::Cancel;
        case ZdleDecoder::Kind::FrameEnd:
        case ZdleDecoder::Kind::BadEscape: return Damaged();
      }
      return Result::NeedMore;
    }
  }
  return Result::NeedMore;
}

void SubpacketReader::Start(bool crc32, bool afterHex) {
  crc32_ = crc32;
  trailer_ = afterHex ? 2 : 0;
  decoder_.Reset();
  length_ = 0;
  frameEnd_ = 0;
  crcCount_ = 0;
  done_ = false;
}

SubpacketReader::Result SubpacketReader::Feed(std::uint8_t byte) {
  if (done_) return Result::NeedMore;
  if (trailer_ > 0) {
    // A sender that puts data after a hex header (ZSINIT, as some send it)
    // has the header's CR and LF, bit 7 set or not, before them.
    const std::uint8_t low = byte & 0x7F;
    if ((trailer_ == 2 && low == '\r') || low == '\n') {
      --trailer_;
      if (low == '\n') trailer_ = 0;
      return Result::NeedMore;
    }
    trailer_ = 0;
  }
  const ZdleDecoder::Decoded d = decoder_.Feed(byte);
  switch (d.kind) {
    case ZdleDecoder::Kind::Nothing: return Result::NeedMore;
    case ZdleDecoder::Kind::Cancel: done_ = true; return Result::Cancel;
    case ZdleDecoder::Kind::BadEscape: done_ = true; return Result::BadEscape;
    case ZdleDecoder::Kind::FrameEnd:
      // A frame end among the CRC bytes is damage.
      if (frameEnd_ != 0) {
        done_ = true;
        return Result::BadCrc;
      }
      frameEnd_ = d.value;
      return Result::NeedMore;
    case ZdleDecoder::Kind::Data: break;
  }
  if (frameEnd_ == 0) {
    if (length_ == kMaxSubpacket) {
      done_ = true;
      return Result::TooLong;
    }
    data_[length_++] = d.value;
    return Result::NeedMore;
  }
  crc_[crcCount_++] = d.value;
  const std::size_t width = crc32_ ? 4 : 2;
  if (crcCount_ < width) return Result::NeedMore;
  done_ = true;
  bool good = false;
  if (crc32_) {
    std::uint32_t crc = CRC32_INITIAL;
    for (std::size_t i = 0; i < length_; ++i) crc = UpdateCrc32(crc, data_[i]);
    crc = FinishCrc32(UpdateCrc32(crc, frameEnd_));
    const std::uint32_t got = static_cast<std::uint32_t>(crc_[0]) | static_cast<std::uint32_t>(crc_[1]) << 8 |
                              static_cast<std::uint32_t>(crc_[2]) << 16 | static_cast<std::uint32_t>(crc_[3]) << 24;
    good = got == crc;
  } else {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length_; ++i) crc = UpdateCrc16(crc, data_[i]);
    crc = UpdateCrc16(crc, frameEnd_);
    good = crc == static_cast<std::uint16_t>(crc_[0] << 8 | crc_[1]);
  }
  return good ? Result::Good : Result::BadCrc;
}

}  // namespace kestrel::zmodem
