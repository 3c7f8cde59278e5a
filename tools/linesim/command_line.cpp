/*
 * Walks the argument vector once, left to right, filling a CommandLine and throwing
 * std::invalid_argument at the first piece it can't accept. An argument is cut at '=' first, then
 * stripped of a direction suffix, and the bare option name picks the branch that converts and
 * stores the value. Numbers must be consumed to their last character, so a half-read value never
 * reaches the configuration. Whether both endpoints were named is checked after the walk, since
 * options may come in any order.
 */
#include "command_line.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace linesim {
namespace {

std::uint64_t parseCount(const std::string& text, const std::string& what) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  // For an unsigned type from_chars skips no blanks and takes no sign, so " 5", "+5" and "-5" fail
  // at once. A value past 64 bits comes back as an error code, and "12x" leaves p short of end.
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end)
    throw std::invalid_argument(what + ": not a number: '" + text + "'");
  return v;
}

std::uint32_t parseCount32(const std::string& text, const std::string& what) {
  const std::uint64_t v = parseCount(text, what);
  // Compared while still 64 bits wide: the cast would turn 4294967296 into 0.
  if (v > UINT32_MAX) throw std::invalid_argument(what + ": too large: " + text);
  return static_cast<std::uint32_t>(v);
}

// "--corrupt-ab" gives {"--corrupt", {A>B}}; "--corrupt" gives both directions.
std::vector<int> splitDirection(std::string& option) {
  auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    // The strict > leaves an option that is nothing but the suffix as it is.
    return option.size() > s.size() && option.compare(option.size() - s.size(), s.size(), s) == 0;
  };
  if (ends("-ab")) {
    option.resize(option.size() - 3);
    return {0};
  }
  if (ends("-ba")) {
    option.resize(option.size() - 3);
    return {1};
  }
  return {0, 1};
}

}  // namespace

const char* const kUsage =
    "usage: linesim [options] --a ENDPOINT --b ENDPOINT\n"
    "Joins two programs by a simulated serial line (8N1 pacing, one-way delay,\n"
    "seeded faults) and reports what it carried and what it did.\n"
    "\n"
    "endpoints:\n"
    "  pty             a pty pair; the slave's path is printed as A=PATH or B=PATH\n"
    "  exec:COMMAND    COMMAND run by /bin/sh with its stdin and stdout on pipes\n"
    "\n"
    "line:\n"
    "  --baud N               bits per second; a byte takes 10/N s (default 9600)\n"
    "  --delay-ms MS          one-way propagation delay (default 0)\n"
    "  --seed N               seed of the fault generator (default 1)\n"
    "faults (each direction; add -ab or -ba to an option for one direction only):\n"
    "  --corrupt R            change bytes at rate R (1/2000, 0.0005, 0)\n"
    "  --drop R               lose bytes at rate R\n"
    "  --insert R             add a noise byte after a byte at rate R\n"
    "  --stall MS@N           stop the line for MS ms once N bytes are carried\n"
    "  --stall MS@tT          stop the line for MS ms at T ms after the start\n"
    "  --hangup-after N       drop carrier once N bytes of a direction have arrived\n"
    "  --hangup-at MS         drop carrier MS ms after the start (both directions)\n"
    "run:\n"
    "  --timeout SECONDS      end the run after this long (fractions allowed)\n"
    "  --until both|any       end when both sides are done (default) or either\n"
    "  --linger-ms MS         a pty closed by its user for this long is done (200)\n"
    "  --paths-file FILE      also write the A=/B= lines to FILE (complete when it appears)\n"
    "  --report FILE          write the report to FILE instead of stdout\n"
    "  --help                 this text\n"
    "\n"
    "A side is done when its command has exited, or when its pty was opened and then\n"
    "closed. A hang-up closes both ptys (their slaves see EOF and POLLHUP) and the\n"
    "commands' pipes. The line's speed is --baud whatever a program sets on its tty.\n"
    "Fault decisions depend only on the seed and the byte index. Exit status:\n"
    "0 when every command exited 0, 1 when one did not, 2 on a timeout, 64 on usage.\n";

Rate parseRate(const std::string& text) {
  const auto slash = text.find('/');
  if (slash != std::string::npos) {
    Rate r{parseCount(text.substr(0, slash), "rate"), parseCount(text.substr(slash + 1), "rate")};
    if (r.per == 0 || r.hits > r.per) throw std::invalid_argument("rate: not a fraction in [0, 1]: " + text);
    // "0/7" and "0/1" mean the same, so both are stored as 0/1. A zero denominator has been
    // refused by now, even in "0/0".
    if (r.hits == 0) r.per = 1;
    return r;
  }
  std::size_t used = 0;
  double p = 0;
  try {
    p = std::stod(text, &used);
  } catch (const std::exception&) {
    // Makes a failed conversion miss the length test below. Empty text has length 0 too, hence its
    // own test there.
    used = 0;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (text.empty() || used != text.size() || !(p >= 0 && p <= 1)) {
    throw std::invalid_argument("rate: expected H/P or a probability: '" + text + "'");
  }
  constexpr std::uint64_t kPer = 1'000'000'000;
  const auto hits = static_cast<std::uint64_t>(std::llround(p * static_cast<double>(kPer)));
  // A probability under half a billionth rounds to no hits and becomes the default Rate.
  return hits == 0 ? Rate{} : Rate{hits, kPer};
}

Stall parseStall(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos) throw std::invalid_argument("stall: expected MS@N or MS@tT: '" + text + "'");
  Stall s;
  s.durationMs = parseCount32(text.substr(0, at), "stall");
  std::string where = text.substr(at + 1);
  // In "2000@t1500" the duration is 2000 and where is "t1500"; without its 't' it reads as 1500
  // ms. A bare "2000@" or "2000@t" leaves an empty string, which parseCount refuses.
  if (!where.empty() && where[0] == 't') {
    s.atTime = true;
    where.erase(0, 1);
  }
  s.at = parseCount(where, "stall");
  return s;
}

Endpoint parseEndpoint(const std::string& text) {
  if (text == "pty") return Endpoint::pty();
  // The length test refuses "exec:" with no command after it.
  if (text.rfind("exec:", 0) == 0 && text.size() > 5) return Endpoint::shell(text.substr(5));
  throw std::invalid_argument("endpoint: expected pty or exec:COMMAND: '" + text + "'");
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  bool sideGiven[2] = {false, false};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so a command given as --a=exec:X=1 prog keeps its own. This comes
    // before the suffix is looked for, because in "--drop-ab=1/2000" the suffix is not at the end.
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
      hasValue = true;
    }
    if (option == "--help" || option == "-h") {
      cl.help = true;
      continue;
    }
    // Kept with its suffix for error messages, as splitDirection shortens option.
    const std::string given = option;
    // Fetches the value on demand: the part after '=' if there was one, else the following
    // argument, which i then steps over. hasValue makes a repeated call return the same value
    // without consuming another argument.
    auto next = [&]() -> const std::string& {
      if (!hasValue) {
        if (i + 1 >= args.size()) throw std::invalid_argument(given + ": needs a value");
        value = args[++i];
        hasValue = true;
      }
      return value;
    };
    const std::vector<int> dirs = splitDirection(option);
    // Two entries mean that no suffix was given.
    const bool bothDirections = dirs.size() == 2;
    Config& c = cl.config;
    if (option == "--delay-ms") {
      const auto ms = parseCount32(next(), given);
      for (int d : dirs) c.delayMs[d] = ms;
    } else if (option == "--corrupt" || option == "--drop" || option == "--insert") {
      const Rate r = parseRate(next());
      for (int d : dirs)
        (option == "--corrupt" ? c.faults[d].corrupt : option == "--drop" ? c.faults[d].drop : c.faults[d].insert) = r;
    } else if (option == "--stall") {
      const Stall s = parseStall(next());
      // Stalls add up when the option is repeated; for the other line and fault options the last
      // one given wins.
      for (int d : dirs) c.faults[d].stalls.push_back(s);
    } else if (option == "--hangup-after") {
      const auto n = parseCount(next(), given);
      for (int d : dirs) c.faults[d].hangupAfterBytes = n;
    } else if (!bothDirections) {
      // Branches above accept a direction suffix, those below don't: "--baud-ab" was shortened to
      // "--baud" and must stop here. A new option for one direction belongs above this test.
      throw std::invalid_argument(given + ": unknown option (see --help)");
    } else if (option == "--baud") {
      c.baud = parseCount32(next(), given);
      if (c.baud == 0) throw std::invalid_argument("--baud: must be positive");
    } else if (option == "--seed") {
      c.seed = parseCount(next(), given);
    } else if (option == "--hangup-at") {
      c.hangupAtMs = parseCount(next(), given);
    } else if (option == "--timeout") {
      std::size_t used = 0;
      // The negative start value catches an empty argument: used and the length are then both 0,
      // and only the test for s > 0 refuses it.
      double s = -1;
      try {
        s = std::stod(next(), &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || !(s > 0)) throw std::invalid_argument("--timeout: expected seconds: '" + value + "'");
      // Fractions survive as milliseconds: 1.5 gives 1500.
      c.timeoutMs = static_cast<std::uint64_t>(std::llround(s * 1000));
    } else if (option == "--until") {
      const std::string& v = next();
      if (v != "both" && v != "any") throw std::invalid_argument("--until: expected both or any: '" + v + "'");
      c.untilAny = v == "any";
    } else if (option == "--linger-ms") {
      c.lingerMs = parseCount32(next(), given);
    } else if (option == "--a" || option == "--b") {
      const int s = option == "--a" ? 0 : 1;
      c.endpoint[s] = parseEndpoint(next());
      sideGiven[s] = true;
    } else if (option == "--paths-file") {
      cl.pathsFile = next();
    } else if (option == "--report") {
      cl.reportFile = next();
    } else {
      throw std::invalid_argument(given + ": unknown option (see --help)");
    }
  }
  // Asking for help lifts the need for endpoints, but the remaining arguments are still parsed and
  // can still throw.
  if (!cl.help && (!sideGiven[0] || !sideGiven[1])) throw std::invalid_argument("both --a and --b must be given");
  return cl;
}

}  // namespace linesim
