#include "platform/comm/mode_string.h"

#include <cctype>

#include "platform/comm/api.h"
#include "platform/comm/device_line_settings.h"
#include "platform/comm/parity.h"

namespace platform {
namespace {

struct TwoDigitBaud {
  unsigned field;
  unsigned baud;
};
constexpr TwoDigitBaud kTwoDigitBauds[] = {
    {11, 110}, {15, 150}, {30, 300}, {60, 600}, {12, 1200}, {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits off the text up to the next comma (or the end).
std::string_view NextField(std::string_view& rest) {
  const std::size_t comma = rest.find(',');
  std::string_view field = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  return Trim(field);
}

bool ParseNumber(std::string_view s, unsigned long* out) {
  if (s.empty() || s.size() > 6) return false;
  unsigned long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  *out = n;
  return true;
}

}  // namespace

unsigned BaudFromModeField(unsigned long field) {
  for (const TwoDigitBaud& b : kTwoDigitBauds) {
    if (b.field == field) return b.baud;
  }
  if (field <= 10000 && IsStandardBaud(static_cast<unsigned>(field * 100))) return static_cast<unsigned>(field * 100);
  if (field <= 1000000 && IsStandardBaud(static_cast<unsigned>(field))) return static_cast<unsigned>(field);
  return 0;
}

bool ParseModeString(std::string_view text, ModeSettings* out) {
  text = Trim(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view device = Trim(text.substr(0, colon));
  if (device.size() != 4 || std::toupper(static_cast<unsigned char>(device[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(device[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(device[2])) != 'M' || device[3] < '1' || device[3] > '9') {
    return false;
  }
  ModeSettings m{};
  m.portIndex = static_cast<BYTE>(device[3] - '1');

  std::string_view rest = text.substr(colon + 1);
  unsigned long number = 0;
  if (!ParseNumber(NextField(rest), &number)) return false;
  m.baud = BaudFromModeField(number);
  if (m.baud == 0) return false;

  const std::string_view parity = NextField(rest);
  if (parity.size() != 1) return false;
  const int parityCode = ParityFromLetter(parity[0]);
  if (parityCode < 0) return false;
  m.parity = static_cast<BYTE>(parityCode);

  if (!ParseNumber(NextField(rest), &number) || number < 4 || number > 8) return false;
  m.byteSize = static_cast<BYTE>(number);

  const std::string_view stop = NextField(rest);
  if (stop == "1") {
    m.stopBits = ONESTOPBIT;
  } else if (stop == "1.5") {
    m.stopBits = ONE5STOPBITS;
  } else if (stop == "2") {
    m.stopBits = TWOSTOPBITS;
  } else {
    return false;
  }
  if (!Trim(rest).empty() || text.back() == ',') return false;
  *out = m;
  return true;
}

}  // namespace platform
