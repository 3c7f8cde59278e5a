/*
 * Checks how the telnet client negotiates options, strips telnet commands from received bytes,
 * escapes the bytes it sends and discards data during a synch. Received bytes go in through Feed,
 * which returns the payload and the answer for the server separately; outgoing bytes go through
 * SendAll. The client keeps state between calls, so a test can feed one client piece by piece to
 * split a sequence over several reads. Tests that need binary mode get their client from
 * BinaryClient, since Start has to ask before a grant can count as an answer.
 */
#include "platform/modem/telnet_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::modem {
namespace {

using namespace telnet;

// 24 is 0x18, the byte that CommandSplit and SubnegotiationSkipped write out in their literals.
constexpr std::uint8_t kTtype = 24;
constexpr std::uint8_t kNaws = 31;
constexpr std::uint8_t kNop = 241;

// The braces build a string of exactly these three characters, so an option numbered zero, as
// BINARY is, stays in the string.
std::string Cmd(std::uint8_t verb, std::uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

struct Exchange {
  std::string data;
  std::string reply;
};

// The strings start empty on each call, so they hold only what this piece produced. The length is
// passed along, so NUL bytes reach the client too.
Exchange Feed(TelnetClient& client, const std::string& bytes) {
  Exchange e;
  client.Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), e.data, e.reply);
  return e;
}

std::string SendAll(TelnetClient& client, const std::string& bytes) {
  std::string out;
  client.Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
  return out;
}

// A client that has opened and whose BINARY requests the server granted.
TelnetClient BinaryClient() {
  TelnetClient client;
  client.Start();
  // DO answers our WILL and WILL answers our DO, which turns BINARY on in both directions. The
  // reply is dropped; BinaryGranted shows that it is empty.
  Feed(client, Cmd(kWill, kBinary) + Cmd(kDo, kBinary));
  return client;
}

TEST(TelnetClient, OpensByAskingForBinaryBothWaysAndSuppressGoAhead) {
  TelnetClient client;
  EXPECT_EQ(client.Start(), Cmd(kWill, kBinary) + Cmd(kDo, kBinary) + Cmd(kDo, kSga));
  // Asking does not switch an option on: it stays off until the server agrees.
  EXPECT_FALSE(client.OursEnabled(kBinary));
  EXPECT_FALSE(client.TheirsEnabled(kBinary));
}

struct NegotiationCase {
  const char* name;
  std::string fromServer;
  std::string reply;
  bool oursBinary, theirsBinary, theirsEcho, oursSga;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, AnswersAsAClient) {
  const NegotiationCase& c = GetParam();
  TelnetClient client;
  // Start leaves the request for BINARY open, so WILL BINARY from the server is an answer, while
  // WILL ECHO is a new offer that needs a reply.
  client.Start();
  const Exchange e = Feed(client, c.fromServer);
  EXPECT_EQ(e.reply, c.reply);
  EXPECT_EQ(e.data, "");
  EXPECT_EQ(client.OursEnabled(kBinary), c.oursBinary);
  EXPECT_EQ(client.TheirsEnabled(kBinary), c.theirsBinary);
  EXPECT_EQ(client.TheirsEnabled(kEcho), c.theirsEcho);
  EXPECT_EQ(client.OursEnabled(kSga), c.oursSga);
}

// A repeated offer is answered once: two WILL ECHO give a single DO ECHO, so the two ends cannot
// acknowledge each other without end. In BinaryWithdrawnIsAcknowledged the first two commands
// grant our requests and draw no reply, so four commands give only two answers. The lambda's
// result becomes part of the test name, so the names must differ and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Modem, Negotiation,
    ::testing::Values(
        // Answers to our own requests are not answered again.
        NegotiationCase{"BinaryGranted", Cmd(kWill, kBinary) + Cmd(kDo, kBinary), "", true, true, false, false},
        NegotiationCase{"BinaryRefused", Cmd(kWont, kBinary) + Cmd(kDont, kBinary), "", false, false, false, false},
        NegotiationCase{"ServerEchoAccepted", Cmd(kWill, kEcho) + Cmd(kWill, kEcho), Cmd(kDo, kEcho), false, false,
                        true, false},
        NegotiationCase{"WeNeverEcho", Cmd(kDo, kEcho), Cmd(kWont, kEcho), false, false, false, false},
        NegotiationCase{"WeSuppressGoAhead", Cmd(kDo, kSga) + Cmd(kDo, kSga), Cmd(kWill, kSga), false, false, false,
                        true},
        NegotiationCase{"TerminalTypeAndSizeRefused", Cmd(kDo, kTtype) + Cmd(kDo, kNaws),
                        Cmd(kWont, kTtype) + Cmd(kWont, kNaws), false, false, false, false},
        NegotiationCase{"UnknownServerOptionRefused", Cmd(kWill, 200), Cmd(kDont, 200), false, false, false, false},
        NegotiationCase{"RefusalOfWhatIsOffIsNotAnswered", Cmd(kWont, 200) + Cmd(kDont, kTtype), "", false, false,
                        false, false},
        NegotiationCase{"EchoWithdrawnIsAcknowledged", Cmd(kWill, kEcho) + Cmd(kWont, kEcho),
                        Cmd(kDo, kEcho) + Cmd(kDont, kEcho), false, false, false, false},
        NegotiationCase{"BinaryWithdrawnIsAcknowledged",
                        Cmd(kDo, kBinary) + Cmd(kWill, kBinary) + Cmd(kDont, kBinary) + Cmd(kWont, kBinary),
                        Cmd(kWont, kBinary) + Cmd(kDont, kBinary), false, false, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

struct DataCase {
  const char* name;
  bool binary;
  std::vector<std::string> pieces;  // as they come off the connection
  std::string data;
};

class IncomingData : public ::testing::TestWithParam<DataCase> {};

TEST_P(IncomingData, ComesOutUnescaped) {
  const DataCase& c = GetParam();
  TelnetClient client = c.binary ? BinaryClient() : TelnetClient{};
  std::string data;
  // One client takes the pieces in turn, so a CR or IAC that ends one piece must be remembered
  // until the next arrives.
  for (const std::string& piece : c.pieces) data += Feed(client, piece).data;
  EXPECT_EQ(data, c.data);
}

// A string rather than a char, because adding a char to a literal would move a pointer instead of
// joining text.
const std::string kIacS(1, static_cast<char>(kIac));

// CommandSplit spreads IAC, DO and the option over three reads. Its last literal is written in two
// parts because the hex escape would otherwise take in the b. In SubnegotiationSkipped the doubled
// IAC does not end the block; the IAC closing the first piece and the SE opening the second do. A
// NUL is dropped only after a CR and only while not binary.
INSTANTIATE_TEST_SUITE_P(
    Modem, IncomingData,
    ::testing::Values(DataCase{"DoubledIac", true, {"a" + kIacS + kIacS + "b"}, "a" + kIacS + "b"},
                      DataCase{"DoubledIacSplit", true, {"a" + kIacS, kIacS + "b"}, "a" + kIacS + "b"},
                      DataCase{"CommandSplit",
                               true,
                               {"a" + kIacS, std::string(1, static_cast<char>(kDo)),
                                "\x18"
                                "b"},
                               "ab"},
                      DataCase{"NopDropped", true, {"a" + kIacS + static_cast<char>(kNop) + "b"}, "ab"},
                      DataCase{"SubnegotiationSkipped",
                               true,
                               {"a" + kIacS + static_cast<char>(kSb) + "\x18\x01" + kIacS + kIacS + "x" + kIacS,
                                std::string(1, static_cast<char>(kSe)) + "b"},
                               "ab"},
                      DataCase{"CrNulWhileNotBinary", false, {"a\r", std::string(1, '\0') + "b\r\n"}, "a\rb\r\n"},
                      DataCase{"NulKeptWhenBinary", true, {std::string("a\r\0b", 4)}, std::string("a\r\0b", 4)},
                      DataCase{"LoneNulKept", false, {std::string("a\0b", 3)}, std::string("a\0b", 3)}),
    [](const auto& param) { return std::string(param.param.name); });

struct SynchCase {
  const char* name;
  std::vector<std::pair<bool, std::string>> pieces;  // urgent data pending, and what comes
  std::string data;
  std::string reply;
};

class SynchData : public ::testing::TestWithParam<SynchCase> {};

TEST_P(SynchData, IsThrownAwayUpToTheDataMark) {
  const SynchCase& c = GetParam();
  TelnetClient client = BinaryClient();
  Exchange all;
  for (const auto& [urgent, piece] : c.pieces) {
    // The urgent state is set before the piece is fed, so in UrgentDataGoneEndsIt the second piece
    // is already kept.
    client.SetUrgent(urgent);
    const Exchange e = Feed(client, piece);
    all.data += e.data;
    all.reply += e.reply;
  }
  EXPECT_EQ(all.data, c.data);
  EXPECT_EQ(all.reply, c.reply);
  // However a case ends the synch, by a mark or by the urgent data running out, the client must be
  // back to passing data on.
  EXPECT_FALSE(client.InSynch());
}

const std::string kDmS = kIacS + static_cast<char>(kDm);

// EscapedIacIsDataAndGoes holds three IACs in a row: the first two pair up as data, and the third
// begins the mark. In CommandsStillAct x and y are lost, but the DO between them still gets its
// WONT.
INSTANTIATE_TEST_SUITE_P(
    Modem, SynchData,
    ::testing::Values(
        SynchCase{"DataBeforeTheMarkGoes", {{true, "junk" + kDmS + "after"}}, "after", ""},
        SynchCase{
            "MarkInALaterRead", {{true, "junk" + kIacS}, {true, static_cast<char>(kDm) + std::string("ok")}}, "ok", ""},
        SynchCase{"EscapedIacIsDataAndGoes", {{true, kIacS + kIacS + kDmS + "a"}}, "a", ""},
        SynchCase{"CommandsStillAct", {{true, "x" + Cmd(kDo, kTtype) + "y" + kDmS + "z"}}, "z", Cmd(kWont, kTtype)},
        SynchCase{"AMarkWithoutUrgentDataIsNothing", {{false, "a" + kDmS + "b"}}, "ab", ""},
        // The urgent byte read, no mark followed: data is not thrown away for good.
        SynchCase{"UrgentDataGoneEndsIt", {{true, "gone"}, {false, "kept"}}, "kept", ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TelnetClient, OutgoingIacIsDoubledAndCarriageReturnPaddedUntilBinary) {
  TelnetClient plain;
  plain.Start();
  // The CR is the last byte of the call, and its NUL is added at once rather than held back until
  // the next byte is known. A CR followed by LF, as in the next check, gets none.
  EXPECT_EQ(SendAll(plain, "a\r"), std::string("a\r\0", 3));
  EXPECT_EQ(SendAll(plain, "a\rb\r\n"), std::string("a\r\0b\r\n", 6));
  EXPECT_EQ(SendAll(plain, "\xFF"), "\xFF\xFF");

  TelnetClient binary = BinaryClient();
  EXPECT_EQ(SendAll(binary, "a\rb"), "a\rb");
  EXPECT_EQ(SendAll(binary,
                    "\xFF\xFF"
                    "c"),
            "\xFF\xFF\xFF\xFF"
            "c");
}

TEST(TelnetClient, EveryByteValueRoundTripsInBinary) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  all += all;  // and each value after every other one at least once in order

  TelnetClient client = BinaryClient();
  // The server undoes what our sending does: a doubled 0xFF is one byte.
  const std::string wire = SendAll(client, all);
  std::string unescaped;
  // Two of the 512 bytes are 0xFF, so the wire should carry 514.
  for (std::size_t i = 0; i < wire.size(); ++i) {
    unescaped += wire[i];
    if (static_cast<std::uint8_t>(wire[i]) == kIac) {
      // Checked before the next byte is read, so a lone 0xFF at the end stops the test here.
      ASSERT_LT(i + 1, wire.size());
      ASSERT_EQ(static_cast<std::uint8_t>(wire[i + 1]), kIac);
      ++i;
    }
  }
  EXPECT_EQ(unescaped, all);

  // And we undo what the server's sending does.
  std::string escaped;
  for (char c : all) {
    escaped += c;
    if (static_cast<std::uint8_t>(c) == kIac) escaped += c;
  }
  EXPECT_EQ(Feed(client, escaped).data, all);
}

}  // namespace
}  // namespace platform::modem
