// The command line as the program reads it, and what it does to the run.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace {

using Action = CommandLine::Action;

// Each row passes only the arguments, so an empty list is a plain run with no device. Options may
// stand before or after the device, a rate may be a separate word or joined on (-b57600,
// --baud=9600), and after "--" even "-odd-name" is read as a device.
TEST(CommandLine, ReadsDeviceRateDirectHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string device;
    std::uint32_t baud;  // 0: none given
    bool direct;
  };
  const Case cases[] = {
      {{}, Action::kRun, "", 0, false},
      {{"/dev/ttyUSB0"}, Action::kRun, "/dev/ttyUSB0", 0, false},
      {{"modem"}, Action::kRun, "modem", 0, false},
      {{"/dev/pts/3", "-b", "38400"}, Action::kRun, "/dev/pts/3", 38400, false},
      {{"-b", "115200", "/dev/ttyS0"}, Action::kRun, "/dev/ttyS0", 115200, false},
      {{"--baud", "230400"}, Action::kRun, "", 230400, false},
      {{"--baud=9600"}, Action::kRun, "", 9600, false},
      {{"-b57600"}, Action::kRun, "", 57600, false},
      {{"--direct", "-b", "9600", "/dev/ttyUSB1"}, Action::kRun, "/dev/ttyUSB1", 9600, true},
      {{"--", "-odd-name"}, Action::kRun, "-odd-name", 0, false},
      {{"/dev/ttyS0", "--help"}, Action::kHelp, "", 0, false},
      {{"-h"}, Action::kHelp, "", 0, false},
      {{"--version"}, Action::kVersion, "", 0, false},
      {{"-V"}, Action::kVersion, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string what;
    // Labels a failure with the arguments of its row, since all rows share the same expectations.
    for (const std::string& a : c.args) what += a + " ";
    const CommandLine line = ParseCommandLine(c.args);
    // The parser's error text is printed too, so a row wrongly refused says why.
    EXPECT_EQ(line.action, c.action) << what << line.error;
    // Help and version rows are judged by action alone: with "/dev/ttyS0 --help" the table's empty
    // device is never compared.
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(line.device, c.device) << what;
    // A missing rate becomes 0 to match the table, where 0 stands for none given.
    EXPECT_EQ(line.baud.value_or(0), c.baud) << what;
    EXPECT_EQ(line.direct, c.direct) << what;
  }
}

// Giving the same mode twice is accepted, as in the "modem" row; two different modes are a usage
// error, tested below.
TEST(CommandLine, ReadsATerminalModeForTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::optional<TerminalMode> mode;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--ansi"}, TerminalMode::kAnsi},
      {{"--dumb", "/dev/ttyUSB0"}, TerminalMode::kDumb},
      {{"modem", "--ansi", "-b", "2400", "--ansi"}, TerminalMode::kAnsi},
      {{"--", "--ansi"}, std::nullopt},  // a device of that name
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, Action::kRun) << line.error;
    // Both sides are optionals, so a row with nullopt fails if any mode is set.
    EXPECT_EQ(line.terminalMode, c.mode);
  }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // "--baud" with nothing after it lacks a rate, while "--baud=" supplies an empty one, so their
  // messages differ. A number is not enough either: 110 is refused like "fast".
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-b"}, "-b needs a rate"},
      {{"--baud"}, "--baud needs a rate"},
      {{"-b", "12345"}, "'12345' is not a rate Kestrel offers"},
      {{"-b", "fast"}, "'fast' is not a rate Kestrel offers"},
      {{"-b", "110"}, "'110' is not a rate Kestrel offers"},
      {{"--baud="}, "'' is not a rate Kestrel offers"},
      {{"/dev/ttyS0", "/dev/ttyS1"}, "one device only: '/dev/ttyS0' and '/dev/ttyS1'"},
      {{"--ansi", "--dumb"}, "--ansi and --dumb: one terminal mode only"},
      {{""}, "an empty device name"},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, Action::kUsageError) << c.error;
    // The whole message is compared, so a change of wording in the parser must be made in the
    // table too.
    EXPECT_EQ(line.error, c.error);
  }
}

TEST(CommandLine, UsageNamesEveryOptionAndTheQuitKey) {
  const std::string usage = UsageText();
  // Each text is searched for separately, so the usage may be reordered or reworded around them.
  for (const char* text : {"Usage: kestrel", "--baud RATE", "--direct", "--ansi", "--dumb", "--help", "--version",
                           "115200", "'modem'", "Ctrl+\\ quits", "F12", "KESTREL_COM1", "KESTREL_RUNTIME_DIR"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(VersionText().rfind("kestrel ", 0), 0u);
}

}  // namespace
}  // namespace kestrel
