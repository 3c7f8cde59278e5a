// Our ZMODEM sender against scripted receivers, in simulated time. Every case
// runs twice: the receiver's bytes arriving whole, and byte by byte at 9600
// baud.
#include "xfer/zmodem_send.h"

#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "xfer/batch_file_info.h"
#include "zmodem_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::Delivery;
using testing::ScriptedReceiverOptions;
using testing::ScriptedZmodemReceiver;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Each case makes its own engine fixture, so that cases in a table do not
// share one. Byte by byte, the line also has a device buffer of 4 KiB, as a
// tty has, so that the sender streams at the line's pace and hears the
// receiver while it sends.
class ZmodemSendTest : public ::testing::TestWithParam<Delivery> {
 protected:
  struct Fixture : testing::EngineFixture {
    explicit Fixture(Delivery delivery) : EngineFixture(delivery) {
      if (delivery == Delivery::kByteByByte) Peer().ModelDeviceBuffer(4096);
    }
  };

  // Writes the files into the fixture's directory; their paths, in order.
  static std::vector<std::string> Write(testing::EngineFixture& f,
                                        const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) {
      testing::WriteFileBytes(f.PathOf(name), data);
      paths.push_back(f.PathOf(name));
    }
    return paths;
  }
};

struct SendCase {
  const char* name;
  ScriptedReceiverOptions receiver;
  ZmodemSendOptions sender;
  bool result;
  const char* trace;    // the headers our sender sent
  const char* formats;  // of its binary headers
  const char* lastMessage;
  const char* terminal;
};

TEST_P(ZmodemSendTest, Batches) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.dat", ""}, {"small.txt", "hello\r\n@\r\x18\x11\x13"}, {"big.bin", RandomBytes(5000, 1)}};
  ScriptedReceiverOptions crc16;
  crc16.flags = zmodem::CANFDX | zmodem::CANOVIO;
  ScriptedReceiverOptions escctl;
  escctl.flags |= zmodem::ESCCTL;
  ScriptedReceiverOptions refusesSecond;
  refusesSecond.skip = {1};
  ScriptedReceiverOptions challenges;
  challenges.challenge = 0x12345678;
  ZmodemSendOptions escape;
  escape.escapeControls = true;
  ZmodemSendOptions resume;
  resume.resume = true;
  const SendCase cases[] = {
      {"CRC-32 for a receiver that takes it",
       {},
       {},
       true,
       "ZRQINIT ZFILE ZEOF:0 ZFILE ZDATA:0 ZEOF:12 ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "CCCCCCCC",
       "Done",
       ""},
      {"CRC-16 for one that does not",
       crc16,
       {},
       true,
       "ZRQINIT ZFILE ZEOF:0 ZFILE ZDATA:0 ZEOF:12 ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "AAAAAAAA",
       "Done",
       ""},
      {"every control character escaped for a receiver that asks",
       escctl,
       {},
       true,
       "ZRQINIT ZFILE ZEOF:0 ZFILE ZDATA:0 ZEOF:12 ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "CCCCCCCC",
       "Done",
       ""},
      {"ZSINIT when we escape every control character",
       {},
       escape,
       true,
       "ZRQINIT ZSINIT ZFILE ZEOF:0 ZFILE ZDATA:0 ZEOF:12 ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "CCCCCCCCC",
       "Done",
       ""},
      {"a file the receiver skips",
       refusesSecond,
       {},
       false,
       "ZRQINIT ZFILE ZEOF:0 ZFILE ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "CCCCCC",
       "Skipped",
       " small.txt: skipped by the receiver\n"},
      {"a challenge is echoed",
       challenges,
       {},
       true,
       "ZRQINIT ZACK:305419896 ZFILE ZEOF:0 ZFILE ZDATA:0 ZEOF:12 ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "CCCCCCCC",
       "Done",
       ""},
      {"files offered for resuming",
       {},
       resume,
       true,
       "ZRQINIT ZFILE ZEOF:0 ZFILE ZDATA:0 ZEOF:12 ZFILE ZDATA:0 ZEOF:5000 ZFIN",
       "CCCCCCCC",
       "Done",
       ""},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(GetParam());
    const std::vector<std::string> paths = Write(f, files);
    ScriptedZmodemReceiver receiver(f.Peer(), c.receiver);
    EXPECT_EQ(SendZmodem(f.Line(), paths, c.sender), c.result);
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    EXPECT_EQ(receiver.Trace(), c.trace);
    EXPECT_EQ(receiver.Formats(), c.formats);
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    EXPECT_EQ(f.TerminalText(), c.terminal);
    EXPECT_FALSE(receiver.BadSubpacket());
    // "rz\r" starts a receiver on a far shell; "OO" ends the session.
    EXPECT_EQ(receiver.Text().substr(0, 3), "rz\r");
    EXPECT_EQ(receiver.Text().substr(receiver.Text().size() - 2), "OO");
    const bool escaped = (c.receiver.flags & zmodem::ESCCTL) != 0 || c.sender.escapeControls;
    EXPECT_EQ(receiver.AllControlsEscaped(), escaped);
    // What arrived, and what the receiver was told of it.
    const auto& got = receiver.Files();
    ASSERT_EQ(got.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      const bool skipped = c.receiver.skip.count(static_cast<int>(i)) != 0;
      EXPECT_EQ(got[i].complete, !skipped);
      if (!skipped) {
        EXPECT_EQ(got[i].data, files[i].second);
      }
      const BatchFileInfo info =
          DecodeBatchFileInfo({reinterpret_cast<const std::uint8_t*>(got[i].info.data()), got[i].info.size()});
      EXPECT_EQ(info.name, files[i].first);
      EXPECT_EQ(info.length, files[i].second.size());
      EXPECT_EQ(info.mode, 0100644u);
      EXPECT_EQ(info.filesLeft, files.size() - i);
      EXPECT_NE(info.modified, 0u);
      EXPECT_EQ(got[i].conversion, c.sender.resume ? zmodem::ZCRESUM : zmodem::ZCBIN);
    }
  }
}

TEST_P(ZmodemSendTest, StreamsWithoutWaitingAndAsksForAnAckNowAndThen) {
  Fixture f(GetParam());
  const std::string data = RandomBytes(20 * 1024, 2);
  const auto paths = Write(f, {{"f.bin", data}});
  ScriptedZmodemReceiver receiver(f.Peer());
  EXPECT_TRUE(SendZmodem(f.Line(), paths));
  f.Clock().Advance(3s);
  // Twenty subpackets of 1 KiB: a ZCRCQ at the sixteenth, ZCRCE at the end.
  EXPECT_EQ(receiver.FrameEnds(), "k" + std::string(15, 'i') + "j" + std::string(3, 'i') + "h");
  EXPECT_EQ(receiver.Files().at(0).data, data);
  EXPECT_EQ(f.Field(kFieldBytesAcknowledged), "20480");
  EXPECT_EQ(f.Field(kFieldBlocksInFile), "20");
}

TEST_P(ZmodemSendTest, AZrposInTheStreamSendsItBackToWhereItAsks) {
  Fixture f(GetParam());
  const std::string data = RandomBytes(30000, 7);
  const auto paths = Write(f, {{"f.bin", data}});
  ScriptedReceiverOptions asksAgain;
  asksAgain.rposAt = 10000;
  ScriptedZmodemReceiver receiver(f.Peer(), asksAgain);
  EXPECT_TRUE(SendZmodem(f.Line(), paths));
  f.Clock().Advance(3s);
  EXPECT_EQ(receiver.Trace(), "ZRQINIT ZFILE ZDATA:0 ZDATA:9216 ZEOF:30000 ZFIN");
  EXPECT_EQ(receiver.Files().at(0).data, data);
  EXPECT_FALSE(receiver.BadSubpacket());
  EXPECT_EQ(f.Field(kFieldErrorCount), "1");
  EXPECT_EQ(f.Field(kFieldLastMessage), "Done");
}

TEST_P(ZmodemSendTest, EachZrposHalvesTheSubpacketsAndCleanOnesGrowThemAgain) {
  for (int refusals : {1, 2}) {
    SCOPED_TRACE(std::to_string(refusals) + " refusals in a row");
    Fixture f(GetParam());
    const std::string data = RandomBytes(40000, 9);
    const auto paths = Write(f, {{"f.bin", data}});
    ScriptedReceiverOptions noisy;
    noisy.rposAt = 2100;
    noisy.refusals = refusals;
    ScriptedZmodemReceiver receiver(f.Peer(), noisy);
    EXPECT_TRUE(SendZmodem(f.Line(), paths));
    f.Clock().Advance(3s);
    EXPECT_EQ(receiver.Files().at(0).data, data);
    EXPECT_EQ(f.Field(kFieldErrorCount), std::to_string(refusals));
    // Two of 1 KiB, then the one at 2048 refused: the next taken is at most
    // half as long. From then on runs of eight of one length, each length twice the
    // one before (or half it, after a refusal that came while the sender was
    // ahead), up to 1 KiB again.
    const std::vector<std::size_t>& got = receiver.Sizes();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], 1024u);
    EXPECT_EQ(got[1], 1024u);
    EXPECT_LE(got[2], 512u);
    std::size_t at = 2;
    while (at < got.size() && got[at] < 1024) {
      std::size_t run = 0;
      while (at + run < got.size() && got[at + run] == got[at]) ++run;
      EXPECT_EQ(run, 8u) << "a run of " << got[at];
      if (at + run < got.size()) {
        EXPECT_TRUE(got[at + run] == 2 * got[at] || 2 * got[at + run] == got[at])
            << got[at] << " then " << got[at + run];
      }
      at += run;
    }
    ASSERT_LT(at, got.size()) << "the subpackets never grew back to 1 KiB";
  }
}

// Twelve requests, each after a ZACK of new data and for the ZACK's own
// position: the data move on between them, so they are no errors in a row
// (ten of which end the send).
TEST_P(ZmodemSendTest, RequestsWithProgressBetweenAreNoErrorsInARow) {
  Fixture f(GetParam());
  const std::string data = RandomBytes(300000, 11);
  const auto paths = Write(f, {{"f.bin", data}});
  ScriptedReceiverOptions steady;
  steady.refuseAfterAck = 12;
  ScriptedZmodemReceiver receiver(f.Peer(), steady);
  EXPECT_TRUE(SendZmodem(f.Line(), paths)) << f.Field(kFieldLastMessage);
  f.Clock().Advance(3s);
  ASSERT_EQ(receiver.Files().size(), 1u);
  EXPECT_EQ(receiver.Files()[0].data, data);
  EXPECT_EQ(f.Field(kFieldErrorCount), "12");
}

TEST_P(ZmodemSendTest, AReceiversBufferLimitIsServedAFrameAtATime) {
  Fixture f(GetParam());
  const std::string data = RandomBytes(5000, 3);
  const auto paths = Write(f, {{"f.bin", data}});
  ScriptedReceiverOptions limited;
  limited.buffer = 2048;
  ScriptedZmodemReceiver receiver(f.Peer(), limited);
  EXPECT_TRUE(SendZmodem(f.Line(), paths));
  f.Clock().Advance(3s);
  // A ZCRCW at every 2 KiB, each followed by a new ZDATA once it was acked.
  EXPECT_EQ(receiver.FrameEnds(), "kikikh");
  EXPECT_EQ(receiver.Trace(), "ZRQINIT ZFILE ZDATA:0 ZDATA:2048 ZDATA:4096 ZEOF:5000 ZFIN");
  EXPECT_EQ(receiver.Files().at(0).data, data);
}

TEST_P(ZmodemSendTest, AZcrcRequestIsAnsweredWithTheCrcOfTheFilesHead) {
  Fixture f(GetParam());
  const std::string data = RandomBytes(5000, 4);
  const auto paths = Write(f, {{"f.bin", data}});
  ScriptedReceiverOptions asks;
  asks.crcOf = 3000;
  ScriptedZmodemReceiver receiver(f.Peer(), asks);
  EXPECT_TRUE(SendZmodem(f.Line(), paths));
  EXPECT_EQ(receiver.CrcAnswer(), testing::zwire::BitCrc32(data.substr(0, 3000)));
}

struct SendFailure {
  const char* name;
  ScriptedReceiverOptions receiver;
  const char* lastMessage;
  bool cancelSequence;
  double atMostSeconds;
};

TEST_P(ZmodemSendTest, AFailedSendStopsAndSaysWhy) {
  ScriptedReceiverOptions cancels;
  cancels.cancelAt = 2000;
  ScriptedReceiverOptions silent;
  silent.silent = true;
  const SendFailure cases[] = {
      {"the receiver cancels with CAN", cancels, "Cancelled by Receiver", false, 20},
      {"no receiver answers", silent, "No Receiver", true, 62},
      {"the user cancels while no receiver answers", silent, "Cancelled", true, 3},
  };
  for (const SendFailure& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(GetParam());
    const auto paths = Write(f, {{"f.bin", RandomBytes(8000, 5)}});
    ScriptedZmodemReceiver receiver(f.Peer(), c.receiver);
    if (std::string(c.lastMessage) == "Cancelled") f.Line().CancelAt(2500);
    const auto started = f.Clock().Now();
    EXPECT_FALSE(SendZmodem(f.Line(), paths));
    const double took = testing::Seconds(f.Clock().Now() - started);
    f.Clock().Advance(3s);
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    const std::string sent = f.Peer().ReceivedText();
    EXPECT_EQ(sent.find(std::string(8, '\x18') + std::string(8, '\x08')) != std::string::npos, c.cancelSequence);
    EXPECT_LE(took, c.atMostSeconds);
  }
}

// Byte by byte, so that the stream takes line time and the cancel comes in
// the middle of it.
TEST(ZmodemSendCancel, TheUserCancelsInTheMiddleOfTheStream) {
  testing::EngineFixture f(Delivery::kByteByByte);
  f.Peer().ModelDeviceBuffer(4096);
  testing::WriteFileBytes(f.PathOf("f.bin"), RandomBytes(20000, 8));
  ScriptedZmodemReceiver receiver(f.Peer());
  f.Line().CancelAt(5000);
  EXPECT_FALSE(SendZmodem(f.Line(), {f.PathOf("f.bin")}));
  // Between subpackets: at most one subpacket's line time (1 KiB at 9600
  // baud) after the Esc.
  EXPECT_GE(testing::Seconds(f.Clock().Now()), 5.0);
  EXPECT_LE(testing::Seconds(f.Clock().Now()), 6.2);
  f.Clock().Advance(3s);
  EXPECT_EQ(f.Field(kFieldLastMessage), "Cancelled");
  EXPECT_TRUE(receiver.Cancelled());
  EXPECT_FALSE(receiver.Files().at(0).complete);
}

// A port that hands every byte on at once to a device or a line it cannot
// call back (a pty read by a relay, a modem's own buffer): a flush of its
// output discards nothing, and what was written still leaves at the line's
// rate.
class LineThatKeepsWhatWasWritten final : public TransferLine {
 public:
  explicit LineThatKeepsWhatWasWritten(TransferLine& line) : line_(line) {}
  void PutByte(std::uint8_t byte) override { line_.PutByte(byte); }
  std::int16_t GetByte(std::uint16_t ms) override { return line_.GetByte(ms); }
  void ExpectBytes(std::uint16_t count) override { line_.ExpectBytes(count); }
  bool BytesWaiting() override { return line_.BytesWaiting(); }
  void FlushInput() override { line_.FlushInput(); }
  void FlushOutput() override {}
  bool CarrierPresent() override { return line_.CarrierPresent(); }
  void Pump() override { line_.Pump(); }
  void WaitUntil(std::int32_t deadline) override { line_.WaitUntil(deadline); }
  bool WaitEndsForCarrierAndCancel() override { return line_.WaitEndsForCarrierAndCancel(); }
  bool CancelRequested() override { return line_.CancelRequested(); }
  void ShowStatus(std::int16_t field, const char* text) override { line_.ShowStatus(field, text); }
  void ShowInTerminal(const char* text, std::size_t length) override { line_.ShowInTerminal(text, length); }
  std::uint32_t Baud() override { return line_.Baud(); }

 private:
  TransferLine& line_;
};

// At 9600 baud both ways, on a port whose flush calls nothing back: the
// receiver refuses the subpacket that reaches 2100 and, finding no ZDATA for
// 2048 in what still comes, asks again every 1.5 s, as rz asks again after
// some 4 KiB of what it cannot use. The sender keeps little ahead of the
// line, so that the old pass ends soon after the request (at most a
// subpacket of 1 KiB and a quarter of one ahead: 1.4 s): one restart, and
// the file goes through. A sender that wrote the whole file ahead would
// restart for every request behind seconds of the old pass, until too many
// errors ended the send.
TEST(ZmodemSendAtLinePace, TheOldPassEndsSoonAfterARequestAndTheRestartComesOnce) {
  testing::EngineFixture f(Delivery::kByteByByte);
  LineThatKeepsWhatWasWritten line(f.Line());
  const std::string data = RandomBytes(12000, 12);
  testing::WriteFileBytes(f.PathOf("f.bin"), data);
  ScriptedReceiverOptions asksAgain;
  asksAgain.rposAt = 2100;
  asksAgain.askAgainEvery = 1500ms;
  ScriptedZmodemReceiver receiver(f.Peer(), asksAgain);
  EXPECT_TRUE(SendZmodem(line, {f.PathOf("f.bin")})) << f.Field(kFieldLastMessage);
  f.Clock().Advance(3s);
  ASSERT_EQ(receiver.Files().size(), 1u);
  EXPECT_TRUE(receiver.Files()[0].data == data) << "the file arrived changed";
  EXPECT_EQ(receiver.Trace(), "ZRQINIT ZFILE ZDATA:0 ZDATA:2048 ZEOF:12000 ZFIN");
  EXPECT_EQ(f.Field(kFieldErrorCount), "1");
  EXPECT_LE(testing::Seconds(receiver.LongestWaitForData()), 1.5);
}

// A receiver that sends each request twice gets one restart: the second
// comes before the receiver can have seen anything of the restart.
TEST(ZmodemSendAtLinePace, ARequestSentTwiceIsOneRequest) {
  testing::EngineFixture f(Delivery::kByteByByte);
  const std::string data = RandomBytes(12000, 14);
  testing::WriteFileBytes(f.PathOf("f.bin"), data);
  ScriptedReceiverOptions twice;
  twice.rposAt = 2100;
  twice.asksTwice = true;
  ScriptedZmodemReceiver receiver(f.Peer(), twice);
  EXPECT_TRUE(SendZmodem(f.Line(), {f.PathOf("f.bin")})) << f.Field(kFieldLastMessage);
  f.Clock().Advance(3s);
  ASSERT_EQ(receiver.Files().size(), 1u);
  EXPECT_TRUE(receiver.Files()[0].data == data) << "the file arrived changed";
  EXPECT_EQ(receiver.Trace(), "ZRQINIT ZFILE ZDATA:0 ZDATA:2048 ZEOF:12000 ZFIN");
  EXPECT_EQ(f.Field(kFieldErrorCount), "1");
}

// The port is set to 1200 baud, but its line runs at 9600 (a pty paced by
// something else): the sender is not held to the rate it was told. What the
// receiver's ZACKs show it has taken bounds what can be on its way, and the
// file goes in about the line's own time, where the set rate would take
// five and a half minutes (and find no progress for a minute).
TEST(ZmodemSendAtLinePace, ALineThatRunsFasterThanThePortIsSetIsNotHeldToTheSetRate) {
  testing::EngineFixture f(Delivery::kByteByByte);
  f.Line().SetBaud(1200);
  const std::string data = RandomBytes(40000, 13);
  testing::WriteFileBytes(f.PathOf("f.bin"), data);
  ScriptedZmodemReceiver receiver(f.Peer());
  EXPECT_TRUE(SendZmodem(f.Line(), {f.PathOf("f.bin")})) << f.Field(kFieldLastMessage);
  const double lineSeconds = 40000 * 10 / 9600.0;
  EXPECT_LE(testing::Seconds(f.Clock().Now()), 1.5 * lineSeconds);
  f.Clock().Advance(3s);
  ASSERT_EQ(receiver.Files().size(), 1u);
  EXPECT_TRUE(receiver.Files()[0].data == data) << "the file arrived changed";
  EXPECT_EQ(f.Field(kFieldErrorCount), "");
}

TEST_P(ZmodemSendTest, NoReceiverMeansZrqinitEveryTenSeconds) {
  Fixture f(GetParam());
  const auto paths = Write(f, {{"f.bin", "x"}});
  EXPECT_FALSE(SendZmodem(f.Line(), paths));
  f.Clock().Advance(3s);
  const std::string sent = f.Peer().ReceivedText();
  std::size_t asks = 0;
  for (auto at = sent.find("**\x18"
                           "B00");
       at != std::string::npos; at = sent.find("**\x18"
                                               "B00",
                                               at + 1))
    ++asks;
  EXPECT_EQ(asks, 6u);
}

TEST_P(ZmodemSendTest, AFileThatCannotBeReadIsSaidAndTheBatchGoesOn) {
  Fixture f(GetParam());
  auto paths = Write(f, {{"a", "aaa"}});
  paths.insert(paths.begin(), f.PathOf("missing"));
  ScriptedZmodemReceiver receiver(f.Peer());
  EXPECT_FALSE(SendZmodem(f.Line(), paths));
  EXPECT_EQ(f.TerminalText(), " Can't read " + f.PathOf("missing") + ": No such file or directory\n");
  ASSERT_EQ(receiver.Files().size(), 1u);
  EXPECT_EQ(receiver.Files()[0].data, "aaa");
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ZmodemSendTest, ::testing::Values(Delivery::kWhole, Delivery::kByteByByte),
                         [](const auto& param) { return std::string(testing::DeliveryName(param.param)); });

}  // namespace
}  // namespace kestrel
