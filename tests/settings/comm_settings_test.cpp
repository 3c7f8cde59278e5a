#include "core/comm_settings.h"
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
