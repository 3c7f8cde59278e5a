#include "platform/modem/command_interpreter.h"

#include <cctype>
#include <cstdio>

namespace platform::modem {
namespace {

constexpr char kIdentification[] = "Kestrel built-in modem: dials host:port over TCP and telnet";

// Hayes defaults for the registers a program may read back or set.
constexpr std::array<std::uint8_t, 13> kRegisterDefaults = {
    0,   // S0 rings before answering (this modem never answers)
    0,   // S1 ring count
    43,  // S2 escape character '+'
    13,  // S3 line end
    10,  // S4 line feed
    8,   // S5 backspace
    2,   // S6 dial-tone wait
    50,  // S7 connection wait, seconds
    2,   // S8 comma pause
    6,   // S9 carrier detect time
    14,  // S10 carrier loss time
    95,  // S11 tone duration
    50,  // S12 escape guard time, 50ths of a second
};

const char* Word(ResultCode code) {
  switch (code) {
    case ResultCode::Ok: return "OK";
    case ResultCode::Connect: return "CONNECT";
    case ResultCode::NoCarrier: return "NO CARRIER";
    case ResultCode::Error: return "ERROR";
    case ResultCode::Busy: return "BUSY";
    case ResultCode::NoAnswer: return "NO ANSWER";
  }
  return "ERROR";
}

// Reads a decimal number at pos; a command without digits means 0.
// Returns false when the number is too long to be any value a command takes.
bool ReadNumber(const std::string& line, std::size_t& pos, unsigned& value, bool& hadDigits) {
  value = 0;
  hadDigits = false;
  while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
    value = value * 10 + static_cast<unsigned>(line[pos] - '0');
    if (value > 99999) return false;
    hadDigits = true;
    ++pos;
  }
  return true;
}

}  // namespace

ModemSettings::ModemSettings() {
  for (std::size_t i = 0; i < kRegisterDefaults.size(); ++i) s[i] = kRegisterDefaults[i];
}

void CommandInterpreter::Type(std::uint8_t byte) {
  if (settings_.echo) output_ += static_cast<char>(byte);
  const char c = static_cast<char>(byte);
  switch (scan_) {
    case Scan::Idle:
      if (c == 'A' || c == 'a') scan_ = Scan::GotA;
      return;
    case Scan::GotA:
      if (c == 'T' || c == 't') {
        scan_ = Scan::InLine;
        line_.clear();
        overflow_ = false;
      } else if (!(c == 'A' || c == 'a')) {
        scan_ = Scan::Idle;
      }
      return;
    case Scan::InLine:
      if (byte == settings_.s[kRegLineEnd]) {
        scan_ = Scan::Idle;
        if (overflow_) {
          Report(ResultCode::Error);
        } else {
          Execute(line_);
        }
        line_.clear();
      } else if (byte == settings_.s[kRegBackspace]) {
        if (!line_.empty()) line_.pop_back();
      } else if (byte == settings_.s[kRegLineFeed]) {
        // A line feed after the carriage return belongs to no command.
      } else if (line_.size() < kMaxCommandLine) {
        line_ += c;
      } else {
        overflow_ = true;
      }
      return;
  }
}

void CommandInterpreter::ResetLine() {
  scan_ = Scan::Idle;
  line_.clear();
  overflow_ = false;
}

void CommandInterpreter::Report(ResultCode code) {
  if (settings_.quiet) return;
  if (settings_.resultSet < 3 && (code == ResultCode::Busy || code == ResultCode::NoAnswer)) {
    code = ResultCode::NoCarrier;
  }
  const char cr = static_cast<char>(settings_.s[kRegLineEnd]);
  const char lf = static_cast<char>(settings_.s[kRegLineFeed]);
  if (!settings_.verbose) {
    output_ += std::to_string(static_cast<int>(code));
    output_ += cr;
    return;
  }
  std::string word = Word(code);
  if (code == ResultCode::Connect && settings_.resultSet > 0) word += " " + std::to_string(connectRate_);
  output_ += cr;
  output_ += lf;
  output_ += word;
  output_ += cr;
  output_ += lf;
}

void CommandInterpreter::Text(const std::string& text) {
  const char cr = static_cast<char>(settings_.s[kRegLineEnd]);
  const char lf = static_cast<char>(settings_.s[kRegLineFeed]);
  output_ += cr;
  output_ += lf;
  output_ += text;
  output_ += cr;
  output_ += lf;
}

std::string CommandInterpreter::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

void CommandInterpreter::Execute(const std::string& line) {
  // The result the line ends with when every command on it was good.
  ResultCode result = ResultCode::Ok;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos++])));
    if (command == ' ') continue;
    unsigned n = 0;
    bool hadDigits = false;
    auto number = [&] { return ReadNumber(line, pos, n, hadDigits); };
    switch (command) {
      case 'E':
        if (!number() || n > 1) return Report(ResultCode::Error);
        settings_.echo = n == 1;
        break;
      case 'V':
        if (!number() || n > 1) return Report(ResultCode::Error);
        settings_.verbose = n == 1;
        break;
      case 'Q':
        if (!number() || n > 1) return Report(ResultCode::Error);
        settings_.quiet = n == 1;
        break;
      case 'X':
        if (!number() || n > 4) return Report(ResultCode::Error);
        settings_.resultSet = static_cast<int>(n);
        break;
      case 'L':
      case 'M':
        if (!number() || n > 3) return Report(ResultCode::Error);
        break;
      case 'H':
        // Only on-hook exists: the modem is off hook exactly while a call is up.
        if (!number() || n != 0) return Report(ResultCode::Error);
        if (calls_.CallUp()) {
          calls_.EndCall();
          result = ResultCode::NoCarrier;
        }
        break;
      case 'Z':
        if (!number() || n != 0) return Report(ResultCode::Error);
        calls_.EndCall();
        settings_ = ModemSettings{};
        break;
      case 'I':
        if (!number() || n != 0) return Report(ResultCode::Error);
        Text(kIdentification);
        break;
      case 'S': {
        if (!number() || !hadDigits || n >= kRegisterCount) return Report(ResultCode::Error);
        const unsigned reg = n;
        if (pos < line.size() && line[pos] == '?') {
          ++pos;
          char digits[8];
          std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(settings_.s[reg]));
          Text(digits);
        } else if (pos < line.size() && line[pos] == '=') {
          ++pos;
          if (!number() || n > 255) return Report(ResultCode::Error);
          settings_.s[reg] = static_cast<std::uint8_t>(n);
        } else {
          return Report(ResultCode::Error);
        }
        break;
      }
      case '&': {
        if (pos >= line.size()) return Report(ResultCode::Error);
        const char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos++])));
        if (!number()) return Report(ResultCode::Error);
        if (sub == 'C' && n <= 1) {
          settings_.carrierFollowsCall = n == 1;
        } else if (sub == 'D' && n <= 2) {
          settings_.dtr = static_cast<DtrMode>(n);
        } else if (sub == 'F' && n == 0) {
          settings_ = ModemSettings{};
        } else {
          return Report(ResultCode::Error);
        }
        break;
      }
      case 'O':
        if (!number() || n > 1 || !calls_.CallUp()) return Report(ResultCode::Error);
        // The rest of the line is not for the modem: the call has it now.
        calls_.GoOnline();
        return;
      case 'D': {
        if (calls_.CallUp()) return Report(ResultCode::Error);
        const auto target = ParseDialString(std::string_view(line).substr(pos));
        if (!target) return Report(ResultCode::Error);
        calls_.Dial(*target);
        return;
      }
      default: return Report(ResultCode::Error);
    }
  }
  Report(result);
}

}  // namespace platform::modem
