// The telnet client fed what any remote host may send: the input is records
// of a byte (bit 7: the connection has urgent data pending; bits 0-6: a
// length) and that many bytes from the server.
//
// Checked: two clients, one as the server, settle on their options at the
// start and agree on them; the client never has an option in force that it
// cannot honour; it replies only with whole commands, each answering a
// request that changed an option's state or refusing one it cannot honour
// (so that two ends that agree never loop on an option); no more data and no
// more replies come out than bytes went in, and it keeps nothing that grows;
// bytes one at a time give what they give at once; while urgent data is
// pending no data before the Data Mark comes out, and commands act as they
// would without it; and data sent (the whole input) is escaped so that the
// other end gets exactly it, as the client gets exactly what a server escapes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_program.h"
#include "heap_meter.h"
#include "platform/modem/telnet_client.h"

namespace {

using platform::modem::TelnetClient;
using namespace platform::modem::telnet;

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

bool WeCanDo(int option) { return option == kBinary || option == kSga; }
bool TheyMayDo(int option) { return option == kBinary || option == kSga || option == kEcho; }

void CheckOptions(const TelnetClient& c) {
  for (int x = 0; x < 256; ++x) {
    const auto option = static_cast<std::uint8_t>(x);
    KESTREL_FUZZ_CHECK(!c.OursEnabled(option) || WeCanDo(x), "in force on our side: option " + std::to_string(x));
    KESTREL_FUZZ_CHECK(!c.TheirsEnabled(option) || TheyMayDo(x), "in force on their side: option " + std::to_string(x));
  }
}

bool SameOptions(const TelnetClient& a, const TelnetClient& b) {
  for (int x = 0; x < 256; ++x) {
    const auto option = static_cast<std::uint8_t>(x);
    if (a.OursEnabled(option) != b.OursEnabled(option) || a.TheirsEnabled(option) != b.TheirsEnabled(option)) {
      return false;
    }
  }
  return true;
}

// A reply is whole commands, each WILL only for what we can do and DO only for
// what they may.
void CheckReply(const std::string& reply) {
  KESTREL_FUZZ_CHECK(reply.size() % 3 == 0, "a reply of " + std::to_string(reply.size()) + " bytes");
  for (std::size_t i = 0; i < reply.size(); i += 3) {
    const auto iac = static_cast<std::uint8_t>(reply[i]);
    const auto verb = static_cast<std::uint8_t>(reply[i + 1]);
    const auto option = static_cast<std::uint8_t>(reply[i + 2]);
    KESTREL_FUZZ_CHECK(iac == kIac && verb >= kWill, "not a command in a reply");
    KESTREL_FUZZ_CHECK(verb != kWill || WeCanDo(option), "offers option " + std::to_string(option));
    KESTREL_FUZZ_CHECK(verb != kDo || TheyMayDo(option), "asks for option " + std::to_string(option));
  }
}

// Takes what the other end sent; returns the reply.
std::string Take(TelnetClient& c, const std::string& bytes) {
  std::string data;
  std::string reply;
  c.Receive(Bytes(bytes), bytes.size(), data, reply);
  return reply;
}

// Pre: reply is whole commands, the client's answer to one command it received
// in state before. Each answers a request that changed the option's state, or
// refuses one it cannot honour.
void CheckAnswer(const TelnetClient& before, const TelnetClient& after, const std::string& reply) {
  KESTREL_FUZZ_CHECK(reply.size() <= 3, "one command answered with " + std::to_string(reply.size()) + " bytes");
  if (reply.empty()) return;
  const auto verb = static_cast<std::uint8_t>(reply[1]);
  const auto option = static_cast<std::uint8_t>(reply[2]);
  const std::string what = " option " + std::to_string(option);
  switch (verb) {
    case kWill:
      KESTREL_FUZZ_CHECK(!before.OursEnabled(option) && after.OursEnabled(option), "WILL for no change:" + what);
      break;
    case kWont:
      KESTREL_FUZZ_CHECK(!after.OursEnabled(option) && (before.OursEnabled(option) || !WeCanDo(option)),
                         "WONT for no change:" + what);
      break;
    case kDo:
      KESTREL_FUZZ_CHECK(!before.TheirsEnabled(option) && after.TheirsEnabled(option), "DO for no change:" + what);
      break;
    case kDont:
      KESTREL_FUZZ_CHECK(!after.TheirsEnabled(option) && (before.TheirsEnabled(option) || !TheyMayDo(option)),
                         "DONT for no change:" + what);
      break;
  }
}

// The server's escaping: IAC doubled; while its side is not BINARY, a CR not
// followed by LF padded with NUL.
std::string ServerEscape(std::string_view data, bool binary) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += data[i];
    if (static_cast<std::uint8_t>(data[i]) == kIac) out += data[i];
    if (data[i] == '\r' && !binary && (i + 1 == data.size() || data[i + 1] != '\n')) out += '\0';
  }
  return out;
}

// What the other end makes of the client's data: IAC IAC is IAC; while the
// client's side is not BINARY, the NUL after a CR is padding.
std::string Unescape(const std::string& sent, bool binary) {
  std::string out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(sent[i]);
    if (b == kIac) {
      KESTREL_FUZZ_CHECK(i + 1 < sent.size() && static_cast<std::uint8_t>(sent[i + 1]) == kIac,
                         "a lone IAC in the data sent");
      ++i;
    } else if (b == '\r' && !binary) {
      KESTREL_FUZZ_CHECK(i + 1 < sent.size() && (sent[i + 1] == '\n' || sent[i + 1] == '\0'), "a bare CR sent");
      if (sent[i + 1] == '\0') {
        out += '\r';
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrel::fuzz::HeapMeter meter;
  TelnetClient client;
  TelnetClient server;  // the rules' other end
  std::string toServer = client.Start();
  std::string toClient = server.Start();
  int rounds = 0;
  while (!toServer.empty() || !toClient.empty()) {
    KESTREL_FUZZ_CHECK(++rounds < 8, "the opening negotiation does not settle");
    std::string fromServer = Take(server, toServer);
    toServer = Take(client, toClient);
    toClient = std::move(fromServer);
  }
  KESTREL_FUZZ_CHECK(client.OursEnabled(kBinary) && client.TheirsEnabled(kBinary) && client.TheirsEnabled(kSga),
                     "the opening negotiation left BINARY or SGA off");
  for (int x = 0; x < 256; ++x) {
    const auto option = static_cast<std::uint8_t>(x);
    KESTREL_FUZZ_CHECK(client.OursEnabled(option) == server.TheirsEnabled(option) &&
                           client.TheirsEnabled(option) == server.OursEnabled(option),
                       "the two ends disagree on option " + std::to_string(x));
  }

  // Twins of the client: one given each record at once, one never told of
  // urgent data (what the Synch may change is data alone).
  TelnetClient whole = client;
  TelnetClient plain = client;
  std::size_t in = 0;
  std::size_t repliedBytes = 0;
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t head = data[at++];
    const std::size_t count = std::min<std::size_t>(head & 0x7F, size - at);
    const std::uint8_t* bytes = data + at;
    at += count;
    const bool urgentAtStart = (head & 0x80) != 0;
    std::string wholeGot;
    std::string wholeReply;
    whole.SetUrgent(urgentAtStart);
    whole.Receive(bytes, count, wholeGot, wholeReply);

    bool urgent = urgentAtStart;
    client.SetUrgent(urgent);
    std::string got;
    std::string replies;
    std::string plainGot;
    for (std::size_t i = 0; i < count; ++i) {
      const TelnetClient before = client;
      std::string reply;
      client.SetUrgent(urgent);
      client.Receive(bytes + i, 1, got, reply);
      std::string plainReply;
      plain.SetUrgent(false);
      plain.Receive(bytes + i, 1, plainGot, plainReply);
      CheckReply(reply);
      CheckAnswer(before, client, reply);
      KESTREL_FUZZ_CHECK(reply == plainReply, "urgent data changed a command");
      replies += reply;
      // Once the client has read past the mark, no urgent data is pending.
      urgent = urgent && client.InSynch();
    }
    CheckOptions(client);
    KESTREL_FUZZ_CHECK(SameOptions(client, plain), "urgent data changed an option");
    in += count;
    repliedBytes += replies.size();
    KESTREL_FUZZ_CHECK(got.size() <= count && repliedBytes <= in, "more out than bytes received");
    KESTREL_FUZZ_CHECK(
        got == wholeGot && replies == wholeReply && SameOptions(client, whole) && client.InSynch() == whole.InSynch(),
        "bytes one at a time give what they give at once");
    KESTREL_FUZZ_CHECK(
        plainGot.size() >= got.size() && plainGot.compare(plainGot.size() - got.size(), got.size(), got) == 0,
        "data under a Synch that is not what follows its Data Mark");
    KESTREL_FUZZ_CHECK(!client.InSynch() || got.empty(), "data before the Data Mark came out");
    if (!urgentAtStart) KESTREL_FUZZ_CHECK(got == plainGot, "data changed with no urgent data");
    KESTREL_FUZZ_CHECK(meter.Grown() < 1024, std::to_string(meter.Grown()) + " bytes kept");
  }

  // Data both ways, whatever the options have come to.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string sent;
  client.Send(data, size, sent);
  KESTREL_FUZZ_CHECK(sent.size() <= 2 * size, "sending doubled the data more than twice");
  KESTREL_FUZZ_CHECK(Unescape(sent, client.OursEnabled(kBinary)) == all, "the data sent arrives otherwise");

  TelnetClient fresh;
  (void)fresh.Start();
  std::string ignored;
  std::string reply;
  if (size % 2 == 1) {
    const std::string willBinary{static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kBinary)};
    fresh.Receive(Bytes(willBinary), willBinary.size(), ignored, reply);
  }
  const std::string escaped = ServerEscape(all, fresh.TheirsEnabled(kBinary));
  std::string got;
  reply.clear();
  fresh.Receive(Bytes(escaped), escaped.size(), got, reply);
  KESTREL_FUZZ_CHECK(got == all && reply.empty(), "the data a server escaped arrives otherwise");
  return 0;
}
