// ZMODEM's framing alone: the CRCs, headers in their three forms, ZDLE
// escaping of every byte value, data subpackets, the file description and the
// auto-start detector. Golden bytes are what lrzsz's sz and rz put on a pipe;
// the rest is checked against the tests' own wire builder (support/
// zmodem_wire.h), written apart from the engines' code.
#include "xfer/zmodem_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/zmodem_wire.h"
#include "xfer/batch_file_info.h"
#include "xfer/block_format.h"
#include "xfer/crc32.h"
#include "xfer/zmodem_autostart.h"

namespace kestrel::zmodem {
namespace {

namespace zwire = testing::zwire;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- CRCs ---------------------------------------------------------------------------

struct CrcCase {
  const char* name;
  std::string bytes;
  std::uint16_t crc16;
  std::uint32_t crc32;
};

TEST(ZmodemCrc, KnownVectorsFromTableAndBitByBit) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const CrcCase cases[] = {
      {"empty", "", 0x0000, 0x00000000},
      {"check string", "123456789", 0x31C3, 0xCBF43926},
      {"one byte", "a", 0x7C87, 0xE8B7BE43},
      {"sentence", "The quick brown fox jumps over the lazy dog", 0xF0C8, 0x414FA339},
      {"every byte value", all, 0x7E55, 0x29058C73},
      {"ones", std::string(32, '\xFF'), 0x84B4, 0xFF6CAB0B},
  };
  for (const CrcCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Crc16(Bytes(c.bytes)), c.crc16);
    EXPECT_EQ(Crc32(Bytes(c.bytes)), c.crc32);
    EXPECT_EQ(zwire::BitCrc16(c.bytes), c.crc16);
    EXPECT_EQ(zwire::BitCrc32(c.bytes), c.crc32);
  }
}

// ---- Headers --------------------------------------------------------------------------

struct GoldenHeader {
  const char* name;
  std::string wire;
  HeaderFormat format;
  Header header;
  bool escapeControls = false;
};

std::vector<GoldenHeader> GoldenHeaders() {
  using H = Header;
  return {
      {"ZRQINIT as sz sends it",
       std::string("**\x18"
                   "B00000000000000\r\x8a\x11"),
       HeaderFormat::Hex, H::WithPosition(ZRQINIT, 0)},
      {"ZRINIT as rz sends it",
       std::string("**\x18"
                   "B0100000023be50\r\x8a\x11"),
       HeaderFormat::Hex, H::WithFlags(ZRINIT, CANFDX | CANOVIO | CANFC32)},
      {"ZRINIT of rz -e",
       std::string("**\x18"
                   "B0100000063f694\r\x8a\x11"),
       HeaderFormat::Hex, H::WithFlags(ZRINIT, CANFDX | CANOVIO | CANFC32 | ESCCTL)},
      {"ZSINIT of sz -e",
       std::string("**\x18"
                   "B02000000400c47\r\x8a\x11"),
       HeaderFormat::Hex, H::WithFlags(ZSINIT, TESCCTL)},
      {"ZACK 1 from rz",
       std::string("**\x18"
                   "B03010000009866\r\x8a"),
       HeaderFormat::Hex, H::WithPosition(ZACK, 1)},
      {"ZRPOS 0 from rz",
       std::string("**\x18"
                   "B0900000000a87c\r\x8a\x11"),
       HeaderFormat::Hex, H::WithPosition(ZRPOS, 0)},
      {"ZFIN",
       std::string("**\x18"
                   "B0800000000022d\r\x8a"),
       HeaderFormat::Hex, H::WithPosition(ZFIN, 0)},
      {"ZFILE, CRC-32, from sz",
       std::string("*\x18"
                   "C\x04\x00\x00\x00\x00\xddQ\xa2"
                   "3",
                   12),
       HeaderFormat::Binary32, H::WithPosition(ZFILE, 0)},
      {"ZFILE, CRC-16, from sz -o",
       std::string("*\x18"
                   "A\x04\x00\x00\x00\x00\x89\x06",
                   10),
       HeaderFormat::Binary16, H::WithPosition(ZFILE, 0)},
      {"ZFILE, CRC-32, every control escaped (sz -e)",
       std::string("*\x18"
                   "C\x18"
                   "D\x18@\x18@\x18@\x18@\xddQ\xa2"
                   "3"),
       HeaderFormat::Binary32, H::WithPosition(ZFILE, 0), true},
      {"ZDATA 0, CRC-32",
       std::string("*\x18"
                   "C\n\x00\x00\x00\x00\xbc\xef\x92\x8c",
                   12),
       HeaderFormat::Binary32, H::WithPosition(ZDATA, 0)},
      {"ZDATA 0, CRC-16",
       std::string("*\x18"
                   "A\n\x00\x00\x00\x00"
                   "F\xae",
                   10),
       HeaderFormat::Binary16, H::WithPosition(ZDATA, 0)},
      {"ZEOF 12, CRC-32",
       std::string("*\x18"
                   "C\x0b\x0c\x00\x00\x00\xb4y$\xfb",
                   12),
       HeaderFormat::Binary32, H::WithPosition(ZEOF, 12)},
      {"ZEOF 12, CRC-16",
       std::string("*\x18"
                   "A\x0b\x0c\x00\x00\x00\xa3\xcd",
                   10),
       HeaderFormat::Binary16, H::WithPosition(ZEOF, 12)},
      {"ZCRC answer of sz",
       std::string("*\x18"
                   "C\r\xc2"
                   "c\xa7j0\xc2"
                   "F\xe4"),
       HeaderFormat::Binary32, H::WithPosition(ZCRC, 0x6AA763C2)},
  };
}

// Feeds every byte; the headers completed, in order.
std::vector<Header> ReadHeaders(HeaderReader& reader, const std::string& wire,
                                std::vector<HeaderFormat>* formats = nullptr, int* bad = nullptr,
                                int* cancels = nullptr) {
  std::vector<Header> got;
  for (char c : wire) {
    switch (reader.Feed(static_cast<std::uint8_t>(c))) {
      case HeaderReader::Result::Got:
        got.push_back(reader.header());
        if (formats) formats->push_back(reader.format());
        break;
      case HeaderReader::Result::Bad:
        if (bad) ++*bad;
        break;
      case HeaderReader::Result::Cancel:
        if (cancels) ++*cancels;
        break;
      case HeaderReader::Result::NeedMore: break;
    }
  }
  return got;
}

std::string Encode(const Header& h, HeaderFormat format, bool escapeControls) {
  std::vector<std::uint8_t> out;
  ZdleEncoder encoder(escapeControls);
  if (format == HeaderFormat::Hex) {
    AppendHexHeader(h, out);
  } else {
    AppendBinaryHeader(h, format == HeaderFormat::Binary32, encoder, out);
  }
  return Text(out);
}

TEST(ZmodemHeaders, WhatLrzszSendsDecodesAndOursEncodesTheSame) {
  for (const GoldenHeader& g : GoldenHeaders()) {
    SCOPED_TRACE(g.name);
    HeaderReader reader;
    std::vector<HeaderFormat> formats;
    const auto got = ReadHeaders(reader, g.wire, &formats);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], g.header);
    EXPECT_EQ(formats[0], g.format);
    // The hex trailer's CR, LF and XON are not part of what we compare
    // beyond the header itself: those are ours to send as well.
    EXPECT_EQ(Encode(g.header, g.format, g.escapeControls), g.wire);
  }
}

TEST(ZmodemHeaders, EveryTypeInEveryFormMatchesTheWireBuilderAndReadsBack) {
  const std::uint32_t positions[] = {0, 1, 0x18, 0x93111310, 0x0D40'0D40, 0xFFFFFFFF};
  for (std::uint8_t type = 0; type <= kLastFrameType; ++type) {
    for (std::uint32_t position : positions) {
      for (bool escape : {false, true}) {
        const Header h = Header::WithPosition(type, position);
        const std::string hex = Encode(h, HeaderFormat::Hex, escape);
        const std::string bin16 = Encode(h, HeaderFormat::Binary16, escape);
        const std::string bin32 = Encode(h, HeaderFormat::Binary32, escape);
        SCOPED_TRACE(std::string(FrameTypeName(type)) + " at " + std::to_string(position) + (escape ? " escaped" : ""));
        EXPECT_EQ(hex, zwire::HexHeader(type, zwire::Pos(position)));
        EXPECT_EQ(bin16, zwire::BinHeader(type, zwire::Pos(position), false, escape));
        EXPECT_EQ(bin32, zwire::BinHeader(type, zwire::Pos(position), true, escape));
        // All three in a row, and again with flow control bytes a modem may
        // add between any two bytes.
        std::string noisy;
        for (char c : hex + bin16 + bin32) {
          noisy += c;
          noisy += (position & 1) ? '\x91' : '\x13';
        }
        for (const std::string& wire : {hex + bin16 + bin32, noisy}) {
          HeaderReader reader;
          std::vector<HeaderFormat> formats;
          const auto got = ReadHeaders(reader, wire, &formats);
          ASSERT_EQ(got.size(), 3u);
          for (const Header& g : got) EXPECT_EQ(g, h);
          EXPECT_EQ(formats, (std::vector{HeaderFormat::Hex, HeaderFormat::Binary16, HeaderFormat::Binary32}));
        }
      }
    }
  }
  EXPECT_STREQ(FrameTypeName(ZRQINIT), "ZRQINIT");
  EXPECT_STREQ(FrameTypeName(ZSTDERR), "ZSTDERR");
  EXPECT_STREQ(FrameTypeName(kLastFrameType + 1), "?");
}

TEST(ZmodemHeaders, PositionsAndFlagsSitWhereTheyBelong) {
  const Header pos = Header::WithPosition(ZRPOS, 0x04030201);
  EXPECT_EQ(pos.p, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(pos.Position(), 0x04030201u);
  const Header flags = Header::WithFlags(ZRINIT, 0xF0, 0xF1, 0xF2, 0xF3);
  EXPECT_EQ(flags.p, (std::array<std::uint8_t, 4>{0xF3, 0xF2, 0xF1, 0xF0}));
  EXPECT_EQ(flags.F0(), 0xF0);
  EXPECT_EQ(flags.F3(), 0xF3);
}

struct DamagedHeader {
  const char* name;
  std::string wire;
  int headers;  // good headers read
  int bad;
  int cancels;
};

TEST(ZmodemHeaders, DamageIsReportedAndTheReaderFindsTheNextHeader) {
  const std::string good = zwire::HexHeader(ZRPOS, zwire::Pos(77));
  std::string badCrc = good;
  badCrc[17] = badCrc[17] == '0' ? '1' : '0';
  const std::string bin = zwire::BinHeader(ZDATA, zwire::Pos(1024), true);
  std::string badBin = bin;
  badBin[5] = static_cast<char>(badBin[5] ^ 0x01);
  const DamagedHeader cases[] = {
      {"a hex header with a wrong CRC digit", badCrc + good, 1, 1, 0},
      {"a hex header with a digit that is no digit",
       std::string("**\x18"
                   "B09z0000") +
           good,
       1, 1, 0},
      {"upper-case hex digits are digits",
       std::string("**\x18"
                   "B0900000000A87C\r\x8a"),
       1, 0, 0},
      {"a binary header with a bit changed", badBin + bin, 1, 1, 0},
      {"a frame end inside a binary header",
       std::string("*\x18"
                   "C\n\x18h") +
           bin,
       1, 1, 0},
      {"a bad escape inside a binary header",
       std::string("*\x18"
                   "A\x18\x20") +
           bin,
       1, 1, 0},
      {"garbage, a lone pad and a broken lead-in before a header", std::string("rz\r*x**\x18Q\x01\x02") + good, 1, 0,
       0},
      {"five CAN cancel", std::string(5, '\x18'), 0, 0, 1},
      {"five CAN cancel inside a binary header",
       std::string("*\x18"
                   "C\n") +
           std::string(5, '\x18'),
       0, 0, 1},
      {"four CAN and a header do not", std::string(4, '\x18') + good, 1, 0, 0},
  };
  for (const DamagedHeader& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderReader reader;
    int bad = 0;
    int cancels = 0;
    const auto got = ReadHeaders(reader, c.wire, nullptr, &bad, &cancels);
    EXPECT_EQ(static_cast<int>(got.size()), c.headers);
    EXPECT_EQ(bad, c.bad);
    EXPECT_EQ(cancels, c.cancels);
  }
}

TEST(ZmodemHeaders, GarbageBeforeAHeaderIsCounted) {
  HeaderReader reader;
  ReadHeaders(reader, "abcdefghij");
  EXPECT_EQ(reader.garbage(), 10u);
  ReadHeaders(reader, zwire::BinHeader(ZACK, zwire::Pos(0), true));
  EXPECT_EQ(reader.garbage(), 0u);
  ReadHeaders(reader, "xyz");
  EXPECT_EQ(reader.garbage(), 3u);
}

// ---- Escaping -------------------------------------------------------------------------

std::set<int> EscapedAlways() { return {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}; }

std::set<int> EscapedWithControls() {
  std::set<int> all = EscapedAlways();
  for (int b = 0x00; b <= 0x1F; ++b) all.insert(b);
  for (int b = 0x80; b <= 0x9F; ++b) all.insert(b);
  return all;
}

TEST(ZmodemEscaping, EveryByteValueWithAndWithoutEscapedControls) {
  for (bool controls : {false, true}) {
    const std::set<int> expected = controls ? EscapedWithControls() : EscapedAlways();
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(std::to_string(b) + (controls ? " with ESCCTL" : ""));
      ZdleEncoder encoder(controls);
      std::vector<std::uint8_t> out;
      encoder.Put(static_cast<std::uint8_t>(b), out);
      if (expected.count(b) != 0) {
        EXPECT_EQ(out, (std::vector<std::uint8_t>{ZDLE, static_cast<std::uint8_t>(b ^ 0x40)}));
      } else {
        EXPECT_EQ(out, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)}));
      }
      EXPECT_EQ(Text(out), zwire::Escape(std::string(1, static_cast<char>(b)), controls));
    }
  }
}

TEST(ZmodemEscaping, CarriageReturnAfterAnAtSign) {
  struct Case {
    const char* name;
    std::string data;
    bool controls;
    std::string wire;
  } cases[] = {
      {"CR after @", "@\r", false, std::string("@\x18M")},
      {"CR with bit 7 after @", "@\x8d", false, std::string("@\x18\xcd")},
      {"CR after @ with bit 7", "\xc0\r", false, std::string("\xc0\x18M")},
      {"CR after anything else", "A\r\r", false, std::string("A\r\r")},
      {"CR after an escaped byte that leaves @ on the line", "\x80\r", true, std::string("\x18\xc0\x18M")},
      {"CR after @ with controls escaped anyway", "@\r", true, std::string("@\x18M")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZdleEncoder encoder(c.controls);
    std::vector<std::uint8_t> out;
    for (char ch : c.data) encoder.Put(static_cast<std::uint8_t>(ch), out);
    EXPECT_EQ(Text(out), c.wire);
    EXPECT_EQ(zwire::Escape(c.data, c.controls), c.wire);
  }
}

// ---- Subpackets -----------------------------------------------------------------------

struct SubpacketOutcome {
  SubpacketReader::Result result = SubpacketReader::Result::NeedMore;
  std::string data;
  std::uint8_t end = 0;
  std::size_t used = 0;  // bytes fed until the result
};

SubpacketOutcome ReadSubpacket(const std::string& wire, bool crc32, bool afterHex = false, bool drop = false) {
  SubpacketReader reader;
  reader.SetDropControls(drop);
  reader.Start(crc32, afterHex);
  SubpacketOutcome o;
  for (char c : wire) {
    ++o.used;
    o.result = reader.Feed(static_cast<std::uint8_t>(c));
    if (o.result != SubpacketReader::Result::NeedMore) break;
  }
  const auto d = reader.data();
  o.data.assign(d.begin(), d.end());
  o.end = reader.frameEnd();
  return o;
}

std::string EncodeSubpacket(const std::string& data, std::uint8_t end, bool crc32, bool controls) {
  ZdleEncoder encoder(controls);
  std::vector<std::uint8_t> out;
  AppendSubpacket(Bytes(data), end, crc32, encoder, out);
  return Text(out);
}

TEST(ZmodemSubpackets, WhatSzSendsDecodesAndOursEncodesTheSame) {
  const std::string data("hello\r@\rX\x18\x11\x13");
  struct Case {
    const char* name;
    std::string wire;
    bool crc32;
    bool controls;
  } cases[] = {
      {"CRC-32",
       std::string("hello\r@\x18MX\x18X\x18Q\x18S\x18hn\x18S\x86"
                   "8"),
       true, false},
      {"CRC-16 (sz -o)", std::string("hello\r@\x18MX\x18X\x18Q\x18S\x18h\x18\xd3\xb0"), false, false},
      {"CRC-32, controls escaped (sz -e)",
       std::string("hello\x18M@\x18MX\x18X\x18Q\x18S\x18hn\x18S\x18\xc6"
                   "8"),
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SubpacketOutcome o = ReadSubpacket(c.wire, c.crc32);
    EXPECT_EQ(o.result, SubpacketReader::Result::Good);
    EXPECT_EQ(o.data, data);
    EXPECT_EQ(o.end, ZCRCE);
    EXPECT_EQ(o.used, c.wire.size());
    EXPECT_EQ(EncodeSubpacket(data, ZCRCE, c.crc32, c.controls), c.wire);
  }
}

TEST(ZmodemSubpackets, EveryByteValueRoundTripsInEachWidthAndEscaping) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Runs of what networks and the protocol itself reserve.
  const std::string runs = std::string(40, '\x18') + std::string(40, '\x11') + std::string(40, '\x13') +
                           std::string(20, '@') + std::string(20, '\r') +
                           [] {
                             std::string s;
                             for (int i = 0; i < 20; ++i) s += "@\r";
                             return s;
                           }() +
                           std::string(40, '\x10') + std::string(40, '\x7f') + std::string(40, '\xff');
  for (const std::string& data : {all, runs, std::string()}) {
    for (bool crc32 : {false, true}) {
      for (bool controls : {false, true}) {
        for (std::uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
          SCOPED_TRACE(std::to_string(data.size()) + (crc32 ? " CRC-32" : " CRC-16") + (controls ? " escaped" : "") +
                       " end " + static_cast<char>(end));
          const std::string wire = EncodeSubpacket(data, end, crc32, controls);
          EXPECT_EQ(wire, zwire::Subpacket(data, static_cast<char>(end), crc32, controls));
          const SubpacketOutcome o = ReadSubpacket(wire, crc32, false, controls);
          EXPECT_EQ(o.result, SubpacketReader::Result::Good);
          EXPECT_EQ(o.data, data);
          EXPECT_EQ(o.end, end);
          if (controls) {
            for (std::size_t i = 0; i + (end == ZCRCW ? 1 : 0) < wire.size(); ++i) {
              const auto b = static_cast<std::uint8_t>(wire[i]);
              EXPECT_TRUE((b & 0x60) != 0 || b == ZDLE) << "a raw control character at " << i;
            }
          }
        }
      }
    }
  }
}

TEST(ZmodemSubpackets, DamageAndTheLine) {
  const std::string data = "0123456789abcdef";
  const std::string good = zwire::Subpacket(data, 'i', true);
  std::string flipped = good;
  flipped[3] = static_cast<char>(flipped[3] ^ 0x04);
  std::string endChanged = good;
  endChanged[data.size() + 1] = 'j';  // ZCRCG made into ZCRCQ
  struct Case {
    const char* name;
    std::string wire;
    bool afterHex;
    bool drop;
    SubpacketReader::Result result;
    std::string data;
  } cases[] = {
      {"a data byte changed", flipped, false, false, SubpacketReader::Result::BadCrc, ""},
      {"the frame end changed", endChanged, false, false, SubpacketReader::Result::BadCrc, ""},
      {"flow control bytes in the middle are dropped", data.substr(0, 8) + "\x11\x93" + good.substr(8), false, false,
       SubpacketReader::Result::Good, data},
      {"a hex header's CR and LF before the data", "\r\x8a" + good, true, false, SubpacketReader::Result::Good, data},
      {"a plain LF before the data", "\n" + good, true, false, SubpacketReader::Result::Good, data},
      {"a CR is data when no hex header came", "\r" + zwire::Subpacket("\r" + data, 'i', true), false, false,
       SubpacketReader::Result::BadCrc, ""},
      {"raw control characters are dropped when all are escaped", "\x01\x02" + zwire::Subpacket(data, 'i', true, true),
       false, true, SubpacketReader::Result::Good, data},
      {"ZDLE and a byte that stands for nothing", "ab\x18\x21", false, false, SubpacketReader::Result::BadEscape, ""},
      {"ZRUB0 and ZRUB1", std::string("\x18l\x18m") + "\x18i" + zwire::Escape([] {
                            const std::string covered = std::string("\x7f\xff") + "i";
                            const std::uint32_t crc = zwire::BitCrc32(covered);
                            return std::string{static_cast<char>(crc), static_cast<char>(crc >> 8),
                                               static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)};
                          }()),
       false, false, SubpacketReader::Result::Good, "\x7f\xff"},
      {"five CAN in the middle", data + std::string(5, '\x18'), false, false, SubpacketReader::Result::Cancel, ""},
      {"more than 8 KiB before a frame end", std::string(kMaxSubpacket + 1, 'x'), false, false,
       SubpacketReader::Result::TooLong, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SubpacketOutcome o = ReadSubpacket(c.wire, true, c.afterHex, c.drop);
    EXPECT_EQ(o.result, c.result);
    if (c.result == SubpacketReader::Result::Good) {
      EXPECT_EQ(o.data, c.data);
    }
  }
  // The longest subpacket that is allowed is read whole.
  const std::string longest(kMaxSubpacket, 'y');
  EXPECT_EQ(ReadSubpacket(zwire::Subpacket(longest, 'k', false), false).result, SubpacketReader::Result::Good);
}

// ---- The file description -------------------------------------------------------------

TEST(BatchFileInfoTest, EncodedAndDecoded) {
  BatchFileInfo info;
  info.name = "f.bin";
  info.length = 12;
  info.modified = 015311765107;
  info.mode = 0100644;
  info.filesLeft = 1;
  info.bytesLeft = 12;
  // As sz describes it.
  const std::string sz = zwire::FileInfo("f.bin", "12 15311765107 100644 0 1 12");
  EXPECT_EQ(Text(EncodeBatchFileInfo(info)), sz);
  EXPECT_EQ(DecodeBatchFileInfo(Bytes(sz)), info);

  BatchFileInfo lengthOnly;
  lengthOnly.name = "a";
  lengthOnly.length = 0;
  EXPECT_EQ(Text(EncodeBatchFileInfo(lengthOnly)), zwire::FileInfo("a", "0"));

  struct Case {
    const char* name;
    std::string bytes;
    std::string fileName;
    std::optional<std::uint32_t> length;
    std::uint32_t modified;
  } cases[] = {
      {"name alone", std::string("x.txt\0", 6), "x.txt", std::nullopt, 0},
      {"no NUL at all", "x.txt", "x.txt", std::nullopt, 0},
      {"length alone", zwire::FileInfo("x", "300"), "x", 300, 0},
      {"padding after the fields", zwire::FileInfo("x", "300 10") + std::string(100, '\0'), "x", 300, 010},
      {"a length beyond 32 bits", zwire::FileInfo("x", "4294967296 1"), "x", std::nullopt, 1},
      {"digits beyond 64 bits", zwire::FileInfo("x", "99999999999999999999999 1"), "x", std::nullopt, 1},
      {"a field that is no number ends them", zwire::FileInfo("x", "12 zz 644"), "x", 12, 0},
      {"an octal field with an 8", zwire::FileInfo("x", "12 18"), "x", 12, 1},
      {"an empty name ends a YMODEM batch", std::string(128, '\0'), "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchFileInfo got = DecodeBatchFileInfo(Bytes(c.bytes));
    EXPECT_EQ(got.name, c.fileName);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.modified, c.modified);
  }
}

// ---- Auto-start -----------------------------------------------------------------------

struct AutoStartCase {
  const char* name;
  std::string line;
  std::string shown;  // what reaches the screen before the first start (or at all)
  int starts;         // how often the sequence completed
  bool holding;       // bytes held at the end
};

TEST(ZmodemAutoStartTest, TheStartIsNeverShownAndEverythingElseIs) {
  const std::string zrqinit = zwire::HexHeader(ZRQINIT, zwire::Pos(0));
  const AutoStartCase cases[] = {
      {"sz's start after rz", "rz\r" + zrqinit, "rz\r", 1, false},
      {"plain text", "hello *world* 100%", "hello *world* 100%", 0, false},
      {"a star more",
       "***\x18"
       "B00",
       "*", 1, false},
      {"broken after the ZDLE",
       "**\x18"
       "A00",
       "**\x18"
       "A00",
       0, false},
      {"a receiver's ZRINIT is no start",
       "**\x18"
       "B0100",
       "**\x18"
       "B0100",
       0, false},
      {"a start broken at its last byte",
       "**\x18"
       "B0x",
       "**\x18"
       "B0x",
       0, false},
      {"stars at the end are held", "text **", "text ", 0, true},
      {"two starts", zrqinit + zrqinit, "", 2, false},
      {"text, a broken start, text and a start", "ab*c**x" + std::string("yz") + zrqinit, "ab*c**xyz", 1, false},
      {"held stars broken by a long run", "**no start at all, only text", "**no start at all, only text", 0, false},
  };
  for (const AutoStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZmodemAutoStart detector;
    std::string shown;
    std::string before;
    int starts = 0;
    for (char ch : c.line) {
      if (detector.Feed(static_cast<std::uint8_t>(ch), shown)) {
        if (starts++ == 0) before = shown;
      }
    }
    if (starts == 0) before = shown;
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(before, c.shown);
    EXPECT_EQ(detector.Holding(), c.holding);
    if (c.holding) {
      std::string released;
      detector.Release(released);
      EXPECT_EQ(released, "**");
      EXPECT_FALSE(detector.Holding());
    }
    // The same line in slices, split at every place (the start may come
    // across two reads): the same shown before the first start, the same
    // held at the end.
    for (std::size_t split = 0; split <= c.line.size(); ++split) {
      SCOPED_TRACE("slices split at " + std::to_string(split));
      ZmodemAutoStart sliced;
      std::string slicedShown;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.line.data());
      bool started = sliced.Feed(bytes, split, slicedShown);
      if (!started) started = sliced.Feed(bytes + split, c.line.size() - split, slicedShown);
      EXPECT_EQ(started, c.starts > 0);
      EXPECT_EQ(slicedShown, c.shown);
      if (c.starts == 0) {
        EXPECT_EQ(sliced.Holding(), c.holding);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::zmodem
