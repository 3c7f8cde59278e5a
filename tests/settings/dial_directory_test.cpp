/*
 * Checks the fixed-width text line of a directory entry and the 51-byte records in which the 50
 * entries of the global DialDirectory go to KESTREL.DIR and come back. The line tests build an
 * entry by hand and compare the formatted text. The file tests fill the table, write or read the
 * file, and compare raw bytes or the encoded table. Reading overlays the table already in memory,
 * so what a test puts there first is part of its input.
 */
#include "settings/dial_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text_field.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using testing::ReadFileBytes;
using testing::ScopedTempDir;
using testing::WriteFileBytes;

// Starts from a zeroed entry. The values of line are in the order baud, data bits, parity, echo,
// stop bits, Xon/Xoff.
DialEntry Entry(const char* service, const char* phone, LineSettings line) {
  DialEntry e{};
  SetTextField(e.service, service);
  SetTextField(e.phone, phone);
  e.line = line;
  return e;
}

std::string Line(int number, const DialEntry& entry) {
  char line[kDirectoryLineSize];
  FormatDirectoryLine(number, entry, line);
  return line;
}

struct LineCase {
  const char* what;
  int number;
  DialEntry entry;
  const char* expected;
};

TEST(DirectoryLine, FollowsTheListFormat) {
  // Columns: number (2) ") " name (24) " " phone (18, right) " " baud (5) " "
  // data bits, parity letter, stop bits.
  const LineCase cases[] = {
      {"one-digit number is followed by a blank", 1, Entry("", "", {1200, 8, 0, 1, 0, 1}),
       "1 )                                              1200 8N1"},
      {"two-digit number, full name and phone", 50,
       Entry("ABCDEFGHIJKLMNOPQRSTUVWX", "123456789012345678", {300, 5, 1, 0, 2, 0}),
       "50) ABCDEFGHIJKLMNOPQRSTUVWX 123456789012345678   300 5O2"},
      {"short name padded right, phone padded left", 10, Entry("Local BBS", "555-1212", {2400, 7, 2, 1, 0, 1}),
       "10) Local BBS                          555-1212  2400 7E1"},
      {"mark parity, stop bits code 1 shows 2", 3, Entry("M", "1", {9600, 6, 3, 0, 1, 0}),
       "3 ) M                                         1  9600 6M2"},
      {"space parity", 4, Entry("S", "2", {4800, 4, 4, 0, 0, 0}),
       "4 ) S                                         2  4800 4S1"},
      {"unknown parity code shows N, any stop code but 0 shows 2", 5, Entry("X", "3", {1200, 8, 9, 0, 255, 0}),
       "5 ) X                                         3  1200 8N2"},
      {"zero record from a short file", 49, Entry("", "", {0, 0, 0, 0, 0, 0}),
       "49)                                                 0 0N1"},
      {"five-digit baud still fits its column", 7, Entry("", "", {65535, 8, 0, 0, 0, 0}),
       "7 )                                             65535 8N1"},
  };
  for (const LineCase& c : cases) {
    const std::string line = Line(c.number, c.entry);
    EXPECT_EQ(line, c.expected) << c.what;
    // 2 + 2 + 24 + 1 + 18 + 1 + 5 + 1 + 3 columns make 57 for rates of up to five digits.
    EXPECT_EQ(line.size(), 57u) << c.what;
  }
}

TEST(DirectoryLine, ShowsAtMostTheFieldsCharactersWhenTheyHaveNoTerminator) {
  // As an entry may stand in memory if it was filled other than by decoding:
  // not one terminator in either field.
  DialEntry e{};
  // Fills all 25 and 19 bytes, yet the line may show only 24 and 18 of them, as the last byte of
  // each field is kept for the terminator.
  std::memset(e.service, 'S', sizeof e.service);
  std::memset(e.phone, 'P', sizeof e.phone);
  e.line = {1200, 8, 0, 0, 0, 0};
  EXPECT_EQ(Line(2, e), "2 ) " + std::string(24, 'S') + " " + std::string(18, 'P') + "  1200 8N1");
}

TEST(DirectoryLine, PresetEntryShows1200And8N2) {
  const std::string line = Line(1, PresetEntry());
  EXPECT_EQ(line.substr(0, 4), "1 ) ");
  // The last nine characters are the baud column of five, a blank and the three of 8N2; stop bits
  // code 1 shows as 2.
  EXPECT_EQ(line.substr(line.size() - 9), " 1200 8N2");
  EXPECT_EQ(PresetEntry().line, (LineSettings{1200, 8, 0, 0, 1, 0}));
  EXPECT_NE(PresetEntry().phone[0], '\0');
}

class DirectoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is global and outlives a test, so entries left by one test would reach the next in
    // the same process.
    for (DialEntry& e : DialDirectory) e = DialEntry{};
    DialDirectory[0] = PresetEntry();
  }
  ScopedTempDir dir_;
};

TEST_F(DirectoryFileTest, SaveWritesEveryRecordFieldByField) {
  DialDirectory[1] = Entry("Second", "555-0002", {0x2580, 7, 2, 1, 2, 1});
  DialDirectory[49] = Entry("Last", "9,555-0050", {300, 5, 4, 0, 0, 0});
  WriteDirectoryFile();

  const std::string file = ReadFileBytes("KESTREL.DIR");
  ASSERT_EQ(file.size(), 2550u);
  struct Field {
    std::size_t offset;
    std::string bytes;
  };
  // Offsets are the entry's index times 51, plus 0 for the service, 25 for the phone and 44 for
  // the line settings. The baud is little-endian: 0x2580 (9600) gives 80 25, and 300 gives 2C 01.
  // The last field ends at 49 * 51 + 44 + 7 = 2550, the file size.
  const Field fields[] = {
      {51 + 0, std::string("Second\0", 7)},
      {51 + 25, std::string("555-0002\0", 9)},
      {51 + 44, std::string("\x80\x25\x07\x02\x01\x02\x01", 7)},
      {102, std::string(51, '\0')},  // entry 3, never touched
      {49 * 51, std::string("Last\0", 5)},
      {49 * 51 + 25, std::string("9,555-0050\0", 11)},
      {49 * 51 + 44, std::string("\x2C\x01\x05\x04\x00\x00\x00", 7)},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(file.substr(f.offset, f.bytes.size()), f.bytes) << "at offset " << f.offset;
  }
}

TEST_F(DirectoryFileTest, ReadingASavedFileGivesTheSameTable) {
  for (int i = 0; i < kDirectoryEntries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Service %d", i + 1);
    // A name and a baud of its own for each record make swapped or repeated records show up.
    DialDirectory[i] = Entry(name, "555", {static_cast<std::uint16_t>(300 + i), 8, 0, 1, 0, 1});
  }
  const DirectoryImage saved = EncodeDirectory();
  WriteDirectoryFile();
  // Emptied so that a match can come only from the file.
  for (DialEntry& e : DialDirectory) e = DialEntry{};
  ASSERT_TRUE(ReadDirectoryFile());
  EXPECT_EQ(EncodeDirectory(), saved);
}

TEST_F(DirectoryFileTest, AShortFileReplacesOnlyWhatItCovers) {
  DialDirectory[1] = Entry("Kept name", "Kept phone", {2400, 7, 2, 1, 0, 1});
  DialDirectory[2] = Entry("Third", "333", {4800, 8, 0, 1, 0, 1});
  // Entry 1 whole, then the first 28 bytes of entry 2: a service of 25 bytes
  // without a terminator and three bytes of the phone.
  std::string file = std::string("New\0", 4) + std::string(21, '\0') + std::string("12345\0", 6) +
                     std::string(13, '\0') + std::string("\x60\x09\x07\x01\x00\x00\x00", 7);
  ASSERT_EQ(file.size(), 51u);
  file += std::string(25, 'N') + "999";
  WriteFileBytes("KESTREL.DIR", file);

  ASSERT_TRUE(ReadDirectoryFile());
  EXPECT_STREQ(DialDirectory[0].service, "New");
  EXPECT_STREQ(DialDirectory[0].phone, "12345");
  EXPECT_EQ(DialDirectory[0].line, (LineSettings{2400, 7, 1, 0, 0, 0}));
  EXPECT_EQ(DialDirectory[1].service, std::string(24, 'N')) << "cut at the field's last byte";
  // 999 replaces the first three characters of "Kept phone"; the rest, with its terminator, is
  // still the old text.
  EXPECT_STREQ(DialDirectory[1].phone, "999t phone");
  EXPECT_EQ(DialDirectory[1].line, (LineSettings{2400, 7, 2, 1, 0, 1}));
  EXPECT_STREQ(DialDirectory[2].service, "Third");
  EXPECT_EQ(DialDirectory[2].line.baud, 4800);
}

TEST_F(DirectoryFileTest, AMissingFileLeavesTheTable) {
  DialDirectory[5] = Entry("Six", "6", {9600, 8, 0, 1, 0, 1});
  const DirectoryImage before = EncodeDirectory();
  EXPECT_FALSE(ReadDirectoryFile());
  EXPECT_EQ(EncodeDirectory(), before);
}

TEST_F(DirectoryFileTest, AFileOfNoTerminatorsGivesLinesOfAtMostTheFieldWidths) {
  // 450 bytes more than the 2550 of a full table, so the file is too long as well as unterminated.
  WriteFileBytes("KESTREL.DIR", std::string(3000, 'A'));
  ASSERT_TRUE(ReadDirectoryFile());
  for (int i = 0; i < kDirectoryEntries; ++i) {
    EXPECT_EQ(std::strlen(DialDirectory[i].service), 24u);
    EXPECT_EQ(std::strlen(DialDirectory[i].phone), 18u);
  }
  // Two bytes 'A' read as baud 0x4141 = 16705 and one as 65 data bits; 65 is no known parity code,
  // so N shows, and as a nonzero stop code it shows 2.
  EXPECT_EQ(Line(50, DialDirectory[49]), "50) " + std::string(24, 'A') + " " + std::string(18, 'A') + " 16705 65N2");
}

}  // namespace
}  // namespace kestrel
