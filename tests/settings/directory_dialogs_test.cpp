// The Phone Number Directory and its entry editor, driven by clicks and keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/comm_settings.h"
#include "platform/comm/testing.h"
#include "platform/sys/testing.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "res/ids.h"
#include "settings/dial_directory.h"
#include "settings/dialog_fixture.h"

namespace kestrel {
namespace {

namespace pt = platform::testing;
using namespace kestrel::testing;
using platform::VK_BACK;
using platform::VK_END;
using platform::VK_ESCAPE;

constexpr int kList = 190;
// The directory's buttons are narrower than their names; these are what shows.
const char kCancelButton[] = "Cance";
const char kDeleteButton[] = "Delet";
const char kRedialButton[] = "Redia";
const char kSaveButton[] = "[Save";

// One 51-byte record as KESTREL.DIR holds it.
std::string Record(const std::string& service, const std::string& phone, LineSettings line) {
  DialEntry e{};
  std::memcpy(e.service, service.data(), std::min(service.size(), sizeof e.service));
  std::memcpy(e.phone, phone.data(), std::min(phone.size(), sizeof e.phone));
  e.line = line;
  const DialEntryImage image = EncodeDialEntry(e);
  return std::string(image.begin(), image.end());
}

// A whole directory file whose entry n (1 to 50) is "Service n" at "555-000n"
// with a baud rate of its own.
std::string NumberedDirectory() {
  std::string file;
  const std::uint16_t bauds[] = {300, 1200, 2400, 4800, 9600};
  for (int n = 1; n <= kDirectoryEntries; ++n) {
    file += Record("Service " + std::to_string(n), "555-" + std::to_string(1000 + n), {bauds[n % 5], 7, 2, 0, 2, 0});
  }
  return file;
}

class DirectoryTest : public ProgramTest {
 protected:
  // What the line got for a dial of phone with the default modem strings.
  static std::string Dialled(const std::string& phone) { return "ATDT" + phone + "\r"; }
};

TEST_F(DirectoryTest, WithoutAFileShowsThePresetAnd49BlankEntriesWithTheLiveSettings) {
  Start();
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), Check([&] {
         EXPECT_TRUE(Shows("Phone Number Directory"));
         EXPECT_TRUE(Shows("1 ) Telehack (telnet)           telehack.com:23  1200 8N2")) << pt::ScreenText();
         EXPECT_TRUE(Shows("2 )                                              1200 8N1"));
         lines = ListLines(kList);
       }),
       ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  for (int i = 1; i < kDirectoryEntries; ++i) {
    char expected[80];
    std::snprintf(expected, sizeof expected, "%-2d) %24s %18s  1200 8N1", i + 1, "", "");
    EXPECT_EQ(lines[i], expected);
  }

  // Blank entries take the live settings of the moment; entry 1 is kept.
  CommSettings.line = LineSettings{2400, 7, 2, 1, 0, 1};
  Run({Menu('p', 'd'), Check([&] { lines = ListLines(kList); }), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " 1200 8N2");
  EXPECT_EQ(lines[49].substr(lines[49].size() - 9), " 2400 7E1");
  EXPECT_EQ(DialDirectory[49].line, CommSettings.line);
}

TEST_F(DirectoryTest, DoubleClickDialsThatEntryAtOnce) {
  testing::WriteFileBytes("KESTREL.DIR", NumberedDirectory());
  Start();
  com1().ClearReceived();
  Run({Menu('p', 'd'), DoubleClickOn("3 ) Service 3")});
  EXPECT_FALSE(Shows("Phone Number Directory"));
  EXPECT_EQ(com1().ReceivedText(), Dialled("555-1003"));
  EXPECT_EQ(CommSettings.line, (LineSettings{4800, 7, 2, 0, 2, 0}));
  const platform::DeviceLineSettings& applied = com1().AppliedSettings().back().settings;
  EXPECT_EQ(applied.baud, 4800u);
  EXPECT_EQ(applied.dataBits, 7);
  EXPECT_EQ(applied.parity, platform::Parity::Even);
  EXPECT_EQ(applied.stopBits, platform::StopBits::Two);
  EXPECT_FALSE(applied.outX);

  // Settings > Communication now shows the entry's settings.
  Run({Menu('s', 'c'), Check([] {
         EXPECT_EQ(RadioMark("4800"), "●");
         EXPECT_EQ(RadioMark("Even"), "●");
         EXPECT_EQ(RadioMark("Off", "Echo"), "●");
       }),
       ClickOn("Cancel")});
}

TEST_F(DirectoryTest, DialTakesEntry1UntilALineIsClickedAndTheClickLastsToLaterOpenings) {
  testing::WriteFileBytes("KESTREL.DIR", NumberedDirectory());
  Start();
  com1().ClearReceived();
  Run({Menu('p', 'd'), ClickOn("Dial")});
  EXPECT_EQ(com1().ReceivedText(), Dialled("555-1001"));

  com1().ClearReceived();
  Run({Menu('p', 'd'), ClickOn("5 ) Service 5"), ClickOn("2 ) Service 2"), ClickOn(kCancelButton)});
  EXPECT_EQ(com1().ReceivedText(), "");
  Run({Menu('p', 'd'), ClickOn("Dial")});
  EXPECT_EQ(com1().ReceivedText(), Dialled("555-1002"));
}

TEST_F(DirectoryTest, EscapeAndRedialLeaveTheDirectoryOpen) {
  Start();
  com1().ClearReceived();
  Run({Menu('p', 'd'), Key(VK_ESCAPE), ClickOn(kRedialButton),
       Check([] { EXPECT_TRUE(Shows("Phone Number Directory")); }), ClickOn(kCancelButton)});
  EXPECT_FALSE(Shows("Phone Number Directory"));
  EXPECT_EQ(com1().ReceivedText(), "");
}

TEST_F(DirectoryTest, EditThenCancelChangesNothing) {
  testing::WriteFileBytes("KESTREL.DIR", NumberedDirectory());
  Start();
  std::vector<std::string> before, after;
  const DialEntry entry2 =
      DecodeDialEntry(reinterpret_cast<const std::uint8_t*>(NumberedDirectory().data()) + dir::kEntrySize);
  Run({Menu('p', 'd'), Check([&] { before = ListLines(kList); }), ClickOn("2 ) Service 2"), ClickOn("Edit"), Check([] {
         EXPECT_TRUE(Shows("Add/Change Communications Parameters"));
         EXPECT_TRUE(Shows("Service 2"));
         EXPECT_EQ(RadioMark("2400"), "●");
         EXPECT_EQ(RadioMark("2", "StopBits"), "●");
       }),
       Type("XYZ"), ClickOn("9600"), ClickOn("On", "Echo"), ClickOn("Cancel"), Check([&] { after = ListLines(kList); }),
       ClickOn(kCancelButton)});
  EXPECT_EQ(after, before);
  EXPECT_EQ(EncodeDialEntry(DialDirectory[1]), EncodeDialEntry(entry2));
}

TEST_F(DirectoryTest, EditThenOkRewritesTheLineAndCutsNameAndNumber) {
  Start();
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), ClickOn("4 )"), ClickOn("Edit"),
       // The focus starts in the name field; Tab goes on to the number.
       Type("Night Owl"), Key(platform::VK_TAB), Type("555-0199"), ClickOn("2400"), ClickOn("7 Bits"), ClickOn("Odd"),
       ClickOn("2", "StopBits"), ClickOn("OK"), Check([&] { lines = ListLines(kList); }), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[3], "4 ) Night Owl                          555-0199  2400 7O2");
  EXPECT_STREQ(DialDirectory[3].service, "Night Owl");
  EXPECT_EQ(DialDirectory[3].line, (LineSettings{2400, 7, 1, 1, 2, 1}));

  // Longer texts than the record holds, as a paste would put them there.
  Run({Menu('p', 'd'), ClickOn("4 )"), ClickOn("Edit"), Check([] {
         const platform::HWND editor = ActiveDialog();
         platform::SetDlgItemText(editor, kEntryServiceField, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
         platform::SetDlgItemText(editor, kEntryPhoneField, "1234567890123456789012");
       }),
       ClickOn("OK"), ClickOn(kCancelButton)});
  EXPECT_STREQ(DialDirectory[3].service, "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_STREQ(DialDirectory[3].phone, "123456789012345678");
}

// An entry at a fast rate: chosen in the editor, shown in its line as the
// rate, written to the file as the record stores it, and dialled at it.
TEST_F(DirectoryTest, AnEntryAtAFastRateShowsItsRateAndIsSavedAndDialledAtIt) {
  Start();
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), ClickOn("2 )"), ClickOn("Edit"), Type("Console"), Key(platform::VK_TAB), Type("5"),
       ClickOn("115200"), ClickOn("OK"), ClickOn("3 )"), ClickOn("Edit"), ClickOn("57600"), ClickOn("OK"),
       Check([&] { lines = ListLines(kList); }), ClickOn(kSaveButton), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  // "%-2i) %-24s %18s %5u": a six-digit rate takes one column more.
  EXPECT_EQ(lines[1], "2 ) Console" + std::string(17, ' ') + " " + std::string(17, ' ') + "5 115200 8N1");
  EXPECT_EQ(lines[2], "3 ) " + std::string(24, ' ') + " " + std::string(18, ' ') + " 57600 8N1");
  const std::string file = testing::ReadFileBytes("KESTREL.DIR");
  ASSERT_EQ(file.size(), 2550u);
  EXPECT_EQ(static_cast<unsigned char>(file[51 + 44]) | static_cast<unsigned char>(file[51 + 45]) << 8, 11520);
  EXPECT_EQ(static_cast<unsigned char>(file[102 + 44]) | static_cast<unsigned char>(file[102 + 45]) << 8, 57600);

  com1().ClearReceived();
  Run({Menu('p', 'd'), DoubleClickOn("2 ) Console")});
  EXPECT_EQ(com1().AppliedSettings().back().settings.baud, 115200u);
  EXPECT_EQ(com1().ReceivedText(), Dialled("5"));
}

TEST_F(DirectoryTest, DeleteEmptiesNameAndNumberAndKeepsTheLineSettings) {
  testing::WriteFileBytes("KESTREL.DIR", NumberedDirectory());
  Start();
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), ClickOn("7 ) Service 7"), ClickOn(kDeleteButton), Check([&] { lines = ListLines(kList); }),
       ClickOn(kSaveButton), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[6], "7 )                                              2400 7E2");
  EXPECT_EQ(lines[7].substr(0, 13), "8 ) Service 8");
  const std::string file = testing::ReadFileBytes("KESTREL.DIR");
  ASSERT_EQ(file.size(), 2550u);
  EXPECT_EQ(file.substr(6 * 51, 51), Record("", "", {2400, 7, 2, 0, 2, 0}));
}

// "&Edit" and "D&elete" share Alt+E: a press goes on from the focus to the
// next of them, and Enter presses the one reached, so both can be had from
// the keyboard. After the editor the focus is back on Edit.
TEST_F(DirectoryTest, AltEReachesEditAndThenDeleteAndEnterPressesThem) {
  testing::WriteFileBytes("KESTREL.DIR", NumberedDirectory());
  Start();
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), ClickOn("7 ) Service 7"), Alt('e'), Key(platform::VK_RETURN),
       Check([] { EXPECT_TRUE(Shows("Add/Change Communications Parameters")); }), Key(VK_ESCAPE), Alt('e'),
       Key(platform::VK_RETURN), Check([&] { lines = ListLines(kList); }), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[6], "7 )                                              2400 7E2");
}

// An entry far down the list, edited or emptied: its new line is the selected
// one and is in view when the editor has closed.
TEST_F(DirectoryTest, TheEditedLineStaysSelectedAndInView) {
  testing::WriteFileBytes("KESTREL.DIR", NumberedDirectory());
  Start();
  auto selectedAndShown = [](const std::string& text) {
    int x = 0;
    int y = 0;
    ASSERT_TRUE(Locate(text, "", &x, &y)) << text << "\n" << pt::ScreenText();
    EXPECT_TRUE(pt::IsReverse(x, y)) << text;
  };
  std::vector<Action> actions{Menu('p', 'd'), Key(VK_END)};
  for (int i = 0; i < 10; ++i) actions.push_back(Key(platform::VK_UP));  // entry 40
  for (Action a : {Alt('e'), Key(platform::VK_RETURN), Key(VK_END)}) actions.push_back(a);
  for (int i = 0; i < 2; ++i) actions.push_back(Key(VK_BACK));  // "Service 40" loses its number
  for (Action a : {Type("Edited"), Key(platform::VK_RETURN), Check([&] { selectedAndShown("40) Service Edited"); }),
                   Alt('e'), Key(platform::VK_RETURN), Check([&] { selectedAndShown("40)                         "); }),
                   ClickOn(kCancelButton)})
    actions.push_back(a);
  Run(actions);
  EXPECT_EQ(SelectedIndex, 39);
  EXPECT_STREQ(DialDirectory[39].service, "");
}

TEST_F(DirectoryTest, SaveWritesTheTableAndAReopeningShowsTheSameLines) {
  Start();
  std::vector<std::string> saved, reopened;
  Run({Menu('p', 'd'), ClickOn("2 )"), ClickOn("Edit"), Type("Saved one"), Key(platform::VK_TAB), Type("42"),
       ClickOn("OK"), ClickOn(kSaveButton), Check([&] {
         saved = ListLines(kList);
         EXPECT_TRUE(Shows("Phone Number Directory")) << "Save leaves the dialog open";
       }),
       ClickOn(kCancelButton)});
  const std::string file = testing::ReadFileBytes("KESTREL.DIR");
  ASSERT_EQ(file.size(), 2550u);
  EXPECT_EQ(file.substr(0, 51), Record("Telehack (telnet)", "telehack.com:23", PresetEntry().line));

  // Changes after the save are lost: the table is read from the file again.
  DialDirectory[1] = DialEntry{};
  Run({Menu('p', 'd'), Check([&] { reopened = ListLines(kList); }), ClickOn(kCancelButton)});
  EXPECT_EQ(reopened, saved);
  EXPECT_EQ(reopened[1].substr(0, 13), "2 ) Saved one");
}

TEST_F(DirectoryTest, SaveOnAFullDiskKeepsTheOldFileSaysWhyAndLeavesTheDialogOpen) {
  const std::string old = NumberedDirectory();
  testing::WriteFileBytes("KESTREL.DIR", old);
  Start();
  bool told = false, stillOpen = false;
  Run({Menu('p', 'd'), ClickOn("2 )"), ClickOn("Delet"), Check([] { pt::FailNextWrites(1); }), ClickOn(kSaveButton),
       Check([&] { told = Shows("KESTREL.DIR was not saved.") && Shows("Writing failed: No space left on device."); }),
       Key(platform::VK_RETURN), Check([&] { stillOpen = Shows("Phone Number Directory"); }), ClickOn(kCancelButton)});
  pt::FailNextWrites(0);
  EXPECT_TRUE(told);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(testing::ReadFileBytes("KESTREL.DIR"), old);
}

TEST_F(DirectoryTest, WithoutAFileUnsavedEditsLastForEntry1Only) {
  Start();
  Run({Menu('p', 'd'), ClickOn("1 )"), ClickOn("Edit"), Type("First"), ClickOn("OK"), ClickOn("2 )"), ClickOn("Edit"),
       Type("Second"), ClickOn("OK"), ClickOn(kCancelButton)});
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), Check([&] { lines = ListLines(kList); }), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0].substr(0, 10), "1 ) First ");
  EXPECT_EQ(lines[1].substr(0, 10), "2 )       ");
}

TEST_F(DirectoryTest, AShortFileReplacesOnlyTheEntriesItCovers) {
  Start();
  // First opening without a file: entries 2 to 50 become blank entries.
  Run({Menu('p', 'd'), ClickOn(kCancelButton)});
  // One whole record and most of a second (its line settings are missing).
  std::string file =
      Record("Short", "1", {9600, 8, 0, 1, 0, 1}) + Record("Part", "22", {300, 5, 4, 0, 0, 0}).substr(0, 44);
  testing::WriteFileBytes("KESTREL.DIR", file);
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), Check([&] { lines = ListLines(kList); }), ClickOn(kCancelButton)});
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0], "1 ) Short                                     1  9600 8N1");
  EXPECT_EQ(lines[1], "2 ) Part                                     22  1200 8N1");
  EXPECT_EQ(lines[2], "3 )                                              1200 8N1");
}

TEST_F(DirectoryTest, AZeroRecordIsShownAndEditedWithoutAnyBaudChecked) {
  // A file of one record: the rest are the zero records of the start.
  testing::WriteFileBytes("KESTREL.DIR", Record("Only", "1", {1200, 8, 0, 1, 0, 1}));
  Start();
  std::vector<std::string> lines;
  Run({Menu('p', 'd'), ClickOn("2 )"), ClickOn("Edit"), Check([] {
         for (const char* baud : {"9600", "4800", "2400", "1200", "300"}) {
           EXPECT_EQ(RadioMark(baud), "○") << baud;
         }
         for (const char* bits : {"8 Bits", "4 Bits"}) EXPECT_EQ(RadioMark(bits), "○") << bits;
         EXPECT_EQ(RadioMark("None"), "●");
       }),
       Type("Zero"), ClickOn("OK"), Check([&] { lines = ListLines(kList); }), ClickOn(kCancelButton)});
  EXPECT_EQ(lines[1], "2 ) Zero" + std::string(44, ' ') + "0 0N1");
  EXPECT_EQ(DialDirectory[1].line, (LineSettings{0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrel
