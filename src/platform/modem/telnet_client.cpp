/*
 * Turns the program's call data into a telnet stream and the stream back into data, with option
 * negotiation alongside. Receive is a state machine fed one byte at a time; its place is kept in
 * members, so a command may be cut anywhere between two reads. A finished option command goes to
 * one of four handlers, which update that option's state and append any answer to reply. The state
 * then steers the data: BINARY in force on a side stops the NUL handling after a carriage return
 * there.
 */
#include "platform/modem/telnet_client.h"

namespace platform::modem {

using namespace telnet;

namespace {

void Command(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

bool TelnetClient::WeSupport(std::uint8_t option) { return option == kBinary || option == kSga; }

// The server echoing is what a remote-echo terminal wants; the client never echoes.
bool TelnetClient::TheySupport(std::uint8_t option) { return option == kBinary || option == kSga || option == kEcho; }

// Marks each request as WantYes, so that the server's agreement is taken as the answer and not
// answered again: DO BINARY then moves us_[0] to Yes with an empty reply.
std::string TelnetClient::Start() {
  std::string out;
  us_[kBinary] = State::WantYes;
  Command(out, kWill, kBinary);
  them_[kBinary] = State::WantYes;
  Command(out, kDo, kBinary);
  them_[kSga] = State::WantYes;
  Command(out, kDo, kSga);
  return out;
}

void TelnetClient::OnWill(std::uint8_t option, std::string& reply) {
  State& s = them_[option];
  switch (s) {
    case State::No:
      if (TheySupport(option)) {
        s = State::Yes;
        Command(reply, kDo, option);
      } else {
        // The state stays No, so a repeated offer is refused again: WILL 24 gets DONT 24 each
        // time.
        Command(reply, kDont, option);
      }
      break;
    case State::Yes: break;
    case State::WantYes: s = State::Yes; break;
    case State::WantNo: s = State::No; break;  // our DONT answered with WILL: it stays off
  }
}

void TelnetClient::OnWont(std::uint8_t option, std::string& reply) {
  State& s = them_[option];
  // Only an option in force is acknowledged; from WantYes this is the server's refusal of our
  // request and needs no answer.
  if (s == State::Yes) Command(reply, kDont, option);
  s = State::No;
}

void TelnetClient::OnDo(std::uint8_t option, std::string& reply) {
  State& s = us_[option];
  switch (s) {
    case State::No:
      if (WeSupport(option)) {
        s = State::Yes;
        Command(reply, kWill, option);
      } else {
        Command(reply, kWont, option);
      }
      break;
    case State::Yes: break;
    case State::WantYes: s = State::Yes; break;
    case State::WantNo: s = State::No; break;
  }
}

void TelnetClient::OnDont(std::uint8_t option, std::string& reply) {
  State& s = us_[option];
  if (s == State::Yes) Command(reply, kWont, option);
  s = State::No;
}

void TelnetClient::Receive(const std::uint8_t* bytes, std::size_t count, std::string& data, std::string& reply) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (parse_) {
      case Parse::Data:
        if (b == kIac) {
          parse_ = Parse::Iac;
          break;
        }
        // crPending_ outlives the call, so a CR ending one read still removes a NUL that starts
        // the next.
        if (b == 0 && crPending_) {
          crPending_ = false;
          break;
        }
        crPending_ = b == '\r' && !TheirsEnabled(kBinary);
        if (!synch_) data += static_cast<char>(b);
        break;
      case Parse::Iac:
        crPending_ = false;
        if (b == kIac) {
          if (!synch_) data += static_cast<char>(kIac);
          parse_ = Parse::Data;
        } else if (b == kDm) {
          synch_ = false;
          parse_ = Parse::Data;
        } else if (b >= kWill) {
          // 255 was taken above, so b is 251 to 254, one of the four verbs.
          verb_ = b;
          parse_ = Parse::Option;
        } else if (b == kSb) {
          parse_ = Parse::Sub;
        } else {
          // NOP, break, interrupt, go ahead and the rest: nothing for a
          // terminal line to do.
          parse_ = Parse::Data;
        }
        break;
      case Parse::Option:
        if (verb_ == kWill) OnWill(b, reply);
        if (verb_ == kWont) OnWont(b, reply);
        if (verb_ == kDo) OnDo(b, reply);
        if (verb_ == kDont) OnDont(b, reply);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        // No option that takes a subnegotiation is ever agreed: skip it whole.
        if (b == kIac) parse_ = Parse::SubIac;
        break;
      // Anything but SE resumes the skipping, so a doubled 255 inside does not end it.
      case Parse::SubIac: parse_ = b == kSe ? Parse::Data : Parse::Sub; break;
    }
  }
}

void TelnetClient::Send(const std::uint8_t* bytes, std::size_t count, std::string& out) {
  const bool binary = OursEnabled(kBinary);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    out += static_cast<char>(b);
    if (b == kIac) {
      out += static_cast<char>(kIac);
    } else if (b == '\r' && !binary && (i + 1 == count || bytes[i + 1] != '\n')) {
      // A CR that ends the buffer is padded too, as its successor is unknown: "A\r" goes out as 41
      // 0D 00.
      out += '\0';
    }
  }
}

}  // namespace platform::modem
