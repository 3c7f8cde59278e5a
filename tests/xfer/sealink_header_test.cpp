/*
 * Checks the SEAlink header block in both directions, and the name and block count rules that go
 * with it. Headers are built by one helper, encoded into a raw block and compared byte by byte or
 * decoded again. Tables of cases then drive the decoder with fields no encoder would write, and
 * the two name functions, one for the sending and one for the receiving side. Buffers are filled
 * with a non-zero byte before most calls, so that a byte or terminator the code fails to write
 * shows up.
 */
#include "xfer/sealink_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kestrel {
namespace {

using Block = std::uint8_t[kSealinkHeaderSize];

// Takes the size explicitly, because the blocks compared contain NULs that would end a C string
// early.
std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

SealinkHeader MakeHeader(std::uint32_t length, std::uint16_t date, std::uint16_t time, const char* name) {
  SealinkHeader header;
  header.length = length;
  header.date = date;
  header.time = time;
  // Cuts a name that is too long and always terminates it, so at most 16 characters reach the
  // field.
  std::snprintf(header.name, sizeof header.name, "%s", name);
  std::memcpy(header.program, kSealinkProgramName, sizeof kSealinkProgramName);
  return header;
}

TEST(SealinkHeaderTest, EncodesEveryFieldAtItsOffsetLeastSignificantByteFirst) {
  // 13 May 2024 (44 << 9 | 5 << 5 | 13), 14:37:22 (14 << 11 | 37 << 5 | 11).
  const SealinkHeader header = MakeHeader(0x12345678, 0x58AD, 0x74AB, "REPORT.TXT");
  Block block;
  // The expected block is zero wherever no field has data, so any byte the encoder skips stays
  // 0xEE and fails the comparison.
  std::memset(block, 0xEE, sizeof block);
  EncodeSealinkHeader(header, block);

  std::string expected(kSealinkHeaderSize, '\0');
  expected.replace(0, 4, "\x78\x56\x34\x12");
  expected.replace(4, 2, "\xAD\x58");
  expected.replace(6, 2, "\xAB\x74");
  expected.replace(8, 10, "REPORT.TXT");
  // The program name follows the 17-byte name field: 8 + 17 = 25.
  expected.replace(25, 6, "MERLIN");
  EXPECT_EQ(Bytes(block, sizeof block), expected);
}

TEST(SealinkHeaderTest, RoundTripsTheFields) {
  const SealinkHeader cases[] = {
      MakeHeader(0, 0, 0, ""), MakeHeader(1, 0x0021, 0x0000, "A"), MakeHeader(300, 0x58AD, 0x74AB, "FILE.TXT"),
      MakeHeader(0xFFFFFFFF, 0xFFFF, 0xFFFF, "ABCDEFGHIJKLMNOP"),  // 16: the most the field holds
  };
  for (const SealinkHeader& header : cases) {
    SCOPED_TRACE(header.name);
    Block block;
    EncodeSealinkHeader(header, block);
    const SealinkHeader back = DecodeSealinkHeader(block);
    EXPECT_EQ(back.length, header.length);
    EXPECT_EQ(back.date, header.date);
    EXPECT_EQ(back.time, header.time);
    EXPECT_STREQ(back.name, header.name);
    EXPECT_STREQ(back.program, "MERLIN");
    EXPECT_EQ(block[kHeaderNameOffset + kHeaderNameMaxLength], 0) << "the field keeps a terminator";
  }
}

TEST(SealinkHeaderTest, DecodingStopsAtTheFirstNulAndAtTheFieldsEnd) {
  struct Case {
    const char* what;
    std::string field;  // the 17 bytes at offset 8
    const char* name;
  };
  const Case cases[] = {
      {"text after the first NUL is ignored", std::string("AB\0CD", 5), "AB"},
      {"a field without NUL gives 16 characters", std::string(17, 'X'), "XXXXXXXXXXXXXXXX"},
      {"an empty field", std::string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block block;
    std::memset(block, 'Y', sizeof block);  // no NUL anywhere but what the case puts
    std::memset(block + kHeaderNameOffset, 0, kHeaderNameSize);
    std::memcpy(block + kHeaderNameOffset, c.field.data(), c.field.size());
    const SealinkHeader header = DecodeSealinkHeader(block);
    EXPECT_STREQ(header.name, c.name);
    // The block has no NUL after the program field either, so the decoder must stop at six
    // characters and add the terminator itself.
    EXPECT_STREQ(header.program, "YYYYYY");
  }
}

// The last dot divides the name, then the base is cut to 8 bytes and the extension to 3.
// "archive.tar.gz" has the base "archive.tar", cut to "archive.", which with ".gz" gives two dots.
// A leading dot starts no extension, so ".profile" stays whole.
TEST(SealinkHeaderTest, TheSentNameIsADosStyleBaseAndExtensionWithoutDirectory) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/home/user/REPORT.TXT", "REPORT.TXT"},
      {"notes.md", "notes.md"},
      {"/tmp/averylongname.text", "averylon.tex"},
      {"/tmp/archive.tar.gz", "archive..gz"},
      {"/tmp/Makefile", "Makefile"},
      {"/tmp/.profile", ".profile"},
      // Cuts never split a character: the ninth byte would halve the "é".
      {"/tmp/abcdefg\xC3\xA9x.t", "abcdefg.t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char name[kHeaderNameSize];
    std::memset(name, 'Z', sizeof name);
    SealinkNameFromPath(c.path, name);
    EXPECT_STREQ(name, c.name);
  }
}

// Slash, backslash and colon all end a directory part. Unlike DiskNameFor, this function leaves
// "..." as it is.
TEST(SealinkHeaderTest, TheReceivedNameCanNameNothingOutsideTheCurrentDirectory) {
  struct Case {
    const char* announced;
    const char* name;
  };
  const Case cases[] = {
      {"FILE.TXT", "FILE.TXT"},
      {"SUB\\FILE.TXT", "FILE.TXT"},
      {"C:FILE.TXT", "FILE.TXT"},
      {"C:\\DOS\\FILE.TXT", "FILE.TXT"},
      {"../../etc/passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"SUB\\", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"C:", ""},
      {"", ""},
      {"...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    char name[kHeaderNameSize];
    std::memset(name, 'Z', sizeof name);
    ReceivedFileName(c.announced, name);
    EXPECT_STREQ(name, c.name);
  }
}

// One header block plus the length divided by 128, rounded up: 300 bytes need 3 blocks and make 4.
// For 0xFFFFFFFF, adding 127 in 32 bits would wrap to 126 and give a total of 1.
TEST(SealinkHeaderTest, TotalBlocksCountTheHeaderAndEveryPartBlock) {
  struct Case {
    std::uint32_t length;
    std::int32_t blocks;
  };
  const Case cases[] = {
      {0, 1},
      {1, 2},
      {127, 2},
      {128, 2},
      {129, 3},
      {300, 4},
      {1280, 11},
      {32767u * 128u, 32768},
      {0xFFFFFFFF, 33554433},  // no overflow where length + 127 would wrap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SealinkTotalBlocks(c.length), c.blocks) << c.length;
  }
}

}  // namespace
}  // namespace kestrel
