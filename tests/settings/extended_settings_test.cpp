// The block after KESTREL.CFG's record: its bytes written out by hand here, so
// that the layout is checked against the description, not against the code.
#include "core/extended_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ExtendedSettingsBlock, IsTheTagTheLengthAndTheFields) {
  EXPECT_EQ(EncodeExtendedSettings(ExtendedSettingsRecord{}), Bytes(std::string("KXT\1\4\0\0\0\1\0", 10)));
  EXPECT_EQ(EncodeExtendedSettings({TerminalMode::kAnsi, CharacterSet::kUtf8}),
            Bytes(std::string("KXT\1\4\0\1\1\1\0", 10)));
  EXPECT_EQ(EncodeExtendedSettings({TerminalMode::kDumb, CharacterSet::kCp437, {false, true}}),
            Bytes(std::string("KXT\1\4\0\0\0\0\1", 10)));
}

TEST(ExtendedSettingsBlock, ReadsWhatALengthCoversAndDefaultsTheRest) {
  using R = ExtendedSettingsRecord;
  constexpr auto kAnsi = TerminalMode::kAnsi;
  constexpr auto kDumb = TerminalMode::kDumb;
  constexpr auto kUtf8 = CharacterSet::kUtf8;
  constexpr auto kCp437 = CharacterSet::kCp437;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<R> read;
  };
  const Case cases[] = {
      {"nothing after the record", "", std::nullopt},
      {"bytes that are not a block of ours", "garbage!", std::nullopt},
      {"another format byte", std::string("KXT\2\2\0\1\1", 8), std::nullopt},
      {"a header cut short", std::string("KXT\1\2", 5), std::nullopt},
      {"both fields", std::string("KXT\1\2\0\1\1", 8), R{kAnsi, kUtf8}},
      {"an empty block", std::string("KXT\1\0\0", 6), R{kDumb, kCp437}},
      {"an older block with the mode only", std::string("KXT\1\1\0\1\1", 8), R{kAnsi, kCp437}},
      {"a newer block with fields after ours", std::string("KXT\1\5\0\1\1\7\7\7", 11), R{kAnsi, kUtf8}},
      {"a block longer than the file", std::string("KXT\1\x64\0\1", 7), R{kAnsi, kCp437}},
      {"values this program does not know", std::string("KXT\1\2\0\7\xFF", 8), R{kDumb, kCp437}},
      // ZMODEM's choices: auto-start off and resume on; a block of the
      // terminal's fields alone (as the first to have a block wrote) leaves
      // them at their defaults, auto-start on and resume off.
      {"every field", std::string("KXT\1\4\0\1\1\0\1", 10), R{kAnsi, kUtf8, {false, true}}},
      {"ZMODEM values this program does not know", std::string("KXT\1\4\0\0\0\2\x09", 10), R{kDumb, kCp437}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = Bytes(c.bytes);
    EXPECT_EQ(DecodeExtendedSettings(bytes), c.read);
  }
}

TEST(ExtendedSettingsBlock, RoundTripsEveryValue) {
  for (const TerminalMode mode : {TerminalMode::kDumb, TerminalMode::kAnsi})
    for (const CharacterSet set : {CharacterSet::kCp437, CharacterSet::kUtf8})
      for (const bool autoStart : {false, true})
        for (const bool resume : {false, true}) {
          const ExtendedSettingsRecord r{mode, set, {autoStart, resume}};
          EXPECT_EQ(DecodeExtendedSettings(EncodeExtendedSettings(r)), r);
        }
}

}  // namespace
}  // namespace kestrel
