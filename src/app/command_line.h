// The command line: a device for this run, a rate for this run, a direct line,
// a terminal mode for this run, and help and version, which answer without
// touching a port or the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/extended_settings.h"

namespace kestrel {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string device;                        // for the configured COM port; empty: as configured
  std::optional<std::uint32_t> baud;         // bits per second, for this run
  bool direct = false;                       // no init string, local echo off, for this run
  std::optional<TerminalMode> terminalMode;  // --ansi or --dumb: the mode for this run
  std::string error;                         // kUsageError: what was wrong, for the user
};

// args: the arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints.
std::string UsageText();
// The line --version prints.
std::string VersionText();

// Makes the command line's device, rate and direct line those of this run:
// called at start-up once the settings are loaded, before the port opens.
// Nothing of it is saved with the settings.
void ApplyCommandLine(const CommandLine& line);

}  // namespace kestrel
