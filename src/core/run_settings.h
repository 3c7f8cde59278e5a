// Settings given for one run only (on the command line): the live record holds
// them, so that the port, the dialogs and the status line all see them, but a
// save writes what the record held before instead, until the user sets the
// field himself (in a dialog, or by dialling a directory entry, which brings
// its own line settings).
#pragma once

#include <cstdint>

#include "core/comm_settings.h"
#include "core/extended_settings.h"

namespace kestrel {

// Set the live field for this run, keeping the value it had for saving.
void SetBaudForThisRun(std::uint16_t baud);
void SetEchoForThisRun(std::uint8_t echo);
void SetInitStringForThisRun(const char* text);
void SetTerminalModeForThisRun(TerminalMode mode);

// The user has chosen the field's live value: it is saved from now on.
void KeepLiveBaud();
void KeepLiveEcho();
void KeepLiveInitString();
void KeepLiveTerminalMode();

// The live record as a save writes it: the fields still held for this run
// have the values they had before it.
CommSettingsRecord SettingsToSave();
// The same for the extended settings (the terminal mode).
ExtendedSettingsRecord ExtendedSettingsToSave();

// Forgets every run-only field (a new run, in the tests).
void ClearRunSettings();

}  // namespace kestrel
