#include "core/run_settings.h"

#include <array>
#include <cstring>
#include <optional>

#include "core/text_field.h"

namespace kestrel {
namespace {

// The values to save in place of the live ones, while the run's value holds.
struct Saved {
  std::optional<std::uint16_t> baud;
  std::optional<std::uint8_t> echo;
  std::optional<std::array<char, kTextFieldSize>> initString;  // the whole field, as it was
  std::optional<TerminalMode> terminalMode;
};

Saved& Held() {
  static Saved saved;
  return saved;
}

}  // namespace

void SetBaudForThisRun(std::uint16_t baud) {
  if (!Held().baud) Held().baud = CommSettings.line.baud;
  CommSettings.line.baud = baud;
}

void SetEchoForThisRun(std::uint8_t echo) {
  if (!Held().echo) Held().echo = CommSettings.line.echo;
  CommSettings.line.echo = echo;
}

void SetInitStringForThisRun(const char* text) {
  if (!Held().initString) {
    std::array<char, kTextFieldSize> field;
    std::memcpy(field.data(), CommSettings.initString, field.size());
    Held().initString = field;
  }
  SetTextField(CommSettings.initString, text);
}

void SetTerminalModeForThisRun(TerminalMode mode) {
  if (!Held().terminalMode) Held().terminalMode = ExtendedSettings.terminalMode;
  ExtendedSettings.terminalMode = mode;
}

void KeepLiveBaud() { Held().baud.reset(); }
void KeepLiveEcho() { Held().echo.reset(); }
void KeepLiveInitString() { Held().initString.reset(); }
void KeepLiveTerminalMode() { Held().terminalMode.reset(); }

CommSettingsRecord SettingsToSave() {
  CommSettingsRecord record = CommSettings;
  const Saved& held = Held();
  if (held.baud) record.line.baud = *held.baud;
  if (held.echo) record.line.echo = *held.echo;
  if (held.initString) std::memcpy(record.initString, held.initString->data(), sizeof record.initString);
  return record;
}

ExtendedSettingsRecord ExtendedSettingsToSave() {
  ExtendedSettingsRecord record = ExtendedSettings;
  if (Held().terminalMode) record.terminalMode = *Held().terminalMode;
  return record;
}

void ClearRunSettings() { Held() = Saved{}; }

}  // namespace kestrel
