// linesim: a simulated serial line between two programs, for tests and benchmarks.
//
//   linesim --baud 9600 --delay-ms 100 --seed 7 --corrupt 1/2000 --drop 1/10000
//           --stall 2000@5000 --hangup-after 30000
//           --a pty --b exec:'rx -c out.bin' --paths-file paths --report report
//
// Each side is a pty pair (the slave's path is printed as "A=/dev/pts/5" and, with
// --paths-file, written to a file that appears complete) or a command run with its
// stdin and stdout on pipes. Bytes cross at baud/10 bytes a second after the
// one-way delay; faults come from a generator seeded by --seed and depend only on
// the byte index. The run ends when both sides are done (a command exited, a pty
// opened and closed again), on --timeout, or on SIGINT/SIGTERM; then the report
// lists the bytes carried, every fault applied and the commands' exit statuses.
// See --help for every option.
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "command_line.h"
#include "line_simulator.h"

namespace {

linesim::LineSimulator* running = nullptr;

extern "C" void onSignal(int) {
  if (running != nullptr) running->stop();
}

// Written under a temporary name and renamed, so that a script waiting for the
// file never reads half of it.
bool writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << text;
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  linesim::CommandLine cl;
  try {
    cl = linesim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "linesim: " << e.what() << "\n";
    return 64;
  }
  if (cl.help) {
    std::cout << linesim::kUsage;
    return 0;
  }
  try {
    signal(SIGPIPE, SIG_IGN);
    linesim::LineSimulator sim(cl.config);
    std::string paths;
    for (auto side : {linesim::Side::A, linesim::Side::B}) {
      if (cl.config.endpoint[index(side)].kind != linesim::Endpoint::Kind::Pty) continue;
      paths += std::string(side == linesim::Side::A ? "A=" : "B=") + sim.slavePath(side) + "\n";
    }
    std::cout << paths << std::flush;
    if (!cl.pathsFile.empty() && !writeWhole(cl.pathsFile, paths)) {
      std::cerr << "linesim: cannot write " << cl.pathsFile << "\n";
      return 1;
    }
    running = &sim;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const linesim::Report report = sim.run();
    running = nullptr;
    const std::string text = linesim::formatReport(cl.config, report);
    if (cl.reportFile.empty()) {
      std::cout << text << std::flush;
    } else if (!writeWhole(cl.reportFile, text)) {
      std::cerr << "linesim: cannot write " << cl.reportFile << "\n";
      return 1;
    }
    if (report.ending == linesim::Ending::Timeout) return 2;
    for (const auto& side : report.side) {
      if (side.kind != linesim::Endpoint::Kind::Exec) continue;
      if (!side.exited || !WIFEXITED(side.waitStatus) || WEXITSTATUS(side.waitStatus) != 0) return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "linesim: " << e.what() << "\n";
    return 1;
  }
}
