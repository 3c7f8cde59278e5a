// The built-in modem's command mode: the Hayes-style AT command lines typed by
// the program, and the result codes it reads back.
//
// Pure: bytes typed go in, echo and results come out as bytes, and what needs a
// call (dial, hang up, go back online) is asked of a CallControl. Nothing here
// touches a socket or reads the time.
//
// Commands (any case, several on one line, blanks between them ignored):
//   E0/E1 echo, V0/V1 digit or word results, Q0/Q1 results on or off, X0-X4
//   result set, Sn=v and Sn?, &C0/&C1 carrier detect always on or following the
//   call, &D0-&D2 what a DTR drop does, &F and Z defaults, H/H0 hang up, O back
//   online, I/I0 identification, L0-L3 and M0-M3 (speaker: accepted, no effect),
//   D dial (the rest of the line is the dial string, see dial_string.h).
// A line is ended by S3 (carriage return); S5 (backspace) takes back a character.
// What is typed before "AT" is ignored, as a modem ignores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/modem/dial_string.h"

namespace platform::modem {

// The digit of each code is what V0 prints.
enum class ResultCode : std::uint8_t {
  Ok = 0,
  Connect = 1,
  NoCarrier = 3,
  Error = 4,
  Busy = 7,
  NoAnswer = 8,
};

// What DTR dropping does while a call is up (&D).
enum class DtrMode : std::uint8_t { Ignore = 0, CommandMode = 1, HangUp = 2 };

inline constexpr std::size_t kRegisterCount = 40;
inline constexpr std::size_t kMaxCommandLine = 255;

struct ModemSettings {
  bool echo = true;
  bool verbose = true;
  bool quiet = false;
  int resultSet = 4;               // X
  bool carrierFollowsCall = true;  // &C1: so that a lost call reads as lost carrier
  DtrMode dtr = DtrMode::HangUp;   // &D2
  std::array<std::uint8_t, kRegisterCount> s{};

  ModemSettings();
};

// Registers the modem itself reads.
inline constexpr std::size_t kRegEscapeChar = 2;   // '+'; above 127 turns the escape off
inline constexpr std::size_t kRegLineEnd = 3;      // CR
inline constexpr std::size_t kRegLineFeed = 4;     // LF
inline constexpr std::size_t kRegBackspace = 5;    // BS
inline constexpr std::size_t kRegConnectWait = 7;  // seconds to wait for the connection
inline constexpr std::size_t kRegGuardTime = 12;   // 50ths of a second around the escape

// The call side, as the command line sees it.
class CallControl {
 public:
  virtual ~CallControl() = default;
  virtual bool CallUp() const = 0;
  // Ends the call now (H, Z); nothing when there is none.
  virtual void EndCall() = 0;
  // Starts a call; its outcome comes back through CommandInterpreter::Report.
  virtual void Dial(const DialTarget& target) = 0;
  // Back to the call (O); the caller reports CONNECT.
  virtual void GoOnline() = 0;
};

class CommandInterpreter {
 public:
  explicit CommandInterpreter(CallControl& calls) : calls_(calls) {}

  // One byte typed in command mode: echoed when E1, and a finished line executed.
  void Type(std::uint8_t byte);

  // A result code as the settings say it is shown (nothing with Q1; BUSY and NO
  // ANSWER as NO CARRIER below X3; CONNECT without its rate at X0).
  void Report(ResultCode code);

  // The echo and results produced so far, taken away.
  std::string TakeOutput();

  const ModemSettings& Settings() const { return settings_; }
  // The rate CONNECT names (the line rate the program set).
  void SetConnectRate(unsigned baud) { connectRate_ = baud; }

  // Forgets a half-typed line (the call came up or went while one was typed).
  void ResetLine();

 private:
  enum class Scan : std::uint8_t { Idle, GotA, InLine };

  void Execute(const std::string& line);
  void Text(const std::string& text);  // a line of information, framed like a result

  CallControl& calls_;
  ModemSettings settings_;
  unsigned connectRate_ = 9600;
  Scan scan_ = Scan::Idle;
  std::string line_;
  bool overflow_ = false;
  std::string output_;
};

}  // namespace platform::modem
