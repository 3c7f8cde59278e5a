// KESTREL.CFG as another program (or a damaged disk) may have left it: any
// bytes, any length. The program starts on it as a user starts it (the file is
// loaded, the port configured from it, the initialisation string typed to the
// modem), the nine macro keys are pressed, and the record is saved and loaded
// again. The three settings dialogs are opened on the loaded values for one
// input in four (by length, the full 1470-byte file among them): making their
// windows costs ten times what the rest does.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/menu_commands.h"
#include "core/comm_settings.h"
#include "fuzz_program.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "res/ids.h"
#include "settings/settings_file.h"
#include "xfer/transfer_frame.h"

namespace {

using namespace kestrel;

bool IsLastByteOfTextField(std::size_t offset) {
  const auto inField = [offset](std::size_t start, int count) {
    return offset >= start && offset < start + count * kTextFieldSize &&
           (offset - start) % kTextFieldSize == kTextFieldSize - 1;
  };
  return inField(cfg::kInitString, 4) || inField(cfg::kNoConnect, kNoConnectCount + 1) ||
         inField(cfg::kMacros, kMacroCount);
}

// Every text field keeps its terminator, whatever the file held.
void CheckFieldsTerminated(const CommSettingsRecord& s) {
  const auto terminated = [](const char(&field)[kTextFieldSize]) {
    return std::memchr(field, '\0', kTextFieldSize) != nullptr;
  };
  bool all = terminated(s.initString) && terminated(s.dialCommand) && terminated(s.dialSuffix) &&
             terminated(s.connectString) && terminated(s.hangupString);
  for (const auto& field : s.noConnect) all = all && terminated(field);
  for (const auto& field : s.macros) all = all && terminated(field);
  KESTREL_FUZZ_CHECK(all, "a text field lost its terminator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::WriteWholeFile("KESTREL.CFG", data, size);
  {
    // What StartUp does after making the windows: the settings loaded, the
    // port opened and configured from them, the initialisation string typed.
    fuzz::ProgramOnSeams& program = fuzz::TheProgram();
    LoadSettings();
    fuzz::RestartLine(program);
    CheckFieldsTerminated(CommSettings);

    // The bytes the file covers replace the defaults', the rest stay default;
    // only the terminators the fields keep differ from the file.
    const SettingsImage loaded = EncodeSettings(CommSettings);
    const SettingsImage defaults = EncodeSettings(DefaultSettings());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      const std::uint8_t expected = IsLastByteOfTextField(i) ? 0 : i < size ? data[i] : defaults[i];
      KESTREL_FUZZ_CHECK(loaded[i] == expected, "byte " + std::to_string(i) + " of the record");
    }

    const CommSettingsRecord before = CommSettings;
    (void)EstimateMinutes(1000);
    // Each dialog shows the loaded values and, with no input to read, gives up:
    // a dialog that is not confirmed changes nothing.
    if (size % 4 == cfg::kFileSize % 4) {
      RunMenuCommand(kCmdCommunication);
      RunMenuCommand(kCmdModem);
      RunMenuCommand(kCmdKeyboardMacros);
    }
    KESTREL_FUZZ_CHECK(std::memcmp(&before, &CommSettings, sizeof before) == 0,
                       "a dialog given up changed the settings");
    for (int key = 0; key < kMacroCount; ++key) {
      platform::testing::PressKey(platform::VK_F1 + key);
    }
    platform::testing::RunUntilIdle();

    SaveSettings();
    LoadSettings();
    KESTREL_FUZZ_CHECK(std::memcmp(&before, &CommSettings, sizeof before) == 0,
                       "saving and loading again changed the settings");
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
