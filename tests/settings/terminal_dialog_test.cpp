// Settings > Terminal...: the dialog, and the settings it sets kept across a
// restart in the block after KESTREL.CFG's record, where a reader of the
// record alone does not see them.
#include "settings/terminal_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "core/comm_settings.h"
#include "core/extended_settings.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "settings/dialog_fixture.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace kestrel::testing;
using platform::VK_ESCAPE;
using platform::VK_RETURN;

const char kOn[] = "●";
const char kOff[] = "○";

class TerminalDialogTest : public ProgramTest {};

TEST_F(TerminalDialogTest, ShowsTheSettingsInForceAndCommitsOnOkOnly) {
  Start();
  Run({Menu('s', 't'), Check([] {
         EXPECT_TRUE(Shows("Terminal"));
         EXPECT_EQ(RadioMark("Dumb"), kOn);
         EXPECT_EQ(RadioMark("ANSI"), kOff);
         EXPECT_EQ(RadioMark("CP437"), kOn);
         EXPECT_EQ(RadioMark("UTF-8"), kOff);
       }),
       ClickOn("ANSI"), ClickOn("UTF-8"), Check([] {
         EXPECT_EQ(RadioMark("ANSI"), kOn);
         EXPECT_EQ(RadioMark("Dumb"), kOff);
         EXPECT_EQ(RadioMark("UTF-8"), kOn);
       }),
       Key(VK_ESCAPE)});
  EXPECT_EQ(ExtendedSettings, ExtendedSettingsRecord{});

  Run({Menu('s', 't'), ClickOn("ANSI"), Key(VK_RETURN)});
  EXPECT_EQ(ExtendedSettings, (ExtendedSettingsRecord{TerminalMode::kAnsi, CharacterSet::kCp437}));
  Run({Menu('s', 't'), Check([] { EXPECT_EQ(RadioMark("ANSI"), kOn); }), ClickOn("UTF-8"), ClickOn("Dumb"),
       Key(VK_RETURN)});
  EXPECT_EQ(ExtendedSettings, (ExtendedSettingsRecord{TerminalMode::kDumb, CharacterSet::kUtf8}));
}

TEST_F(TerminalDialogTest, TheChoiceIsSavedAfterTheRecordAndReadBackAtTheNextStart) {
  Start();
  Run({Menu('s', 't'), ClickOn("ANSI"), ClickOn("UTF-8"), Key(VK_RETURN), Menu('f', 's')});
  const std::string file = ReadFileBytes("KESTREL.CFG");
  ASSERT_EQ(file.size(), 1470u + 10u);
  // The record is as a save of the record alone makes it: a reader of that
  // layout reads the same settings.
  const SettingsImage image = EncodeSettings(CommSettings);
  EXPECT_EQ(file.substr(0, 1470), std::string(image.begin(), image.end()));
  // ZMODEM's two choices follow at their defaults: auto-start on, resume off.
  EXPECT_EQ(file.substr(1470), std::string("KXT\1\4\0\1\1\1\0", 10));

  ExtendedSettings = ExtendedSettingsRecord{};
  LoadSettings();
  EXPECT_EQ(ExtendedSettings, (ExtendedSettingsRecord{TerminalMode::kAnsi, CharacterSet::kUtf8}));
  // Back to the defaults: the file is the record alone again.
  Run({Menu('s', 't'), ClickOn("Dumb"), ClickOn("CP437"), Key(VK_RETURN), Menu('f', 's')});
  EXPECT_EQ(ReadFileBytes("KESTREL.CFG").size(), 1470u);
}

TEST(ExtendedSettingsFile, AFileOfTheRecordAloneOrWithForeignBytesGivesTheDefaults) {
  ScopedTempDir dir;
  const SettingsImage image = EncodeSettings(DefaultSettings());
  const std::string record(image.begin(), image.end());
  struct Case {
    const char* name;
    std::string after;
    ExtendedSettingsRecord read;
  };
  const Case cases[] = {
      {"the record alone", "", {}},
      {"bytes another program left", "some trailing notes\n", {}},
      {"our block", std::string("KXT\1\2\0\1\0", 8), {TerminalMode::kAnsi, CharacterSet::kCp437}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("KESTREL.CFG", record + c.after);
    ExtendedSettings = ExtendedSettingsRecord{TerminalMode::kAnsi, CharacterSet::kUtf8};
    LoadSettings();
    EXPECT_EQ(ExtendedSettings, c.read);
    EXPECT_EQ(CommSettings.port, 1);
  }
  // A short file of the record's layout: the record's rules, and defaults after it.
  WriteFileBytes("KESTREL.CFG", record.substr(0, 100));
  LoadSettings();
  EXPECT_EQ(ExtendedSettings, ExtendedSettingsRecord{});
}

}  // namespace
}  // namespace kestrel
