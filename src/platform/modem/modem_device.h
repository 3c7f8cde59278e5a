// The built-in modem: a COM port device that answers AT commands as a Hayes-style
// modem does and dials out over TCP (telnet, or raw with the '*' dial prefix).
//
// What the program writes is, in command mode, a command line for the modem
// (command_interpreter.h), and after CONNECT data for the call. What comes from
// the far end is only ever data: it cannot command the modem.
//
// In a call:
//   - "+++" (S2) with S12 fiftieths of a second of silence before and after goes
//     back to command mode with OK; the call stays up, its data is held until
//     ATO (up to kHeldLimit bytes; beyond that the far end is made to wait).
//   - ATH, a DTR drop under &D2, or the far end closing ends the call: NO CARRIER,
//     and the carrier-detect line falls (under &C1, the default).
//   - A DTR drop under &D1 goes to command mode as "+++" does; &D0 ignores DTR.
// With Xon/Xoff output control set on the line, the far end's Xoff holds what the
// program sends until its Xon, and neither reaches the program, as on a tty. The
// connection's own flow control stands in for input Xon/Xoff.
// While dialing, S7 seconds bound the wait for the connection, the name lookup
// included, and any byte the program writes abandons the call, as a key
// pressed during a dial does.
//
// Nothing blocks: a host name is looked up on a thread of the dialer's own
// (tcp_dialer.h), and the program goes on meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/comm/device.h"
#include "platform/comm/registry.h"
#include "platform/modem/command_interpreter.h"
#include "platform/modem/tcp_dialer.h"
#include "platform/modem/telnet_client.h"

namespace platform::modem {

class ModemDevice final : public SerialDevice, private CallControl {
 public:
  // Bytes of call data held while in command mode.
  static constexpr std::size_t kHeldLimit = 16384;
  // Bytes of the program's data waiting for the connection before Write takes no more.
  static constexpr std::size_t kOutgoingLimit = 16384;
  // Bytes on their way onto the connection (encoded data and the telnet
  // answers to the far end's requests) beyond which nothing more is read from
  // the far end: a server that keeps asking and never reads would otherwise
  // fill memory with answers. Its requests then wait in the connection.
  static constexpr std::size_t kWireLimit = 65536;

  // Host names are looked up with resolver (tests give one of their own).
  explicit ModemDevice(Resolver resolver = SystemLookup);
  ~ModemDevice() override;
  ModemDevice(const ModemDevice&) = delete;
  ModemDevice& operator=(const ModemDevice&) = delete;

  // SerialDevice
  const std::string& Name() const override { return name_; }
  std::string StatusName() const override { return kBuiltInModemTarget; }
  long Read(std::uint8_t* buffer, std::size_t size) override;
  long Write(const std::uint8_t* data, std::size_t size) override;
  long OutputPending() override;
  void Flush(bool input, bool output) override;
  ApplyResult Apply(const DeviceLineSettings& asked) override;
  bool SetDtr(bool on) override;
  bool SetRts(bool on) override;
  bool SuspendOutput(bool suspend) override;
  // In a telnet call a break is IAC BRK, sent after what was written before
  // it; a raw TCP call and the command state have no break to send.
  bool SetBreak(bool on) override;
  BYTE ModemStatus() override;
  int Fd() const override;
  bool HasInput() const override { return !toProgram_.empty(); }
  bool SendsAtLineRate() const override { return false; }
  void BeforeWait() override { Service(); }

  // For tests and notes: whether a call is up (online or held in command mode).
  bool InCall() const { return state_ == State::Online || state_ == State::Held; }
  bool Online() const { return state_ == State::Online; }
  // For tests: every byte the modem holds, for the program and for the connection.
  std::size_t BufferedBytes() const { return toProgram_.size() + held_.size() + outgoing_.size() + wire_.size(); }

 private:
  enum class State : std::uint8_t { Idle, Dialing, Online, Held };

  // CallControl
  bool CallUp() const override { return InCall(); }
  void EndCall() override;
  void Dial(const DialTarget& target) override;
  void GoOnline() override;

  // Moves the call on (ServiceCall: finishes a dial, notices the escape's
  // closing silence, sends what waits, and reads what a held call brings),
  // then asks for the next look it needs.
  void Service();
  void ServiceCall();
  void FinishDial(DialStatus status);
  void Connected();
  void LoseCall();  // the call ended without the program asking: NO CARRIER
  void Answer();    // what the command interpreter said, to the program
  void Receive(std::size_t want, std::string& into);
  // The connection has urgent data not yet read: a telnet server's Synch.
  bool UrgentPending() const;
  // How much may be read from the connection now without wire_ passing kWireLimit.
  std::size_t ReceiveRoom() const;
  // Takes the far end's Xon and Xoff out of data that has come, when the line has outX.
  void ObeyFlowControl(std::string& into, std::size_t from);
  void SendPending();
  void NoteEscape(std::uint8_t byte, std::int64_t now);
  std::int64_t GuardMicros() const;
  // Asks the program's next wait to end when the modem must look again with
  // no news on its descriptor: a dial's time limit or its connection coming
  // up, an escape's closing silence, data the connection would not yet take.
  void AskForService() const;

  std::string name_ = "built-in modem";
  CommandInterpreter commands_{*this};
  State state_ = State::Idle;
  TcpDialer dialer_;
  std::int64_t dialDeadline_ = 0;
  bool dialTelnet_ = true;
  int socket_ = -1;
  std::optional<TelnetClient> telnet_;

  std::string toProgram_;         // results, echo and call data, in the order the program reads them
  std::string held_;              // call data that came while in command mode
  std::string outgoing_;          // the program's call data, not yet encoded for the connection
  std::string wire_;              // bytes for the connection as they go on it; never discarded
  bool outputSuspended_ = false;  // by the program (SETXOFF)
  bool heldByXoff_ = false;       // by the far end's Xoff, when the line has outX
  DeviceLineSettings line_;

  bool dtr_ = true;
  int escapeCount_ = 0;
  std::int64_t lastWrite_ = 0;  // when the program last wrote call data (or the call came up)
};

// The factory registered as the target "modem".
OpenResult OpenBuiltInModem(const std::string& comName);

}  // namespace platform::modem
