// The program's entry: the command line's help, version and errors answer at
// once, without a port or the terminal; a second copy ends at once with exit
// status 1 (the platform's entry tells the user why); the first starts up and
// runs the main loop until the main window is closed.
#include <cstdio>

#include "app/command_line.h"
#include "app/main_window.h"
#include "platform/core/arguments.h"
#include "platform/windows.h"
#include "res/resources.h"

int WinMain(platform::HINSTANCE instance, platform::HINSTANCE previousInstance, const char*, std::int16_t showCommand) {
  const kestrel::CommandLine commandLine = kestrel::ParseCommandLine(platform::ProgramArguments());
  switch (commandLine.action) {
    case kestrel::CommandLine::Action::kHelp: std::fputs(kestrel::UsageText().c_str(), stdout); return 0;
    case kestrel::CommandLine::Action::kVersion: std::fputs(kestrel::VersionText().c_str(), stdout); return 0;
    case kestrel::CommandLine::Action::kUsageError:
      std::fprintf(stderr, "kestrel: %s\n\n%s", commandLine.error.c_str(), kestrel::UsageText().c_str());
      return 2;
    case kestrel::CommandLine::Action::kRun: break;
  }
  if (previousInstance != 0) return 1;
  platform::SetResourceTable(&kestrel::res::Resources());
  if (!kestrel::StartUp(instance, showCommand, commandLine)) return 0;
  return kestrel::RunMainLoop();
}
