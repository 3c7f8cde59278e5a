// The client side of the telnet protocol, as the built-in modem speaks it on a
// call: data bytes in both directions with 0xFF doubled, and the option
// negotiation a terminal client does.
//
// The client asks for BINARY both ways and for the server's SGA, accepts the
// server's ECHO, agrees to SGA itself, and refuses every other option either
// side offers or asks for, so that nothing it cannot honour is ever in force.
// Each option's state follows the rule that a request is answered only when it
// would change the state, so two ends can never loop on an option.
//
// While the server's side is not BINARY it sends a carriage return as CR NUL or
// CR LF; the NUL is taken away. While ours is not BINARY, a carriage return that
// is not followed by a line feed goes out as CR NUL.
//
// A Synch (the server flushing what it sent before, as telnetd does after a
// program such as sx has ended) is urgent data on the connection and a Data
// Mark in the stream: while the connection has urgent data pending, the data
// before the Data Mark is thrown away and only commands act; the Data Mark
// ends that. A Data Mark without urgent data does nothing.
//
// Pure: bytes in, bytes out; the caller says whether urgent data is pending.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::modem {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kDm = 242;  // Data Mark, the end of a Synch
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBreak = 243;  // BRK: the break key of a terminal

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSga = 3;
}  // namespace telnet

class TelnetClient {
 public:
  // The requests a client opens with, to be sent first on the connection.
  std::string Start();

  // Bytes from the connection: appends the data to data and any answers the
  // negotiation needs to reply (to be sent on the connection).
  void Receive(const std::uint8_t* bytes, std::size_t count, std::string& data, std::string& reply);

  // Whether the connection has urgent data pending, said before each Receive
  // (after the bytes were read): while it has, the Synch is in effect until
  // its Data Mark. Urgent data gone with no Data Mark seen (a server that marks
  // some other byte) ends it too, so that data is never thrown away for good.
  void SetUrgent(bool pending) { synch_ = pending; }
  bool InSynch() const { return synch_; }

  // Data for the connection, escaped, appended to out.
  void Send(const std::uint8_t* bytes, std::size_t count, std::string& out);

  // Whether an option is in force on our side (we do it) or theirs.
  bool OursEnabled(std::uint8_t option) const { return us_[option] == State::Yes; }
  bool TheirsEnabled(std::uint8_t option) const { return them_[option] == State::Yes; }

 private:
  enum class State : std::uint8_t { No, Yes, WantYes, WantNo };
  enum class Parse : std::uint8_t { Data, Iac, Option, Sub, SubIac };

  static bool WeSupport(std::uint8_t option);
  static bool TheySupport(std::uint8_t option);
  void OnWill(std::uint8_t option, std::string& reply);
  void OnWont(std::uint8_t option, std::string& reply);
  void OnDo(std::uint8_t option, std::string& reply);
  void OnDont(std::uint8_t option, std::string& reply);

  std::array<State, 256> us_{};
  std::array<State, 256> them_{};
  Parse parse_ = Parse::Data;
  std::uint8_t verb_ = 0;
  bool crPending_ = false;  // the last data byte was a CR that may be padded with NUL
  bool synch_ = false;      // data is thrown away until the Data Mark
};

}  // namespace platform::modem
