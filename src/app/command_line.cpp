#include "app/command_line.h"

#include "core/comm_settings.h"
#include "core/run_settings.h"
#include "platform/comm/registry.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace kestrel {
namespace {

// The rates a run may ask for: those of Settings > Communication, and 230400
// for the devices that take it.
constexpr std::uint32_t kRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

std::optional<std::uint32_t> ParseRate(const std::string& text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::uint32_t rate = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    rate = rate * 10 + static_cast<std::uint32_t>(c - '0');
  }
  for (std::uint32_t r : kRates)
    if (r == rate) return rate;
  return std::nullopt;
}

CommandLine UsageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && (arg == "-h" || arg == "--help")) {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (options && (arg == "-V" || arg == "--version")) {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (options && arg == "--direct") {
      line.direct = true;
      continue;
    }
    if (options && (arg == "--ansi" || arg == "--dumb")) {
      const TerminalMode mode = arg == "--ansi" ? TerminalMode::kAnsi : TerminalMode::kDumb;
      if (line.terminalMode && *line.terminalMode != mode)
        return UsageError("--ansi and --dumb: one terminal mode only");
      line.terminalMode = mode;
      continue;
    }
    if (options && (arg == "-b" || arg == "--baud" || arg.rfind("--baud=", 0) == 0 ||
                    (arg.rfind("-b", 0) == 0 && arg.size() > 2))) {
      std::string value;
      if (arg == "-b" || arg == "--baud") {
        if (i + 1 >= args.size()) return UsageError(arg + " needs a rate");
        value = args[++i];
      } else {
        value = arg.rfind("--baud=", 0) == 0 ? arg.substr(7) : arg.substr(2);
      }
      line.baud = ParseRate(value);
      if (!line.baud) return UsageError("'" + value + "' is not a rate Kestrel offers");
      continue;
    }
    if (options && arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
    if (!line.device.empty()) return UsageError("one device only: '" + line.device + "' and '" + arg + "'");
    if (arg.empty()) return UsageError("an empty device name");
    line.device = arg;
  }
  return line;
}

std::string UsageText() {
  return "Usage: kestrel [OPTION]... [DEVICE]\n"
         "A dumb terminal on a serial line or a modem, with a dialing directory,\n"
         "function-key macros and XMODEM, WXmodem and SEAlink file transfers.\n"
         "\n"
         "  DEVICE           the device of the configured COM port for this run: a\n"
         "                   serial device such as /dev/ttyUSB0, or 'modem' for the\n"
         "                   built-in modem that dials telnet hosts\n"
         "  -b, --baud RATE  the rate for this run, not saved: 300, 1200, 2400, 4800,\n"
         "                   9600, 19200, 38400, 57600, 115200 or 230400\n"
         "      --direct     a direct serial line (no modem): no initialisation\n"
         "                   string is typed and local echo is off, for this run\n"
         "      --ansi       the ANSI terminal (colours, cursor keys) for this run\n"
         "      --dumb       the dumb terminal for this run\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and exit\n"
         "\n"
         "Keys: F10 or Alt+letter opens the menus, F1 to F9 type the macros, F12\n"
         "shows the recent notes, Ctrl+\\ quits.\n"
         "Settings live in KESTREL.CFG and KESTREL.DIR in the current directory.\n"
         "Environment: KESTREL_COM1 and KESTREL_COM2 name the devices of COM1 and\n"
         "COM2 (default /dev/ttyS0 and /dev/ttyS1); KESTREL_RUNTIME_DIR holds the\n"
         "lock that keeps a second copy from starting.\n";
}

std::string VersionText() { return std::string("kestrel ") + KESTREL_VERSION + "\n"; }

void ApplyCommandLine(const CommandLine& line) {
  if (!line.device.empty()) platform::AssignDevice("COM" + std::to_string(CommSettings.port), line.device);
  if (line.baud) SetBaudForThisRun(StoredBaud(*line.baud));
  if (line.direct) {
    SetInitStringForThisRun("");
    SetEchoForThisRun(0);
  }
  if (line.terminalMode) SetTerminalModeForThisRun(*line.terminalMode);
}

}  // namespace kestrel
