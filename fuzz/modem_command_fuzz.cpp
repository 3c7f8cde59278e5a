// The built-in modem's command mode typed by the program: any bytes. Each byte
// is echoed exactly when echo was on; only a line's end (S3, as the registers
// stand when it is typed) gives more than the echo; a line longer than
// kMaxCommandLine is refused with ERROR and does nothing; any other line ends
// with its result unless it dialled or went online; what the modem keeps
// stays bounded however long the input; a dial is asked only with no call up,
// for a target within its limits that, written again as a dial string, parses
// to itself; and every result a call reports is shown as the settings say.
// A dialled call's outcome (CONNECT, BUSY, NO ANSWER, NO CARRIER) follows
// from its port, so that lines typed with a call up are tried too. The whole
// input is also parsed as a dial string on its own.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_program.h"
#include "heap_meter.h"
#include "platform/modem/command_interpreter.h"
#include "platform/modem/dial_string.h"

namespace {

using namespace platform::modem;

// What the modem may keep between bytes: its line, at most kMaxCommandLine
// bytes, a string's growth to it, and the last dial target here.
constexpr std::size_t kHeldBound = 4 * (kMaxCommandLine + 1) + 512;

bool IsHostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }
bool IsIpv6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

std::string Describe(const DialTarget& t) {
  return "host \"" + t.host + "\" port " + std::to_string(t.port) + (t.telnet ? " telnet" : " raw");
}

// A target is a host of host-name characters (or an IPv6 address), no longer
// than the text it came from, and a port of 1 to 65535; written again (with
// a tone letter, so that a host beginning with T or P keeps its letter), it
// names the same target.
void CheckTarget(const DialTarget& t, std::size_t textSize) {
  KESTREL_FUZZ_CHECK(!t.host.empty() && t.host.size() <= textSize && t.port >= 1, Describe(t));
  const bool ipv6 = t.host.find(':') != std::string::npos;
  for (char c : t.host) KESTREL_FUZZ_CHECK(ipv6 ? IsIpv6Char(c) : IsHostChar(c), "a host with " + Describe(t));
  const std::string again =
      std::string("T") + (t.telnet ? "" : "*") + (ipv6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
  KESTREL_FUZZ_CHECK(ParseDialString(again) == t, "written again as " + again + ", " + Describe(t) + " differs");
}

// The call side: a call comes up only when a dial's outcome says so.
class Calls final : public CallControl {
 public:
  bool up = false;
  int asked = 0;  // dials, hang-ups and returns to the call
  bool dialled = false;
  bool wentOnline = false;
  DialTarget target;

  bool CallUp() const override { return up; }
  void EndCall() override {
    ++asked;
    up = false;
  }
  void Dial(const DialTarget& t) override {
    KESTREL_FUZZ_CHECK(!up, "a dial with a call up");
    ++asked;
    dialled = true;
    target = t;
  }
  void GoOnline() override {
    KESTREL_FUZZ_CHECK(up, "back to a call that is not up");
    ++asked;
    wentOnline = true;
  }
};

// A result as the settings say it is shown.
std::string Shown(ResultCode code, const ModemSettings& s, unsigned rate) {
  if (s.quiet) return {};
  if (s.resultSet < 3 && (code == ResultCode::Busy || code == ResultCode::NoAnswer)) code = ResultCode::NoCarrier;
  const char cr = static_cast<char>(s.s[kRegLineEnd]);
  const char lf = static_cast<char>(s.s[kRegLineFeed]);
  if (!s.verbose) return std::to_string(static_cast<int>(code)) + cr;
  std::string word;
  switch (code) {
    case ResultCode::Ok: word = "OK"; break;
    case ResultCode::Connect: word = s.resultSet > 0 ? "CONNECT " + std::to_string(rate) : "CONNECT"; break;
    case ResultCode::NoCarrier: word = "NO CARRIER"; break;
    case ResultCode::Error: word = "ERROR"; break;
    case ResultCode::Busy: word = "BUSY"; break;
    case ResultCode::NoAnswer: word = "NO ANSWER"; break;
  }
  return std::string{cr, lf} + word + std::string{cr, lf};
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool SameSettings(const ModemSettings& a, const ModemSettings& b) {
  return a.echo == b.echo && a.verbose == b.verbose && a.quiet == b.quiet && a.resultSet == b.resultSet &&
         a.carrierFollowsCall == b.carrierFollowsCall && a.dtr == b.dtr && a.s == b.s;
}

// The command line as the header describes it: "AT" starts a line, S3 ends
// it, S5 takes back a character, S4 is passed over.
struct LineModel {
  enum class Scan { Idle, GotA, InLine } scan = Scan::Idle;
  std::size_t length = 0;
  bool overlong = false;

  // Returns true when the byte ends a line.
  bool Type(std::uint8_t b, const ModemSettings& s) {
    const bool isA = b == 'A' || b == 'a';
    switch (scan) {
      case Scan::Idle:
        if (isA) scan = Scan::GotA;
        return false;
      case Scan::GotA:
        if (b == 'T' || b == 't') {
          scan = Scan::InLine;
          length = 0;
          overlong = false;
        } else if (!isA) {
          scan = Scan::Idle;
        }
        return false;
      case Scan::InLine:
        if (b == s.s[kRegLineEnd]) {
          scan = Scan::Idle;
          return true;
        }
        if (b == s.s[kRegBackspace]) {
          if (length > 0) --length;
        } else if (b != s.s[kRegLineFeed]) {
          if (length < kMaxCommandLine) {
            ++length;
          } else {
            overlong = true;
          }
        }
        return false;
    }
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto target = ParseDialString(text)) CheckTarget(*target, size);

  const kestrel::fuzz::HeapMeter meter;
  Calls calls;
  CommandInterpreter modem(calls);
  constexpr unsigned kRate = 2400;
  modem.SetConnectRate(kRate);
  LineModel model;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    const ModemSettings before = modem.Settings();
    const bool lineEnds = model.Type(b, before);
    const int asked = calls.asked;
    calls.dialled = calls.wentOnline = false;
    modem.Type(b);
    std::string out = modem.TakeOutput();
    const std::string at = " at byte " + std::to_string(i);

    if (before.echo) {
      KESTREL_FUZZ_CHECK(!out.empty() && out[0] == static_cast<char>(b), "not echoed" + at);
      out.erase(0, 1);
    }
    KESTREL_FUZZ_CHECK(out.size() <= kMaxCommandLine * 80 + 32, std::to_string(out.size()) + " bytes shown" + at);
    if (!lineEnds) {
      KESTREL_FUZZ_CHECK(out.empty(), "more than the echo with no line ended" + at);
      KESTREL_FUZZ_CHECK(calls.asked == asked, "a call asked with no line ended" + at);
    } else if (model.overlong) {
      KESTREL_FUZZ_CHECK(out == Shown(ResultCode::Error, before, kRate), "an overlong line not refused" + at);
      KESTREL_FUZZ_CHECK(calls.asked == asked && SameSettings(modem.Settings(), before),
                         "an overlong line did something" + at);
    } else if (!calls.dialled && !calls.wentOnline && !modem.Settings().quiet) {
      const ModemSettings& after = modem.Settings();
      KESTREL_FUZZ_CHECK(EndsWith(out, Shown(ResultCode::Ok, after, kRate)) ||
                             EndsWith(out, Shown(ResultCode::Error, after, kRate)) ||
                             EndsWith(out, Shown(ResultCode::NoCarrier, after, kRate)),
                         "a line without its result" + at);
    }

    // What the call side then reports.
    ResultCode outcome = ResultCode::Ok;
    if (calls.dialled) {
      CheckTarget(calls.target, kMaxCommandLine);
      constexpr ResultCode kOutcomes[] = {ResultCode::Connect, ResultCode::Busy, ResultCode::NoAnswer,
                                          ResultCode::NoCarrier};
      outcome = kOutcomes[calls.target.port % 4];
      calls.up = outcome == ResultCode::Connect;
    } else if (calls.wentOnline) {
      outcome = ResultCode::Connect;
    }
    if (calls.dialled || calls.wentOnline) {
      // As the device does: the call has the line now, then (for this input)
      // is escaped from at once.
      modem.ResetLine();
      model = LineModel{};
      modem.Report(outcome);
      KESTREL_FUZZ_CHECK(modem.TakeOutput() == Shown(outcome, modem.Settings(), kRate),
                         "a reported result shown otherwise" + at);
    }
    out.clear();
    out.shrink_to_fit();
    KESTREL_FUZZ_CHECK(meter.Grown() <= kHeldBound, std::to_string(meter.Grown()) + " bytes kept" + at);
  }
  return 0;
}
