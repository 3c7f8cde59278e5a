// What the command line sets for one run: the port uses it, a save does not
// keep it, until the user chooses the value himself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_window.h"
#include "core/comm_settings.h"
#include "core/extended_settings.h"
#include "core/run_settings.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "settings/dialog_fixture.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace pt = platform::testing;
using namespace kestrel::testing;

class RunSettingsTest : public ProgramTest {
 protected:
  void TearDown() override {
    ClearRunSettings();
    ProgramTest::TearDown();
  }
  void StartWith(const std::vector<std::string>& args) {
    const CommandLine line = ParseCommandLine(args);
    ASSERT_EQ(line.action, CommandLine::Action::kRun) << line.error;
    ASSERT_TRUE(StartUp(1, platform::SW_SHOWNORMAL, line));
    pt::RunUntilIdle();
  }
  static CommSettingsRecord Saved() {
    const std::string file = ReadFileBytes("KESTREL.CFG");
    EXPECT_EQ(file.size(), cfg::kFileSize);
    SettingsImage image{};
    std::copy(file.begin(), file.begin() + static_cast<long>(std::min(file.size(), image.size())), image.begin());
    CommSettingsRecord record{};
    DecodeSettings(image, record);
    return record;
  }
};

TEST_F(RunSettingsTest, ARateForTheRunIsAppliedButSavedOnlyOnceTheUserChoosesOne) {
  WriteSettingsFile([](CommSettingsRecord& s) { s.line.baud = 2400; });
  StartWith({"-b", "38400"});
  ASSERT_FALSE(com1().AppliedSettings().empty());
  EXPECT_EQ(com1().AppliedSettings().back().settings.baud, 38400u);
  Run({Menu('f', 's')});
  EXPECT_EQ(Saved().line.baud, 2400) << "the file keeps its own rate";
  EXPECT_EQ(CommSettings.line.baud, 38400);

  // OK in Settings > Communication with another parity but the same rate: the
  // parity is saved, the run's rate still is not.
  Run({Menu('s', 'c'), ClickOn("Even"), ClickOn("OK"), Menu('f', 's')});
  EXPECT_EQ(Saved().line.baud, 2400);
  EXPECT_EQ(Saved().line.parity, 2);

  // A rate chosen there is the user's.
  Run({Menu('s', 'c'), ClickOn("9600"), ClickOn("OK"), Menu('f', 's')});
  EXPECT_EQ(Saved().line.baud, 9600);
}

TEST_F(RunSettingsTest, ATerminalModeForTheRunIsShownButSavedOnlyOnceTheUserChoosesOne) {
  StartWith({"--ansi"});
  EXPECT_EQ(ExtendedSettings.terminalMode, TerminalMode::kAnsi);
  com1().Send("\x1b[31mred\x1b[6n");
  for (int i = 0; i < 10; ++i) {
    ReceiveSlice();
    pt::RunUntilIdle();
  }
  EXPECT_EQ(pt::Row(1).substr(0, 3), "red");
  EXPECT_EQ(pt::ForegroundAt(0, 1), 1);
  Run({Menu('f', 's')});
  EXPECT_EQ(ReadFileBytes("KESTREL.CFG").size(), cfg::kFileSize) << "the run's mode is not saved";

  // Chosen in Settings > Terminal..., the mode is the user's and is saved.
  Run({Menu('s', 't'), ClickOn("Dumb"), ClickOn("OK"), Menu('s', 't'), ClickOn("ANSI"), ClickOn("OK"), Menu('f', 's')});
  const std::string file = ReadFileBytes("KESTREL.CFG");
  ASSERT_EQ(file.size(), cfg::kFileSize + cfgext::kHeaderSize + cfgext::kFieldsSize);
  EXPECT_EQ(file[cfg::kFileSize + cfgext::kHeaderSize + cfgext::kTerminalMode], 1);
}

TEST_F(RunSettingsTest, DumbForTheRunOverASavedAnsiKeepsTheFilesAnsi) {
  const SettingsImage record = EncodeSettings(DefaultSettings());
  const std::vector<std::uint8_t> block = EncodeExtendedSettings({TerminalMode::kAnsi, CharacterSet::kUtf8});
  std::string file(record.begin(), record.end());
  file.append(block.begin(), block.end());
  WriteFileBytes("KESTREL.CFG", file);
  StartWith({"--dumb"});
  EXPECT_EQ(ExtendedSettings.terminalMode, TerminalMode::kDumb);
  EXPECT_EQ(ExtendedSettings.characterSet, CharacterSet::kUtf8);
  Run({Menu('f', 's')});
  EXPECT_EQ(ReadFileBytes("KESTREL.CFG"), file);
}

// Files of the old layout keep their meaning: 9600 opens the port at 9600,
// and the dialog shows it chosen among the nine rates.
TEST_F(RunSettingsTest, AFileAt9600ReadsAs9600) {
  WriteSettingsFile([](CommSettingsRecord& s) { s.line.baud = 9600; });
  StartWith({});
  EXPECT_EQ(com1().AppliedSettings().back().settings.baud, 9600u);
  Run({Menu('s', 'c'), Check([] {
         EXPECT_EQ(RadioMark("9600"), "●");
         EXPECT_EQ(RadioMark("19200"), "○");
         EXPECT_EQ(RadioMark("115200"), "○");
       }),
       ClickOn("Cancel")});
}

TEST_F(RunSettingsTest, DiallingAnEntryMakesItsLineSettingsTheOnesSaved) {
  WriteSettingsFile([](CommSettingsRecord& s) { s.line.baud = 2400; });
  StartWith({"--baud", "57600", "--direct"});
  // The preset entry 1: 1200 baud, echo off.
  Run({Menu('p', 'd'), ClickOn("Dial"), Menu('f', 's')});
  EXPECT_EQ(Saved().line.baud, 1200);
  EXPECT_EQ(Saved().line.echo, 0);
}

TEST_F(RunSettingsTest, ADirectLineTypesNoInitStringAndEchoesNothingForTheRun) {
  StartWith({"--direct"});
  EXPECT_EQ(com1().ReceivedText(), "") << "no modem string on a direct line";
  Run({Type("ls"), Key(platform::VK_RETURN)});
  EXPECT_EQ(com1().ReceivedText(), "ls\r");
  EXPECT_EQ(pt::Row(1).substr(0, 2), "  ") << "no local echo";
  Run({Menu('f', 's')});
  EXPECT_STREQ(Saved().initString, "ATE0 S7=60 S11=55 V1 X4 &D2!");
  EXPECT_EQ(Saved().line.echo, 1);

  // Modem Setup shows the run's empty init string; one typed there is kept.
  Run({Menu('s', 'm'), Check([] { EXPECT_TRUE(Shows("Modem Init String")); }), Type("ATZ!"), ClickOn("OK"),
       Menu('f', 's')});
  EXPECT_STREQ(Saved().initString, "ATZ!");
  EXPECT_EQ(Saved().line.echo, 1) << "echo is still the run's";
  EXPECT_EQ(com1().ReceivedText(), "ls\r") << "OK with the same port types nothing";
}

}  // namespace
}  // namespace kestrel
