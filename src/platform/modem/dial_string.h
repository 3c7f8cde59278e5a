// What follows ATD on a command line, taken apart into where to connect.
//
//   ATDT bbs.example.org        telnet to port 23
//   ATDT 127.0.0.1:2323         telnet to port 2323
//   ATDT *10.0.0.5:4001         a raw TCP connection (no telnet): the leading '*'
//   ATDT [::1]:23               an IPv6 address in brackets
//
// One tone or pulse letter may come first (it means nothing on a network); blanks
// anywhere are dropped, as a modem drops them in a telephone number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::modem {

inline constexpr std::uint16_t kTelnetPort = 23;
// Marks a raw TCP dial: chosen because no host name or address can begin with it.
inline constexpr char kRawDialPrefix = '*';

struct DialTarget {
  std::string host;  // a name or a numeric address, without brackets
  std::uint16_t port = kTelnetPort;
  bool telnet = true;

  friend bool operator==(const DialTarget&, const DialTarget&) = default;
};

// Nothing when the text names no host, or a port that is not 1 to 65535, or holds
// characters no host name has.
std::optional<DialTarget> ParseDialString(std::string_view text);

}  // namespace platform::modem
