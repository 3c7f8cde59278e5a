// ZMODEM's framing: the line bytes of the protocol, its frame types and flags,
// the three header forms (hex, binary with CRC-16, binary with CRC-32), the
// data subpackets that follow ZFILE, ZSINIT, ZDATA and ZCOMMAND headers, and
// ZDLE escaping both ways. Pure code: no port, no clock, no files. The engines
// (zmodem_send.h, zmodem_receive.h) put what the encoders make on the line
// and feed what the line brings to the readers, one byte at a time, so that a
// frame split across any number of reads decodes the same.
//
// A header is a frame type and four bytes ZP0..ZP3. They carry either a file
// position, least significant byte first, or flags, ZF0 in ZP3 down to ZF3 in
// ZP0. On the line:
//   hex      ZPAD ZPAD ZDLE 'B', type and ZP0..ZP3 and the CRC-16 (high byte
//            first) as 14 lower-case hex digits, CR, LF with bit 7 set, and
//            XON except after ZACK and ZFIN;
//   binary   ZPAD ZDLE 'A', type, ZP0..ZP3, CRC-16 high byte first, every
//            byte ZDLE-escaped;
//   binary32 ZPAD ZDLE 'C', type, ZP0..ZP3, CRC-32 least significant byte
//            first, every byte ZDLE-escaped.
// A data subpacket is its bytes ZDLE-escaped, then ZDLE and the frame end
// (ZCRCE, ZCRCG, ZCRCQ or ZCRCW), then the CRC of the bytes and the frame end
// in the header's width, escaped; XON follows a ZCRCW.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel::zmodem {

// ---- Line bytes ---------------------------------------------------------------
inline constexpr std::uint8_t ZPAD = '*';           // leads every header
inline constexpr std::uint8_t ZDLE = 0x18;          // escape lead-in (the value of CAN)
inline constexpr std::uint8_t ZDLEE = ZDLE ^ 0x40;  // an escaped ZDLE
inline constexpr std::uint8_t ZBIN = 'A';           // binary header, CRC-16
inline constexpr std::uint8_t ZHEX = 'B';           // hex header, CRC-16
inline constexpr std::uint8_t ZBIN32 = 'C';         // binary header, CRC-32
inline constexpr std::uint8_t ZCRCE = 'h';          // end of frame; a header follows, no reply
inline constexpr std::uint8_t ZCRCG = 'i';          // the frame goes on; no reply
inline constexpr std::uint8_t ZCRCQ = 'j';          // the frame goes on; ZACK expected
inline constexpr std::uint8_t ZCRCW = 'k';          // end of frame; ZACK expected
inline constexpr std::uint8_t ZRUB0 = 'l';          // an escaped 0x7F
inline constexpr std::uint8_t ZRUB1 = 'm';          // an escaped 0xFF
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kCan = 0x18;
// Five CAN in a row end a session, whatever is being read.
inline constexpr int kCancelCount = 5;

// ---- Frame types --------------------------------------------------------------
enum FrameType : std::uint8_t {
  ZRQINIT = 0,      // sender: asks for the receiver's ZRINIT
  ZRINIT = 1,       // receiver: ready, with its capabilities and buffer size
  ZSINIT = 2,       // sender: its escape wishes and attention string
  ZACK = 3,         // acknowledgement, with a position or the echo of a challenge
  ZFILE = 4,        // sender: a file's name and details follow
  ZSKIP = 5,        // receiver: skip this file
  ZNAK = 6,         // the last header was garbled
  ZABORT = 7,       // receiver: abort the batch
  ZFIN = 8,         // end of the session, from each side
  ZRPOS = 9,        // receiver: resume sending at this position
  ZDATA = 10,       // sender: data subpackets follow, from this position
  ZEOF = 11,        // sender: the file ends at this position
  ZFERR = 12,       // a fatal read or write error
  ZCRC = 13,        // request (receiver) and answer (sender) of a file's CRC-32
  ZCHALLENGE = 14,  // receiver: echo this number
  ZCOMPL = 15,      // the request is complete
  ZCAN = 16,        // the other end sent five CAN
  ZFREECNT = 17,    // sender: how much room the receiver has
  ZCOMMAND = 18,    // sender: a command follows
  ZSTDERR = 19,     // sender: text for the receiver's screen follows
};
inline constexpr std::uint8_t kLastFrameType = ZSTDERR;
// The frame type's name ("ZRINIT"), or "?" beyond the last.
const char* FrameTypeName(std::uint8_t type);

// ---- Flags --------------------------------------------------------------------
// ZRINIT, ZF0: what the receiver can do.
inline constexpr std::uint8_t CANFDX = 0x01;   // full duplex
inline constexpr std::uint8_t CANOVIO = 0x02;  // receives while it writes to disk
inline constexpr std::uint8_t CANBRK = 0x04;   // can send a break
inline constexpr std::uint8_t CANFC32 = 0x20;  // takes CRC-32 frames
inline constexpr std::uint8_t ESCCTL = 0x40;   // wants every control character escaped
inline constexpr std::uint8_t ESC8 = 0x80;     // wants bytes with bit 7 escaped
// ZSINIT, ZF0: what the sender wants of the receiver's frames.
inline constexpr std::uint8_t TESCCTL = 0x40;
inline constexpr std::uint8_t TESC8 = 0x80;
// ZFILE, ZF0: conversion.
inline constexpr std::uint8_t ZCBIN = 1;    // binary: no conversion
inline constexpr std::uint8_t ZCNL = 2;     // convert line ends
inline constexpr std::uint8_t ZCRESUM = 3;  // resume a partial file
// ZFILE, ZF1: management (low five bits).
inline constexpr std::uint8_t ZMMASK = 0x1F;
inline constexpr std::uint8_t ZMSKNOLOC = 0x80;  // skip the file if the receiver lacks it
// The attention string of ZSINIT: at most 32 bytes with its NUL. In it 0xDD
// stands for a break and 0xDE for a pause of a second.
inline constexpr std::size_t kAttnSize = 32;
inline constexpr std::uint8_t kAttnBreak = 0xDD;
inline constexpr std::uint8_t kAttnPause = 0xDE;
// The longest data subpacket read: the 8 KiB a sender may use on a clean
// line. A subpacket of 1 KiB is what most senders use.
inline constexpr std::size_t kMaxSubpacket = 8192;

// ---- Headers ------------------------------------------------------------------
struct Header {
  std::uint8_t type = ZRQINIT;
  std::array<std::uint8_t, 4> p{};  // ZP0..ZP3 as on the line

  // ZP0..ZP3 as a position, ZP0 least significant.
  std::uint32_t Position() const {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  // The flags: ZF0 is ZP3, ZF3 is ZP0.
  std::uint8_t F0() const { return p[3]; }
  std::uint8_t F1() const { return p[2]; }
  std::uint8_t F2() const { return p[1]; }
  std::uint8_t F3() const { return p[0]; }

  static Header WithPosition(std::uint8_t type, std::uint32_t position) {
    Header h;
    h.type = type;
    for (int i = 0; i < 4; ++i) h.p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(position >> (8 * i));
    return h;
  }
  static Header WithFlags(std::uint8_t type, std::uint8_t f0, std::uint8_t f1 = 0, std::uint8_t f2 = 0,
                          std::uint8_t f3 = 0) {
    Header h;
    h.type = type;
    h.p = {f3, f2, f1, f0};
    return h;
  }
  bool operator==(const Header&) const = default;
};

enum class HeaderFormat : std::uint8_t { Hex, Binary16, Binary32 };

// ---- Escaping -----------------------------------------------------------------
// Which bytes go as ZDLE and the byte XOR 0x40: ZDLE itself; DLE, XON and
// XOFF with or without bit 7, since networks and modems take them for flow
// control or commands; CR with or without bit 7 right after an '@' on the
// line, which a packet network's PAD takes for a command; and, when the far
// end asked for it (ESCCTL, TESCCTL), every control character, 0x00 to 0x1F
// and 0x80 to 0x9F.
class ZdleEncoder {
 public:
  explicit ZdleEncoder(bool escapeControls = false) : escapeControls_(escapeControls) {}
  void SetEscapeControls(bool on) { escapeControls_ = on; }
  bool EscapeControls() const { return escapeControls_; }

  // True when byte must be escaped after lastSent went on the line.
  static bool NeedsEscape(std::uint8_t byte, std::uint8_t lastSent, bool escapeControls);

  // Appends byte as it goes on the line: alone, or ZDLE and byte XOR 0x40.
  void Put(std::uint8_t byte, std::vector<std::uint8_t>& out);
  // Appends byte unescaped (the lead-in of a header, a frame end), noting it
  // as the last byte on the line for the CR rule.
  void PutRaw(std::uint8_t byte, std::vector<std::uint8_t>& out);

 private:
  bool escapeControls_;
  std::uint8_t lastSent_ = 0;
};

// ---- Encoding -----------------------------------------------------------------
// The whole hex header, with its CR, LF and (but after ZACK and ZFIN) XON.
void AppendHexHeader(const Header& header, std::vector<std::uint8_t>& out);
// The binary header, CRC-16 or CRC-32, escaped by encoder.
void AppendBinaryHeader(const Header& header, bool crc32, ZdleEncoder& encoder, std::vector<std::uint8_t>& out);
// A data subpacket: data, ZDLE and frameEnd, the CRC; XON after a ZCRCW.
void AppendSubpacket(std::span<const std::uint8_t> data, std::uint8_t frameEnd, bool crc32, ZdleEncoder& encoder,
                     std::vector<std::uint8_t>& out);

// ---- Decoding -----------------------------------------------------------------
// Undoes ZDLE escaping, one line byte at a time. XON and XOFF alone on the line
// (with or without bit 7) are flow control that a modem or network may add
// anywhere: they are dropped. With escaped controls in force, any control
// character alone on the line is noise and dropped as well.
class ZdleDecoder {
 public:
  enum class Kind : std::uint8_t {
    Nothing,    // the byte was consumed (a ZDLE, a dropped XON)
    Data,       // value holds a data byte
    FrameEnd,   // value holds ZCRCE, ZCRCG, ZCRCQ or ZCRCW
    BadEscape,  // ZDLE followed by a byte that stands for nothing
    Cancel,     // the fifth CAN in a row
  };
  struct Decoded {
    Kind kind = Kind::Nothing;
    std::uint8_t value = 0;
  };

  void SetDropControls(bool on) { dropControls_ = on; }
  void Reset() {
    afterZdle_ = false;
    cans_ = 0;
  }
  Decoded Feed(std::uint8_t byte);

 private:
  bool dropControls_ = false;
  bool afterZdle_ = false;
  int cans_ = 0;
};

// Finds and reads headers in what the line brings: everything before a
// header's ZPAD is garbage and is counted, not reported one byte at a time.
class HeaderReader {
 public:
  enum class Result : std::uint8_t {
    NeedMore,  // nothing whole yet
    Got,       // header() and format() hold a header whose CRC is good
    Bad,       // a header began but was damaged (CRC, a bad hex digit or escape)
    Cancel,    // five CAN in a row
  };

  void SetDropControls(bool on) { decoder_.SetDropControls(on); }
  // Forgets any header begun; garbage is counted afresh.
  void Reset();
  Result Feed(std::uint8_t byte);

  const Header& header() const { return header_; }
  HeaderFormat format() const { return format_; }
  // Bytes seen since the last Reset or header that began no header.
  std::size_t garbage() const { return garbage_; }

 private:
  enum class State : std::uint8_t { Hunting, Pad, Lead, Hex, Binary };
  Result Finish();
  Result Damaged();

  State state_ = State::Hunting;
  ZdleDecoder decoder_;
  HeaderFormat format_ = HeaderFormat::Hex;
  std::array<std::uint8_t, 9> bytes_{};  // type, ZP0..ZP3, the CRC
  std::size_t count_ = 0;                // bytes of bytes_ filled
  bool lowNibble_ = false;               // hex: the next digit is a byte's second
  int cans_ = 0;                         // CAN in a row while hunting
  std::size_t garbage_ = 0;
  Header header_;
};

// Reads one data subpacket: its bytes up to the frame end, then the CRC.
class SubpacketReader {
 public:
  enum class Result : std::uint8_t {
    NeedMore,
    Good,  // data() and frameEnd() hold a subpacket whose CRC is good
    BadCrc,
    TooLong,  // more than kMaxSubpacket bytes before a frame end
    BadEscape,
    Cancel,
  };

  void SetDropControls(bool on) { decoder_.SetDropControls(on); }
  // Starts a subpacket checked with CRC-32 (crc32) or CRC-16. afterHex: it
  // follows a hex header, whose CR and LF come first and are no data.
  void Start(bool crc32, bool afterHex = false);
  Result Feed(std::uint8_t byte);

  std::span<const std::uint8_t> data() const { return {data_.data(), length_}; }
  std::uint8_t frameEnd() const { return frameEnd_; }

 private:
  ZdleDecoder decoder_;
  bool crc32_ = false;
  std::array<std::uint8_t, kMaxSubpacket> data_{};
  std::size_t length_ = 0;
  std::uint8_t frameEnd_ = 0;  // 0 until the frame end came
  std::array<std::uint8_t, 4> crc_{};
  std::size_t crcCount_ = 0;
  bool done_ = false;
  int trailer_ = 0;  // bytes of a hex header's CR and LF still to be dropped
};

}  // namespace kestrel::zmodem
