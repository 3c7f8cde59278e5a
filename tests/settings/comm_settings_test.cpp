#include "core/comm_settings.h"
#include "core/zmodem_settings.h"
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/comm/api.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using testing::ReadFileBytes;
using testing::ScopedTempDir;
using testing::WriteFileBytes;

class SettingsFileTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
};

TEST_F(SettingsFileTest, WithoutAFileEveryFieldHasItsDefault) {
  std::memset(&CommSettings, 0x55, sizeof CommSettings);
  LoadSettings();
  EXPECT_EQ(CommSettings.line, (LineSettings{1200, 8, 0, 1, 0, 1}));
  EXPECT_STREQ(CommSettings.initString, "ATE0 S7=60 S11=55 V1 X4 &D2!");
  EXPECT_STREQ(CommSettings.dialCommand, "ATDT");
  EXPECT_STREQ(CommSettings.dialSuffix, "!");
  EXPECT_STREQ(CommSettings.connectString, "CONNECT");
  EXPECT_STREQ(CommSettings.noConnect[0], "BUSY");
  EXPECT_STREQ(CommSettings.noConnect[1], "VOICE");
  EXPECT_STREQ(CommSettings.noConnect[2], "NO CARRIER");
  EXPECT_STREQ(CommSettings.noConnect[3], "");
  EXPECT_STREQ(CommSettings.hangupString, "~~~+++~~~ATH0!");
  EXPECT_EQ(CommSettings.redialTimeout, 30);
  EXPECT_EQ(CommSettings.redialPause, 2);
  for (const auto& macro : CommSettings.macros) EXPECT_STREQ(macro, "");
  EXPECT_EQ(CommSettings.port, 1);
}

TEST_F(SettingsFileTest, SaveWritesTheRecordImageFieldByField) {
  LoadSettings();
  CommSettings.line = LineSettings{0x2580, 7, 2, 0, 2, 0};  // 9600, 7 bits, even
  std::strcpy(CommSettings.macros[0], "ATZ!");
  std::strcpy(CommSettings.macros[8], "last");
  CommSettings.redialTimeout = 0x1234;
  CommSettings.redialPause = 0xBEEF;
  CommSettings.port = 2;
  SaveSettings();

  const std::string file = ReadFileBytes("KESTREL.CFG");
  ASSERT_EQ(file.size(), 1470u);
  struct Field {
    std::size_t offset;
    std::string bytes;
  };
  const Field fields[] = {
      {0, std::string("\x80\x25\x07\x02\x00\x02\x00", 7)},
      {7, std::string("ATE0 S7=60 S11=55 V1 X4 &D2!\0", 29)},
      {88, std::string("ATDT\0", 5)},
      {169, std::string("!\0", 2)},
      {250, std::string("CONNECT\0", 8)},
      {331, std::string("BUSY\0", 5)},
      {412, std::string("VOICE\0", 6)},
      {493, std::string("NO CARRIER\0", 11)},
      {574, std::string("\0", 1)},
      {655, std::string("~~~+++~~~ATH0!\0", 15)},
      {736, std::string("\x34\x12\xEF\xBE", 4)},
      {740, std::string("ATZ!\0", 5)},
      {821, std::string("\0", 1)},
      {1388, std::string("last\0", 5)},
      {1469, std::string("\x02", 1)},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(file.substr(f.offset, f.bytes.size()), f.bytes) << "at offset " << f.offset;
  }
}

TEST_F(SettingsFileTest, ARestartReadsEveryFieldBack) {
  LoadSettings();
  CommSettings.line = LineSettings{300, 5, 4, 0, 1, 0};
  for (int i = 0; i < kMacroCount; ++i) {
    std::snprintf(CommSettings.macros[i], kTextFieldSize, "macro %d ~!", i + 1);
  }
  std::strcpy(CommSettings.hangupString, "ATH");
  CommSettings.redialTimeout = 65535;
  CommSettings.port = 2;
  const SettingsImage saved = EncodeSettings(CommSettings);
  SaveSettings();

  std::memset(&CommSettings, 0, sizeof CommSettings);
  LoadSettings();
  EXPECT_EQ(EncodeSettings(CommSettings), saved);
}

// The ZMODEM choices go into the block after the record and come back at the
// next start; left at their defaults, the file stays the record alone.
TEST_F(SettingsFileTest, ZmodemChoicesAreKeptAfterTheRecordOnlyWhenChanged) {
  LoadSettings();
  SaveSettings();
  EXPECT_EQ(ReadFileBytes("KESTREL.CFG").size(), 1470u);
  ZmodemPreferences = ZmodemSettings{false, true};
  SaveSettings();
  const std::string file = ReadFileBytes("KESTREL.CFG");
  EXPECT_EQ(file.size(), 1480u);
  EXPECT_EQ(file.substr(1470), std::string("KXT\1\4\0\0\0\0\1", 10));
  ZmodemPreferences = ZmodemSettings{};
  LoadSettings();
  EXPECT_EQ(ZmodemPreferences, (ZmodemSettings{false, true}));
  // A file without the block brings back the defaults.
  WriteFileBytes("KESTREL.CFG", file.substr(0, 1470));
  LoadSettings();
  EXPECT_EQ(ZmodemPreferences, ZmodemSettings{});
}

TEST_F(SettingsFileTest, AShortFileReplacesOnlyTheBytesItHas) {
  // 7 + 3 bytes: the line group and the first three characters of the init
  // string, whose terminator and everything after keep the defaults.
  WriteFileBytes("KESTREL.CFG", std::string("\x60\x09\x07\x01\x00\x00\x00XYZ", 10));
  LoadSettings();
  EXPECT_EQ(CommSettings.line, (LineSettings{2400, 7, 1, 0, 0, 0}));
  EXPECT_STREQ(CommSettings.initString, "XYZ0 S7=60 S11=55 V1 X4 &D2!");
  EXPECT_STREQ(CommSettings.dialCommand, "ATDT");
  EXPECT_EQ(CommSettings.port, 1);
}

TEST_F(SettingsFileTest, ALongerFileIsReadOnlyToItsRecordAndFieldsStayTerminated) {
  // Every byte 'A': no string field has a terminator in the file.
  WriteFileBytes("KESTREL.CFG", std::string(2000, 'A'));
  LoadSettings();
  EXPECT_EQ(std::strlen(CommSettings.initString), kTextFieldSize - 1);
  EXPECT_EQ(std::strlen(CommSettings.macros[8]), kTextFieldSize - 1);
  EXPECT_EQ(CommSettings.line.baud, 0x4141);
  EXPECT_EQ(CommSettings.port, 'A');
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The mode string a reader that knows only the record's layout and the MODE
// command's rules builds from a stored baud field: 300 as 30, every other
// value in hundreds.
std::string OldReadersMode(std::uint16_t stored) {
  const unsigned field = stored == 300 ? 30u : stored / 100u;
  return "COM1:" + std::to_string(field) + ",N,8,1";
}

// Every rate the file could hold before keeps its value; 115200 and 230400
// go in as values such a reader refuses (so its port stays at the last good
// rate), and come back out as the rates.
TEST(BaudField, KeepsEveryOldRateAndStoresTheFastOnesAsValuesAnOldReaderRefuses) {
  for (std::uint32_t rate : {300u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(StoredBaud(rate), rate);
    EXPECT_EQ(BaudRate(static_cast<std::uint16_t>(rate)), rate);
    platform::DCB dcb{};
    ASSERT_EQ(platform::BuildCommDCB(OldReadersMode(static_cast<std::uint16_t>(rate)).c_str(), &dcb), 0);
    EXPECT_EQ(dcb.BaudRate, rate);
  }
  struct Wide {
    std::uint32_t rate;
    std::uint16_t stored;
  };
  for (const Wide& w : {Wide{115200, 11520}, Wide{230400, 23040}}) {
    SCOPED_TRACE(w.rate);
    EXPECT_EQ(StoredBaud(w.rate), w.stored);
    EXPECT_EQ(BaudRate(w.stored), w.rate);
    platform::DCB dcb{};
    dcb.BaudRate = 4800;
    EXPECT_EQ(platform::BuildCommDCB(OldReadersMode(w.stored).c_str(), &dcb), -1) << OldReadersMode(w.stored);
    EXPECT_EQ(dcb.BaudRate, 4800u) << "the old reader's last good rate stays";
  }
  // Why not 1152 (115200 in hundreds): the old reader would take it as 11,
  // the MODE command's 110 baud, and run the port at a wrong rate.
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB(OldReadersMode(1152).c_str(), &dcb), 0);
  EXPECT_EQ(dcb.BaudRate, 110u);
  // Rates the field cannot hold, and a stored form asked for as a rate.
  EXPECT_EQ(StoredBaud(460800), 0);
  EXPECT_EQ(StoredBaud(11520), 0);
}

// A file written with 115200 keeps the layout: only the baud field differs
// from one written with 9600, and it holds the stored form.
TEST_F(SettingsFileTest, AFileWith115200KeepsTheLayoutAndReadsBackAs115200) {
  LoadSettings();
  CommSettings.line.baud = 9600;
  SaveSettings();
  const std::string at9600 = testing::ReadFileBytes("KESTREL.CFG");
  CommSettings.line.baud = StoredBaud(115200);
  SaveSettings();
  const std::string at115200 = testing::ReadFileBytes("KESTREL.CFG");
  ASSERT_EQ(at115200.size(), 1470u);
  EXPECT_EQ(at9600.substr(2), at115200.substr(2));
  EXPECT_EQ(static_cast<unsigned char>(at9600[0]) | static_cast<unsigned char>(at9600[1]) << 8, 9600);
  EXPECT_EQ(static_cast<unsigned char>(at115200[0]) | static_cast<unsigned char>(at115200[1]) << 8, 11520);
  LoadSettings();
  EXPECT_EQ(BaudRate(CommSettings.line.baud), 115200u);
}

}  // namespace
}  // namespace kestrel
