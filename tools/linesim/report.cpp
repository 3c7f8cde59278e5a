/*
 * Turns a simulation's configuration and its outcome into lines of plain text. The settings come
 * first, then how the run ended, the totals for both directions and both sides, and last the
 * faults in the order the report holds them. Small helpers build the fields, and the whole text is
 * returned as one string; nothing is printed here.
 */
#include <cstdio>
#include <string>

#include "line_simulator.h"

namespace linesim {
namespace {

// An inactive rate reads 0; an active one keeps its fraction, so 3 hits per 1000 reads 3/1000.
std::string rateText(const Rate& r) { return r.active() ? std::to_string(r.hits) + "/" + std::to_string(r.per) : "0"; }

// The buffer cuts a result at 255 characters, so this suits short fields only. Side descriptions
// and paths, which have no bound here, are joined as strings instead.
std::string printf1(const char* format, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

}  // namespace

// One fact a line, each starting with a keyword, so that a script can pick out
// what it needs with grep.
std::string formatReport(const Config& config, const Report& report) {
  std::string out;
  out += printf1("line baud=%u delay_ms=%u,%u seed=%llu\n", config.baud, config.delayMs[0], config.delayMs[1],
                 static_cast<unsigned long long>(config.seed));
  for (int d = 0; d < 2; ++d) {
    const DirectionFaults& f = config.faults[d];
    // The hangup field appears only when a byte count is set.
    out += std::string("faults ") + name(static_cast<Dir>(d)) + " corrupt=" + rateText(f.corrupt) +
           " drop=" + rateText(f.drop) + " insert=" + rateText(f.insert) +
           " stalls=" + std::to_string(f.stalls.size()) +
           (f.hangupAfterBytes ? " hangup_after=" + std::to_string(*f.hangupAfterBytes) : "") + "\n";
  }
  out += printf1("ending %s elapsed_ms=%.1f hung_up=%s\n", name(report.ending), report.elapsedMs,
                 report.hungUp ? "yes" : "no");
  for (int d = 0; d < 2; ++d) {
    const DirectionReport& r = report.dir[d];
    out += printf1("carried %s taken=%llu delivered=%llu discarded=%llu", name(static_cast<Dir>(d)),
                   static_cast<unsigned long long>(r.taken), static_cast<unsigned long long>(r.delivered),
                   static_cast<unsigned long long>(r.discarded));
    // When the direction's first byte was taken: a transfer can be timed
    // from its sender's first block, leaving out the receiver's start.
    if (r.firstTakenMs >= 0) out += printf1(" first_ms=%.1f", r.firstTakenMs);
    out += "\n";
  }
  for (int s = 0; s < 2; ++s) {
    const SideReport& r = report.side[s];
    out += std::string("side ") + (s == 0 ? "a" : "b") + " " + r.description;
    if (!r.slavePath.empty()) out += " path=" + r.slavePath;
    out += " status=" + r.status() + "\n";
  }
  for (const FaultEvent& e : report.faults) {
    out += printf1("fault %s %s index=%llu t_ms=%.3f", name(e.kind), name(e.dir),
                   static_cast<unsigned long long>(e.byteIndex), e.timeMs);
    if (e.byTime) out += " by=time";
    // A corrupted byte shows both values, as in from=0x41 to=0x43; an inserted one has only its
    // own.
    if (e.kind == FaultKind::Corrupt) out += printf1(" from=0x%02x to=0x%02x", e.original, e.value);
    if (e.kind == FaultKind::Insert) out += printf1(" value=0x%02x", e.value);
    if (e.kind == FaultKind::Stall) out += printf1(" ms=%u", e.durationMs);
    out += "\n";
  }
  return out;
}

}  // namespace linesim
