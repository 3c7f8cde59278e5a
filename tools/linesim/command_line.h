// The linesim command line, parsed into a line configuration.
#pragma once

#include <string>
#include <vector>

#include "line_simulator.h"

namespace linesim {

struct CommandLine {
  Config config;
  std::string pathsFile;   // where to write "A=/dev/pts/N" lines; empty: stdout only
  std::string reportFile;  // where to write the report; empty: stdout
  bool help = false;
};

// Throws std::invalid_argument with a message naming the offending option.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// "1/2000", "0", "0.0005"
Rate parseRate(const std::string& text);
// "2000@5000" (2000 ms once 5000 bytes are carried), "2000@t1500" (at 1500 ms)
Stall parseStall(const std::string& text);
// "pty", "exec:COMMAND"
Endpoint parseEndpoint(const std::string& text);

extern const char* const kUsage;

}  // namespace linesim
