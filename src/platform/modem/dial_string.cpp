/*
 * Turns dial text into a host, port and telnet flag by stripping from the front: blanks go first,
 * then one tone or pulse letter, then the raw prefix. What remains is split into host and port
 * text, and each part is checked before the target is returned.
 */
#include "platform/modem/dial_string.h"

#include <cctype>

namespace platform::modem {
namespace {

bool IsHostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }

bool IsIpv6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  // Five digits keep value at 99999 or less, so it cannot overflow before the range check; "00023"
  // still gives 23.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<DialTarget> ParseDialString(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact += c;
  }
  std::string_view rest = compact;
  if (!rest.empty()) {
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(rest.front())));
    if (first == 'T' || first == 'P') rest.remove_prefix(1);
  }
  DialTarget target;
  if (!rest.empty() && rest.front() == kRawDialPrefix) {
    target.telnet = false;
    rest.remove_prefix(1);
  }

  std::string_view host;
  std::string_view after;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:23" close is 4, so host is "::1" and after is ":23".
    host = rest.substr(1, close - 1);
    after = rest.substr(close + 1);
    for (char c : host) {
      if (!IsIpv6Char(c)) return std::nullopt;
    }
  } else {
    const std::size_t colon = rest.find(':');
    // Without a colon the whole rest is the host. An unbracketed "::1" leaves the host empty and
    // is refused below.
    host = rest.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    for (char c : host) {
      if (!IsHostChar(c)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  if (!after.empty()) {
    if (after.front() != ':') return std::nullopt;
    const auto port = ParsePort(after.substr(1));
    if (!port) return std::nullopt;
    target.port = *port;
  }
  // host only views compact, which ends with this call, so the target needs its own copy.
  target.host = std::string(host);
  return target;
}

}  // namespace platform::modem
