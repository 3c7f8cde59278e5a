// A test BBS on the loopback: a TCP server on 127.0.0.1 that speaks telnet as a
// server does (it offers ECHO and SGA, grants BINARY, asks for terminal type and
// window size to see them refused), or plain TCP as a serial-to-TCP server does.
//
// It takes one connection at a time. What the caller sees of a connection is its
// data, unescaped, and the option commands the client sent. It can echo what it
// receives, send what the caller gives it (escaped), close the connection, and
// hand the connection's data to a command (for example lrzsz's sx or rx) through
// its standard input and output, escaping and unescaping on the way. It can
// send a Synch, as a telnet server does to flush what it sent before.
//
// The server runs on a thread of its own; every call here is safe from another.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telnetpeer {

struct PeerOptions {
  bool telnet = true;      // false: raw TCP, bytes as they are
  bool echo = false;       // send back every data byte received
  std::string banner;      // sent as data when a connection comes
  std::string command;     // when set, run with /bin/sh -c for each connection
  std::uint16_t port = 0;  // 0: the system picks one
  int backlog = 4;
};

struct OptionCommand {
  // 251 WILL, 252 WONT, 253 DO, 254 DONT; or a command that has no option
  // (243 BRK, 244 IP, 246 AYT...), whose option is then 0.
  std::uint8_t verb;
  std::uint8_t option;
  friend bool operator==(const OptionCommand&, const OptionCommand&) = default;
};

class TelnetPeer {
 public:
  explicit TelnetPeer(PeerOptions options);
  ~TelnetPeer();  // closes everything and joins the thread
  TelnetPeer(const TelnetPeer&) = delete;
  TelnetPeer& operator=(const TelnetPeer&) = delete;

  // False (with a reason in Error()) when no socket could be had.
  bool Listening() const;
  const std::string& Error() const;
  std::uint16_t Port() const;

  // Connections accepted so far, and whether one is open now.
  int Connections() const;
  bool Connected() const;

  // Data received on the current (or last) connection, unescaped.
  std::string Received() const;
  void ClearReceived();
  std::vector<OptionCommand> OptionCommands() const;

  // Queues data for the connection (escaped when telnet).
  void Send(const std::string& data);
  // Queues a Synch after what is queued: IAC DM with one of its two bytes sent
  // as TCP urgent data: the IAC, as inetutils telnetd sends it, or the DM, as
  // RFC 854 has it.
  enum class UrgentByte { Iac, DataMark };
  void SendSynch(UrgentByte urgent = UrgentByte::Iac);
  // Closes the current connection once what is queued has gone.
  void Close();

  // Waits up to timeout; true when the condition held in time.
  bool WaitForConnection(std::chrono::milliseconds timeout) const;
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForDisconnect(std::chrono::milliseconds timeout) const;
  // Until a command run for a connection has ended; its exit status, or -1.
  int WaitForCommand(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace telnetpeer
