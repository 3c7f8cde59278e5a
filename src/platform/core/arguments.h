// The program's arguments as the run-time library hands them on, one by one
// (the command-line string of the entry point joins them with blanks, and so
// loses the bounds of an argument that holds one, a device path for one).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Set by the entry point before the program's own code runs: argv[1] on.
void SetProgramArguments(int argc, const char* const* argv);
const std::vector<std::string>& ProgramArguments();

}  // namespace platform
