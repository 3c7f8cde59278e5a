// The Settings menu's dialogs and the About box, driven by clicks and keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/comm_settings.h"
#include "platform/comm/testing.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "settings/dialog_fixture.h"

namespace kestrel {
namespace {

namespace pt = platform::testing;
using namespace kestrel::testing;
using platform::VK_BACK;
using platform::VK_END;
using platform::VK_ESCAPE;

const char kOn[] = "●";
const char kOff[] = "○";

// The labels of the six groups' buttons and where to look for each: the Echo
// and Xon groups both have "On" and "Off", and the stop bits' "1" and "2" are
// told from other digits by the group's title.
struct Button {
  // The text to look for on the screen. It need not be unique, since "On", "Off", "1" and "2" can
  // be found in more than one place.
  const char* label;
  // The group title from which the search for the label starts, or empty where the label is enough
  // by itself.
  const char* anchor;
};

// One set of line values and the marks the dialog must show for it. A button in neither list is
// not tested, so a case can name just the groups it is about.
struct CheckedCase {
  const char* what;
  LineSettings line;
  std::vector<Button> checked;
  std::vector<Button> unchecked;
};

class CommunicationsDialogTest : public ProgramTest {};

TEST_F(CommunicationsDialogTest, OpensWithTheLiveValuesChecked) {
  // The line values are, in order, baud, data bits, parity, a flag, the stop-bit code and another
  // flag; the two flags are those of Echo and Xon. Parity 0 to 4 shows as None, Odd, Even, Mark
  // and Space. Stop-bit code 0 shows "1", while 1 and 2 both show "2". A flag of 1 shows "On"; 0,
  // and also 5 or 3 in the last case, shows "Off".
  const CheckedCase cases[] = {
      {"the defaults",
       {1200, 8, 0, 1, 0, 1},
       {{"1200", ""}, {"8 Bits", ""}, {"None", ""}, {"1", "StopBits"}, {"On", "Echo"}, {"On", "Xon"}},
       {{"9600", ""},
        {"300", ""},
        {"19200", ""},
        {"38400", ""},
        {"57600", ""},
        {"115200", ""},
        {"7 Bits", ""},
        {"Even", ""},
        {"2", "StopBits"},
        {"Off", "Echo"},
        {"Off", "Xon"}}},
      {"115200, as the record stores it",
       {kStored115200, 8, 0, 1, 0, 1},
       {{"115200", ""}},
       {{"57600", ""}, {"38400", ""}, {"19200", ""}, {"9600", ""}, {"1200", ""}, {"300", ""}}},
      {"every other choice",
       {9600, 7, 2, 0, 2, 0},
       {{"9600", ""}, {"7 Bits", ""}, {"Even", ""}, {"2", "StopBits"}, {"Off", "Echo"}, {"Off", "Xon"}},
       {{"1200", ""}, {"8 Bits", ""}, {"None", ""}, {"1", "StopBits"}, {"On", "Echo"}, {"On", "Xon"}}},
      {"odd parity, stop-bit code 1 as two",
       {300, 5, 1, 1, 1, 1},
       {{"300", ""}, {"5 Bits", ""}, {"Odd", ""}, {"2", "StopBits"}},
       {{"1", "StopBits"}}},
      {"mark, space", {4800, 4, 3, 1, 0, 1}, {{"4800", ""}, {"4 Bits", ""}, {"Mark", ""}}, {}},
      {"space", {2400, 6, 4, 1, 0, 1}, {{"2400", ""}, {"6 Bits", ""}, {"Space", ""}}, {}},
      // From a damaged settings file: no button of the three table groups is
      // checked; the two-way groups show "else" choices.
      {"values in no table",
       {0, 9, 7, 5, 0, 3},
       {{"1", "StopBits"}, {"Off", "Echo"}, {"Off", "Xon"}},
       {{"9600", ""},
        {"4800", ""},
        {"2400", ""},
        {"1200", ""},
        {"300", ""},
        {"19200", ""},
        {"38400", ""},
        {"57600", ""},
        {"115200", ""},
        {"8 Bits", ""},
        {"7 Bits", ""},
        {"6 Bits", ""},
        {"5 Bits", ""},
        {"4 Bits", ""},
        {"None", ""},
        {"Even", ""},
        {"Odd", ""},
        {"Mark", ""},
        {"Space", ""}}},
  };
  Start();
  for (const CheckedCase& c : cases) {
    // The live record is set directly, without the port, because the dialog takes its marks from
    // the record each time it opens.
    CommSettings.line = c.line;
    Run({Menu('s', 'c'), Check([&] {
           // A failed ASSERT leaves just this lambda, so the click on Cancel still follows and the
           // next case does not start with the dialog open.
           ASSERT_TRUE(Shows("Communications Parameters")) << pt::ScreenText();
           for (const Button& b : c.checked) {
             EXPECT_EQ(RadioMark(b.label, b.anchor), kOn) << c.what << ": " << b.label;
           }
           for (const Button& b : c.unchecked) {
             EXPECT_EQ(RadioMark(b.label, b.anchor), kOff) << c.what << ": " << b.label;
           }
         }),
         ClickOn("Cancel")});
    // Opening and cancelling must not tidy up values that no button stands for, such as 9 data
    // bits or parity 7.
    EXPECT_EQ(CommSettings.line, c.line) << c.what;
  }
}

TEST_F(CommunicationsDialogTest, CancelAfterClicksChangesNothing) {
  Start();
  // The encoded image compares the whole record as the file would hold it, so a change outside the
  // line values is noticed too.
  const SettingsImage before = EncodeSettings(CommSettings);
  // The count grows with each time settings reach the port, so it also shows a repeat of the same
  // values, which a look at the last entry would miss.
  const std::size_t applied = com1().AppliedSettings().size();
  // The mark is checked before Cancel to prove that the clicks land. Without that, clicks that
  // missed their buttons would pass as a Cancel that worked.
  Run({Menu('s', 'c'), ClickOn("9600"), ClickOn("7 Bits"), ClickOn("Even"), ClickOn("2", "StopBits"),
       ClickOn("Off", "Echo"), ClickOn("Off", "Xon"),
       Check([] { EXPECT_EQ(RadioMark("9600"), kOn) << "the click checks the button"; }), ClickOn("Cancel")});
  EXPECT_FALSE(Shows("Communications Parameters"));
  EXPECT_EQ(EncodeSettings(CommSettings), before);
  EXPECT_EQ(com1().AppliedSettings().size(), applied);
}

TEST_F(CommunicationsDialogTest, OkCommitsButThePortChangesOnlyAtModemOk) {
  Start();
  // Drops what the port received while starting, so the last check sees just what the two dialogs
  // cause.
  com1().ClearReceived();
  const std::size_t applied = com1().AppliedSettings().size();
  Run({Menu('s', 'c'), ClickOn("9600"), ClickOn("7 Bits"), ClickOn("Mark"), ClickOn("2", "StopBits"),
       ClickOn("Off", "Echo"), ClickOn("Off", "Xon"), ClickOn("OK")});
  // Mark is stored as parity 3 and two stop bits as code 2. A click on "2" gives code 2, never the
  // 1 that the dialog also shows as two.
  EXPECT_EQ(CommSettings.line, (LineSettings{9600, 7, 3, 0, 2, 0}));
  ASSERT_EQ(com1().AppliedSettings().size(), applied) << "OK here does not touch the port";
  EXPECT_EQ(com1().AppliedSettings().back().settings.baud, 1200u);

  // Nothing is changed in Modem Setup. Its OK alone hands the line values stored earlier to the
  // port, and does so exactly once.
  Run({Menu('s', 'm'), ClickOn("OK")});
  ASSERT_EQ(com1().AppliedSettings().size(), applied + 1);
  const platform::DeviceLineSettings& now = com1().AppliedSettings().back().settings;
  EXPECT_EQ(now.baud, 9600u);
  EXPECT_EQ(now.dataBits, 7);
  EXPECT_EQ(now.parity, platform::Parity::Mark);
  EXPECT_EQ(now.stopBits, platform::StopBits::Two);
  EXPECT_FALSE(now.outX);
  EXPECT_EQ(com1().ReceivedText(), "") << "the same port: nothing is typed";
}

TEST_F(CommunicationsDialogTest, AValueInNoTableStaysUntilItsGroupIsClicked) {
  // A damaged KESTREL.CFG: baud 0, data bits 9, parity 7.
  std::string cfg = std::string("\x00\x00\x09\x07\x01\x00\x01", 7);
  // The file must be there before Start(), which loads it. Its seven bytes are the baud as two
  // bytes and one byte for each of the other five line values; the length is given because the
  // text holds zero bytes.
  testing::WriteFileBytes("KESTREL.CFG", cfg);
  Start();
  ASSERT_EQ(CommSettings.line, (LineSettings{0, 9, 7, 1, 0, 1}));
  // The click on "Odd" turns parity 7 into 1, while baud 0 and 9 data bits go through OK
  // unchanged. The next round replaces the baud in the same way and leaves the 9.
  Run({Menu('s', 'c'), ClickOn("Odd"), ClickOn("OK")});
  EXPECT_EQ(CommSettings.line, (LineSettings{0, 9, 1, 1, 0, 1}));
  Run({Menu('s', 'c'), ClickOn("2400"), ClickOn("OK")});
  EXPECT_EQ(CommSettings.line, (LineSettings{2400, 9, 1, 1, 0, 1}));
}

// The four fast rates: a click stores each as the record keeps it (115200 as
// 11520), OK in Modem Setup applies it, and the dialog shows it chosen again.
TEST_F(CommunicationsDialogTest, TheFastRatesAreChosenStoredAndApplied) {
  // The stored rate is 16 bits wide and ends at 65535, so 115200 cannot be kept as it is; the
  // applied rate needs the wider type.
  struct Case {
    const char* label;
    std::uint16_t stored;
    unsigned applied;
  };
  // The cases share one run of the program, so each starts from the rate before it. With 300 at
  // the end, the step down from 115200 is covered as well.
  const Case cases[] = {
      {"19200", 19200, 19200},           {"38400", 38400, 38400}, {"57600", 57600, 57600},
      {"115200", kStored115200, 115200}, {"300", 300, 300},
  };
  Start();
  for (const Case& c : cases) {
    Run({Menu('s', 'c'), ClickOn(c.label), ClickOn("OK"), Menu('s', 'm'), ClickOn("OK")});
    EXPECT_EQ(CommSettings.line.baud, c.stored) << c.label;
    EXPECT_EQ(com1().AppliedSettings().back().settings.baud, c.applied) << c.label;
    // Opening the dialog again tests the way back from the stored value to a button: 11520 in the
    // record must check "115200" and none of the other rates listed.
    Run({Menu('s', 'c'), Check([&] {
           EXPECT_EQ(RadioMark(c.label), kOn) << c.label;
           for (const char* other : {"19200", "38400", "57600", "115200", "300"}) {
             // The labels are compared as text, since comparing the two pointers would compare
             // addresses.
             if (std::strcmp(other, c.label) == 0) continue;
             EXPECT_EQ(RadioMark(other), kOff) << c.label << " " << other;
           }
         }),
         ClickOn("Cancel")});
  }
}

class ModemDialogTest : public ProgramTest {};

// Field i (0 to 8) of the nine modem strings, in the dialog's order.
char* ModemString(int i) {
  // The pointers lead into the live record, so writing through the result changes the settings
  // themselves. The index is not checked and must stay within 0 to 8.
  char* const fields[] = {CommSettings.initString,    CommSettings.dialCommand,  CommSettings.dialSuffix,
                          CommSettings.connectString, CommSettings.noConnect[0], CommSettings.noConnect[1],
                          CommSettings.noConnect[2],  CommSettings.noConnect[3], CommSettings.hangupString};
  return fields[i];
}

TEST_F(ModemDialogTest, OkStoresAtMost79CharactersOfEachString) {
  Start();
  // 80 characters, as a settings file can hold them.
  for (int i = 0; i < 9; ++i) {
    // Each field gets its own letter, so strings stored in the wrong field would show. The Y and Z
    // at the end tell which character is cut: 80 characters ending in "YZ" must come back as 79
    // ending in "Y".
    std::string text(80, static_cast<char>('a' + i));
    text[78] = 'Y';
    text[79] = 'Z';
    // Copies 81 bytes, the 80 characters and the terminating zero.
    std::memcpy(ModemString(i), text.c_str(), 81);
  }
  Run({Menu('s', 'm'), ClickOn("OK")});
  for (int i = 0; i < 9; ++i) {
    std::string expected(79, static_cast<char>('a' + i));
    expected[78] = 'Y';
    EXPECT_EQ(ModemString(i), expected) << "field " << i;
  }
}

struct RedialCase {
  const char* typed;
  std::uint16_t expected;
};

TEST_F(ModemDialogTest, ARedialFieldIsTakenOnlyWhenItIsANumber) {
  // An empty field or one with any other character keeps the old value, so "7x" is refused as a
  // whole and not read as 7. Zero is a number and is taken.
  const RedialCase cases[] = {{"", 30}, {"abc", 30}, {"7x", 30}, {"45", 45}, {"0", 0}};
  Start();
  for (const RedialCase& c : cases) {
    CommSettings.redialTimeout = 30;
    CommSettings.redialPause = 2;
    const std::string typed = c.typed;
    // The same text goes into both redial fields. Three backspaces are more than "30" or "2"
    // needs, so both fields are empty before typing.
    Run({Menu('s', 'm'), Check([] { EXPECT_TRUE(Shows("Modem Setup")); }),
         // Each label's letter moves to its field; the old text is erased.
         Alt('t'), Key(VK_END), Key(VK_BACK), Key(VK_BACK), Key(VK_BACK), Type(typed), Alt('p'), Key(VK_END),
         Key(VK_BACK), Key(VK_BACK), Key(VK_BACK), Type(typed), ClickOn("OK")});
    EXPECT_EQ(CommSettings.redialTimeout, c.expected) << "typed \"" << c.typed << "\"";
    // An expected 30 stands for "refused", in which case the pause keeps its own old value of 2. A
    // new case that types "30" would break this shortcut.
    EXPECT_EQ(CommSettings.redialPause, c.expected == 30 ? 2 : c.expected) << "typed \"" << c.typed << "\"";
  }
}

TEST_F(ModemDialogTest, AnotherPortIsOpenedAndGetsTheInitString) {
  Start();
  ASSERT_TRUE(com1().IsOpen());
  com1().ClearReceived();
  Run({Menu('s', 'm'), ClickOn("2", "Comport"), Check([] { EXPECT_EQ(RadioMark("2", "Comport"), kOn); }),
       ClickOn("OK")});
  EXPECT_EQ(CommSettings.port, 2);
  EXPECT_FALSE(com1().IsOpen());
  EXPECT_TRUE(com2().IsOpen());
  // The new port gets the init string at opening, with a carriage return at its end where the
  // setting holds "!".
  EXPECT_EQ(com2().ReceivedText(), "ATE0 S7=60 S11=55 V1 X4 &D2\r");
  EXPECT_EQ(com1().ReceivedText(), "");

  // Back to COM1 the same way.
  Run({Menu('s', 'm'), ClickOn("1", "Comport"), ClickOn("OK")});
  EXPECT_EQ(CommSettings.port, 1);
  EXPECT_TRUE(com1().IsOpen());
  EXPECT_FALSE(com2().IsOpen());
  // COM1 had received nothing up to the check above, so this text comes from its second opening.
  EXPECT_EQ(com1().ReceivedText(), "ATE0 S7=60 S11=55 V1 X4 &D2\r");
}

TEST_F(ModemDialogTest, ANewInitStringIsTypedOnlyAtTheNextOpening) {
  Start();
  com1().ClearReceived();
  // Typing at the end puts "Q1" after the "!" that closes the default string. The port stays the
  // same, so nothing is sent yet; the change to COM2 then sends the carriage return followed by
  // "Q1".
  Run({Menu('s', 'm'), Alt('m'), Key(VK_END), Type("Q1"), ClickOn("OK")});
  EXPECT_STREQ(CommSettings.initString, "ATE0 S7=60 S11=55 V1 X4 &D2!Q1");
  EXPECT_EQ(com1().ReceivedText(), "");
  Run({Menu('s', 'm'), ClickOn("2", "Comport"), ClickOn("OK")});
  EXPECT_EQ(com2().ReceivedText(), "ATE0 S7=60 S11=55 V1 X4 &D2\rQ1");
}

TEST_F(ModemDialogTest, CancelChangesNothing) {
  Start();
  com1().ClearReceived();
  const SettingsImage before = EncodeSettings(CommSettings);
  const std::size_t applied = com1().AppliedSettings().size();
  // The number of openings reveals a port that was closed and opened again, which IsOpen() alone
  // would not show.
  const int opens = com1().Opens();
  Run({Menu('s', 'm'), Alt('d'), Type("X"), Alt('t'), Type("9"), ClickOn("2", "Comport"), ClickOn("Cancel")});
  EXPECT_EQ(EncodeSettings(CommSettings), before);
  EXPECT_EQ(com1().AppliedSettings().size(), applied);
  EXPECT_EQ(com1().Opens(), opens);
  EXPECT_TRUE(com1().IsOpen());
  EXPECT_FALSE(com2().IsOpen());
  EXPECT_EQ(com1().ReceivedText(), "");
}

class MacroDialogTest : public ProgramTest {};

// Reads one macro from the saved file, with keys counted from 1. Each macro has 81 bytes from
// offset 740 on, so key 9 starts at 740 + 8 * 81 = 1388. The text ends at its zero byte. For a
// file of another size the result names that size, so the failing comparison shows it.
std::string MacroInFile(int key) {
  const std::string file = testing::ReadFileBytes("KESTREL.CFG");
  if (file.size() != 1470) return "(file of " + std::to_string(file.size()) + " bytes)";
  return std::string(file.c_str() + 740 + (key - 1) * 81);
}

TEST_F(MacroDialogTest, SaveWritesTheMacrosAsTheyWereWhenTheDialogOpened) {
  Start();
  std::strcpy(CommSettings.macros[0], "old");
  // Save writes the live record, not the text being edited, so the file gets "old" and an empty
  // ninth macro although "new" and "nine" are already typed. OK then moves the edits into the live
  // record without touching the file, and the File menu's save writes them.
  Run({Menu('s', 'k'), Alt('1'), Key(VK_END), Key(VK_BACK), Key(VK_BACK), Key(VK_BACK), Type("new"), Alt('9'),
       Type("nine"), ClickOn("Save"), Check([] {
         EXPECT_TRUE(Shows("Macro Setup")) << "Save leaves the dialog open";
         EXPECT_EQ(MacroInFile(1), "old");
         EXPECT_EQ(MacroInFile(9), "");
       }),
       ClickOn("OK")});
  EXPECT_STREQ(CommSettings.macros[0], "new");
  EXPECT_STREQ(CommSettings.macros[8], "nine");
  EXPECT_EQ(MacroInFile(1), "old") << "OK does not save";
  Run({Menu('f', 's')});
  EXPECT_EQ(MacroInFile(1), "new");
  EXPECT_EQ(MacroInFile(9), "nine");
}

TEST_F(MacroDialogTest, OkStoresAtMost79CharactersAndCancelNothing) {
  Start();
  // Fills the macro to its full 80 characters, one more than the dialog stores.
  std::memset(CommSettings.macros[4], 'm', 80);
  CommSettings.macros[4][80] = '\0';
  Run({Menu('s', 'k'), Alt('2'), Type("typed"), ClickOn("Cancel")});
  EXPECT_STREQ(CommSettings.macros[1], "");
  EXPECT_EQ(std::strlen(CommSettings.macros[4]), 80u);
  // OK stores every macro again, so this one loses its last character although nobody edited it;
  // the Cancel before left all 80.
  Run({Menu('s', 'k'), ClickOn("OK")});
  EXPECT_EQ(CommSettings.macros[4], std::string(79, 'm'));
}

class AboutBoxTest : public ProgramTest {};

// Escape is pressed while the box is open and its text must still be there afterwards; the click
// on OK then removes it.
TEST_F(AboutBoxTest, ClosesOnlyThroughOk) {
  Start();
  Run({Menu('f', 'a'), Check([] {
         EXPECT_TRUE(Shows("Tamarack Communication Program"));
         EXPECT_TRUE(Shows("Kestrel for Linux"));
       }),
       Key(VK_ESCAPE), Check([] { EXPECT_TRUE(Shows("Tamarack Communication Program")) << "Escape"; }), ClickOn("OK")});
  EXPECT_FALSE(Shows("Tamarack Communication Program"));
}

}  // namespace
}  // namespace kestrel
