// The XMODEM and WXmodem receiver against scripted senders, in simulated time.
//
// A scripted sender answers one start character and then sends its steps one
// after another: each step goes out when the receiver's reply to the step
// before it begins (an ACK or a NAK), or at once after a step marked as drawing
// no reply. What the receiver sent is kept as a transcript in which every NAK
// carries the Last Message and Error Count it was sent under.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/sys/testing.h"
#include "xfer/xmodem_receive.h"

namespace kestrel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Step {
  Bytes bytes;
  bool drawsReply = true;
};

// Frames block `counter` of `data` (the data padded to a whole block).
Bytes Frame(std::uint16_t counter, const std::string& data, BlockCheck check, bool wx) {
  const Block block = PadBlock(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return FrameBlock(counter, block, check, wx);
}

// The same block with its check spoiled.
Bytes Spoilt(Bytes frame) {
  frame.back() ^= 0x55;
  return frame;
}

Step Good(std::uint16_t k, const std::string& file, BlockCheck check, bool wx) {
  const std::size_t from = (k - 1u) * BLOCK_SIZE;
  return {Frame(k, file.substr(from, BLOCK_SIZE), check, wx)};
}

Step Raw(const Bytes& bytes, bool drawsReply = true) { return {bytes, drawsReply}; }
Step Raw(const std::string& bytes, bool drawsReply = true) { return {ToBytes(bytes), drawsReply}; }
const std::string kEotByte(1, static_cast<char>(EOT));
const std::string kCanCan(2, static_cast<char>(CAN));
// The cancel sequence as the transcript shows it.
const std::string kCancelled = "CAN CAN CAN CAN CAN CAN CAN CAN 08 08 08 08 08 08 08 08";

struct ReceiveCase {
  std::string name;
  std::uint8_t answers;  // the start character the sender answers
  std::function<std::vector<Step>()> steps;
  bool kept;               // the file was received and kept
  std::string transcript;  // what the receiver sent after the start character answered
  std::string lastMessage;
  std::string protocol;
  std::string blockcheck;
  std::string file;  // the file kept; unused when kept is false (no file must remain)
  std::int32_t cancelAtMs = -1;  // when the user asks for the receive to stop; -1: never
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

std::string Render(std::uint8_t b) {
  switch (b) {
    case ACK: return "ACK";
    case NAK: return "NAK";
    case XON: return "XON";
    case CAN: return "CAN";
    case 'W': return "W";
    case 'C': return "C";
    default: break;
  }
  if (b <= 3) return std::to_string(b);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", b);
  return hex;
}

class ScriptedSender {
 public:
  ScriptedSender(EngineFixture& f, std::uint8_t answers, std::vector<Step> steps)
      : f_(f), answers_(answers), steps_(std::move(steps)) {
    f_.Peer().OnByte([this](ScriptedPeer& p, std::uint8_t b) { OnByte(p, b); });
  }

  // Each NAK is annotated with the Error Count it was sent under and with the
  // Last Message as it stands when the next byte comes (or at the end): the
  // receiver sets some texts just before its NAK and some just after it, and
  // the line's pace must not decide which one the transcript shows.
  std::string Transcript() {
    Annotate();
    return transcript_;
  }
  const std::string& StartCharacters() const { return start_; }

 private:
  void Annotate() {
    if (!nakPending_) return;
    nakPending_ = false;
    transcript_ += "{" + f_.Field(kFieldLastMessage) + "|" + errorsAtNak_ + "}";
  }

  void OnByte(ScriptedPeer& p, std::uint8_t b) {
    if (!started_) {
      start_ += Render(b);
      if (b != answers_) return;
      started_ = true;
      SendNext(p);
      return;
    }
    Annotate();
    if (!transcript_.empty()) transcript_ += ' ';
    transcript_ += Render(b);
    nakPending_ = b == NAK;
    if (nakPending_) errorsAtNak_ = f_.Field(kFieldErrorCount);
    if (b == ACK || b == NAK) SendNext(p);
  }

  void SendNext(ScriptedPeer& p) {
    while (next_ < steps_.size()) {
      const Step& step = steps_[next_++];
      p.Send(std::span<const std::uint8_t>(step.bytes));
      if (step.drawsReply) return;
    }
  }

  EngineFixture& f_;
  std::uint8_t answers_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool started_ = false;
  bool nakPending_ = false;
  std::string errorsAtNak_;
  std::string start_;
  std::string transcript_;
};

const std::string kOneBlock = PatternBytes(100, 7);
// Between blocks the receiver looks at single bytes: leftovers of a block it
// refused must not hold an SOH, EOT or CAN, or the transcript would follow
// them (in plain XMODEM even a pretended block start).
std::string WithoutControls(std::string bytes) {
  for (auto& b : bytes) {
    if (b == char(SOH) || b == char(EOT) || b == char(CAN)) b = 'x';
  }
  return bytes;
}
const std::string kTenBlocks = WithoutControls(PatternBytes(9 * 128 + 5, 9));
constexpr auto kCrc = BlockCheck::Crc;
constexpr auto kSum = BlockCheck::Checksum;

std::vector<ReceiveCase> Cases() {
  const auto eotPair = [] { return std::vector<Step>{Raw(kEotByte), Raw(kEotByte)}; };
  const auto with = [](std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      // ---- Which start character the sender answers chooses the mode ----
      {"WxmodemSenderGetsWxmodem", 'W', [=] { return with({Good(1, kOneBlock, kCrc, true)}, eotPair()); },
       true, "ACK 1 NAK{First EOT Received|} ACK", "First EOT Received", "WXmodem", "CRC", Padded(kOneBlock)},
      {"CrcSenderGetsXmodemCrc", 'C', [=] { return with({Good(1, kOneBlock, kCrc, false)}, eotPair()); },
       true, "ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "CRC", Padded(kOneBlock)},
      {"ChecksumSenderGetsChecksum", NAK, [=] { return with({Good(1, kOneBlock, kSum, false)}, eotPair()); },
       true, "ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "Checksum",
       Padded(kOneBlock)},

      // ---- The end ----
      {"SingleEotAndSilenceEndsTheReceive", 'C',
       [=] { return std::vector<Step>{Good(1, kOneBlock, kCrc, false), Raw(kEotByte)}; }, true,
       "ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "CRC", Padded(kOneBlock)},
      // A sender of an empty file answers every start NAK with EOT; the last
      // try's EOT then counts as the second one.
      {"EmptyFileIsKeptEmpty", NAK,
       [] { return std::vector<Step>(4, Raw(kEotByte)); }, true,
       "NAK{Trying Xmodem Checksum|} NAK{Trying Xmodem Checksum|} NAK{Receiving...|} ACK", "Receiving...",
       "Xmodem", "Checksum", ""},
      {"CanCanBetweenBlocksCancels", 'C',
       [=] { return std::vector<Step>{Good(1, kOneBlock, kCrc, false), Raw(kCanCan)}; }, false, "ACK",
       "Cancel Received", "Xmodem", "CRC", ""},
      {"CanAndSilenceCancels", 'C',
       [=] { return std::vector<Step>{Good(1, kOneBlock, kCrc, false), Raw(std::string(1, char(CAN)))}; },
       false, "ACK", "Cancel Received", "Xmodem", "CRC", ""},
      {"CanAnsweringStartNakCancels", NAK, [] { return std::vector<Step>{Raw(std::string(1, char(CAN)))}; },
       false, "", "Cancel Received", "Xmodem", "Checksum", ""},

      // ---- Errors of a block ----
      {"XmodemOutOfSequenceIsNaked", 'C',
       [=] {
         return with({Good(2, kTenBlocks, kCrc, false), Good(1, kTenBlocks, kCrc, false)},
                     eotPair());
       },
       true, "NAK{Out of Sequence|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "CRC",
       kTenBlocks.substr(0, 128)},
      // The sender missed the ACK of block 1 and sends it again: the repeat
      // is acknowledged and not written a second time.
      {"XmodemRepeatOfTheLastBlockIsAcknowledgedOnce", 'C',
       [=] {
         return with({Good(1, kTenBlocks, kCrc, false), Good(1, kTenBlocks, kCrc, false),
                      Good(2, kTenBlocks, kCrc, false)},
                     eotPair());
       },
       true, "ACK ACK ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "CRC",
       kTenBlocks.substr(0, 256)},
      {"XmodemSpoiltRepeatIsNaked", NAK,
       [=] {
         return with({Good(1, kTenBlocks, kSum, false), Raw(Spoilt(Good(1, kTenBlocks, kSum, false).bytes)),
                      Good(2, kTenBlocks, kSum, false)},
                     eotPair());
       },
       true, "ACK NAK{CRC/Checksum Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem",
       "Checksum", kTenBlocks.substr(0, 256)},
      {"WxmodemDropsAWrongNumberAfterANak", 'W',
       [=] {
         return with({Raw(Spoilt(Good(1, kTenBlocks, kCrc, true).bytes)),
                      Raw(Good(2, kTenBlocks, kCrc, true).bytes, false), Good(1, kTenBlocks, kCrc, true)},
                     eotPair());
       },
       true, "NAK{CRC/Checksum Error|1} 1 ACK 1 NAK{First EOT Received|0} ACK", "First EOT Received", "WXmodem",
       "CRC", kTenBlocks.substr(0, 128)},
      {"ComplementErrorIsNakedEvenWhileSkipping", 'W',
       [=] {
         Bytes badComplement = Good(1, kTenBlocks, kCrc, true).bytes;
         badComplement[3] ^= 0x01;  // SYN SOH number complement
         return with({Raw(Spoilt(Good(1, kTenBlocks, kCrc, true).bytes)), Raw(badComplement),
                      Good(1, kTenBlocks, kCrc, true)},
                     eotPair());
       },
       true, "NAK{CRC/Checksum Error|1} 1 NAK{Sequence Compliment error|2} 1 ACK 1 NAK{First EOT Received|0} ACK",
       "First EOT Received", "WXmodem", "CRC", kTenBlocks.substr(0, 128)},
      {"WxmodemRepliesCarryTheBlocksLowBits", 'W',
       [=] {
         std::vector<Step> steps;
         for (std::uint16_t k = 1; k <= 8; ++k) steps.push_back(Good(k, kTenBlocks, kCrc, true));
         steps.push_back(Raw(Spoilt(Good(9, kTenBlocks, kCrc, true).bytes)));
         steps.push_back(Good(9, kTenBlocks, kCrc, true));
         steps.push_back(Good(10, kTenBlocks, kCrc, true));
         return with(steps, eotPair());
       },
       1,
       "ACK 1 ACK 2 ACK 3 ACK 0 ACK 1 ACK 2 ACK 3 ACK 0 NAK{CRC/Checksum Error|1} 1 ACK 1 ACK 2 "
       "NAK{First EOT Received|0} ACK",
       "First EOT Received", "WXmodem", "CRC", Padded(kTenBlocks)},
      {"ChecksumErrorIsNaked", NAK,
       [=] {
         return with({Raw(Spoilt(Good(1, kOneBlock, kSum, false).bytes)), Good(1, kOneBlock, kSum, false)},
                     eotPair());
       },
       true, "NAK{CRC/Checksum Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem",
       "Checksum", Padded(kOneBlock)},
      {"ShortBlockAfterAGap", 'C',
       [=] {
         Bytes cut = Good(1, kOneBlock, kCrc, false).bytes;
         cut.resize(60);
         return with({Raw(cut), Good(1, kOneBlock, kCrc, false)}, eotPair());
       },
       true, "NAK{Short Block Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "CRC",
       Padded(kOneBlock)},
      {"SilenceBetweenBlocksIsATimeout", 'W',
       [=] {
         return with({Good(1, kTenBlocks, kCrc, true), Raw(Bytes{}), Good(2, kTenBlocks, kCrc, true)},
                     eotPair());
       },
       // After block 1 nothing comes: the time-out NAK (with XON ahead of it)
       // asks for block 2, which the sender then sends.
       true, "ACK 1 XON NAK{Timeout|1} 2 ACK 2 NAK{First EOT Received|0} ACK", "First EOT Received", "WXmodem",
       "CRC", kTenBlocks.substr(0, 256)},

      // ---- The user's cancel ----
      // While 'W' is offered (the sender would answer only 'C', 12 s in).
      {"UserCancelDuringTheStart", 'C', [=] { return with({Good(1, kOneBlock, kCrc, false)}, eotPair()); },
       false, "", "Cancelled", "WXmodem", "", "", 5000},
      // Block 1 came 12 s in; the sender is silent after its ACK.
      {"UserCancelBetweenBlocks", 'C', [=] { return std::vector<Step>{Good(1, kTenBlocks, kCrc, false)}; },
       false, "ACK " + kCancelled, "Cancelled", "Xmodem", "CRC", "", 20000},
      // Block 2 stops half way.
      {"UserCancelInsideABlock", 'C',
       [=] {
         Bytes half = Good(2, kTenBlocks, kCrc, false).bytes;
         half.resize(60);
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false), Raw(half)};
       },
       false, "ACK " + kCancelled, "Cancelled", "Xmodem", "CRC", "", 20000},
  };
}

class ReceiveCaseTest : public ::testing::TestWithParam<std::tuple<ReceiveCase, Delivery>> {};

TEST_P(ReceiveCaseTest, Runs) {
  const auto& [c, delivery] = GetParam();
  EngineFixture f(delivery);
  ScriptedSender sender(f, c.answers, c.steps());
  const std::string path = f.PathOf("RECEIVED.BIN");
  if (c.cancelAtMs >= 0) f.Line().CancelAt(c.cancelAtMs);

  EXPECT_EQ(ReceiveXmodem(f.Line(), path.c_str()), c.kept);
  f.Clock().Advance(100ms);  // the last reply reaches the sender
  if (c.cancelAtMs >= 0) ExpectEndsWithCancelSequence(f.Peer(), std::chrono::milliseconds(c.cancelAtMs));

  EXPECT_EQ(sender.Transcript(), c.transcript);
  EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
  EXPECT_EQ(f.Field(kFieldProtocol), c.protocol);
  EXPECT_EQ(f.Field(kFieldBlockcheck), c.blockcheck);
  EXPECT_EQ(f.Field(kFieldFilename), "RECEIVED.BIN");
  if (c.kept) {
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFileBytes(path), c.file);
    const bool none = c.file.empty();
    EXPECT_EQ(f.Field(kFieldBytesTransferred), none ? "" : std::to_string(c.file.size()));
    EXPECT_EQ(f.Field(kFieldBlocksTransferred), none ? "" : std::to_string(c.file.size() / 128));
  } else {
    EXPECT_FALSE(std::filesystem::exists(path)) << "a failed receive keeps no file";
  }
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveCaseTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Delivery::kWhole, Delivery::kByteByByte)),
                         [](const auto& param) {
                           return std::get<0>(param.param).name + "_" + DeliveryName(std::get<1>(param.param));
                         });

// ---- The start on a silent line, in time ---------------------------------------

TEST(ReceiveTimeLimits, SilentLineOffersEachModeThenTimesOutTenTimes) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("SILENT.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));

  // The moment (in whole seconds from the first 'W') and the byte of
  // everything the receiver sent.
  std::vector<std::pair<long, std::string>> sent;
  const auto& got = f.Peer().Received();
  ASSERT_FALSE(got.empty());
  for (const auto& b : got) {
    sent.emplace_back(static_cast<long>(Seconds(b.at - got.front().at) + 0.5), Render(b.value));
  }
  std::vector<std::pair<long, std::string>> expected = {
      {0, "W"}, {4, "W"}, {8, "W"}, {12, "C"}, {24, "C"}, {36, "C"},
      {48, "NAK"}, {58, "NAK"}, {68, "NAK"}, {78, "NAK"}};
  for (long t = 103; t <= 88 + 150; t += 15) {
    expected.push_back({t, "XON"});
    expected.push_back({t, "NAK"});
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(f.Field(kFieldLastMessage), "Max Errors Exceeded");
  EXPECT_EQ(f.Field(kFieldErrorCount), "10");
  EXPECT_EQ(f.Field(kFieldProtocol), "Xmodem");
  EXPECT_EQ(f.Field(kFieldBlockcheck), "Checksum");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ReceiveTimeLimits, SingleEotIsAcknowledgedAfterFifteenSecondsOfSilence) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, 'C', {Good(1, kOneBlock, kCrc, false), Raw(kEotByte)});
  const std::string path = f.PathOf("E.BIN");
  EXPECT_TRUE(ReceiveXmodem(f.Line(), path.c_str()));
  const auto& got = f.Peer().Received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2].value, NAK);
  EXPECT_EQ(got.back().value, ACK);
  const double gap = Seconds(got.back().at - got[got.size() - 2].at);
  EXPECT_GE(gap, 15.0);
  EXPECT_LT(gap, 15.1);
}

// ---- The carrier ---------------------------------------------------------------

TEST(ReceiveCarrier, LossDuringTheStartEndsAfterTheTry) {
  EngineFixture f(Delivery::kWhole);
  f.Peer().At(f.Peer().Now() + 5s, [](ScriptedPeer& p) { p.SetCarrier(false); });
  const std::string path = f.PathOf("L.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(f.Peer().ReceivedText(), "WW");
  EXPECT_EQ(f.Field(kFieldLastMessage), "Lost Carrier...");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ReceiveCarrier, LossBetweenBlocksDeletesThePartialFile) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, 'C', {Good(1, kTenBlocks, kCrc, false)});
  // Block 1 comes 12 s in, after the three 'W'; the carrier goes 8 s later.
  f.Peer().At(f.Peer().Now() + 20s, [](ScriptedPeer& p) { p.SetCarrier(false); });
  const std::string path = f.PathOf("L.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(sender.Transcript(), "ACK XON NAK{Lost Carrier...|1}");
  EXPECT_EQ(f.Field(kFieldLastMessage), "Lost Carrier...");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- The file ------------------------------------------------------------------

// The one text a write failure puts into the terminal.
void ExpectWriteErrorShown(const EngineFixture& f, const std::string& path) {
  EXPECT_EQ(f.TerminalText(), "\rWrite error " + path + " (disk full?)\r");
}

TEST(ReceiveFile, WriteFailureAfterTheAckDeletesThePartialFile) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("FULL.BIN");
  // Block 1 is written, block 2 meets a full disk.
  int n = 0;
  f.Peer().OnByte([&](ScriptedPeer& p, std::uint8_t b) {
    if (b == 'C' && n == 0) {
      ++n;
      p.Send(std::span<const std::uint8_t>(Good(1, kTenBlocks, kCrc, false).bytes));
    } else if (b == ACK && n == 1) {
      // The receiver writes block 1 right after this ACK.
      ++n;
      p.At(p.Now() + 1ms, [](ScriptedPeer&) { platform::testing::FailNextWrites(1); });
      const Bytes block2 = Good(2, kTenBlocks, kCrc, false).bytes;
      p.SendAt(p.Now() + 2ms, std::string(block2.begin(), block2.end()));
    }
  });
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  platform::testing::FailNextWrites(0);
  // The sender already has its ACK for the block that could not be written.
  EXPECT_EQ(f.Peer().ReceivedText(), std::string("WWWC\x06\x06", 6));
  ExpectWriteErrorShown(f, path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ReceiveFile, FileThatCannotBeCreatedIsNamedAtTheFirstBlock) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, 'C', {Good(1, kOneBlock, kCrc, false)});
  const std::string path = f.PathOf("NO-SUCH-DIR/X.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(sender.StartCharacters(), "WWWC");
  EXPECT_EQ(sender.Transcript(), "ACK");
  ExpectWriteErrorShown(f, path);
}

TEST(ReceiveFile, FileThatCannotBeCreatedIsNotReportedAsReceivedWhenEmpty) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, NAK, std::vector<Step>(4, Raw(kEotByte)));
  const std::string path = f.PathOf("NO-SUCH-DIR/X.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  ExpectWriteErrorShown(f, path);
}

TEST(ReceiveFile, BlockNumbersWrapAfter255) {
  EngineFixture f(Delivery::kWhole);
  const std::string file = PatternBytes(300 * 128 - 3, 3);
  std::vector<Step> steps;
  for (std::uint16_t k = 1; k <= 300; ++k) steps.push_back(Good(k, file, kCrc, false));
  steps.push_back(Raw(kEotByte));
  steps.push_back(Raw(kEotByte));
  ScriptedSender sender(f, 'C', steps);
  const std::string path = f.PathOf("BIG.BIN");
  EXPECT_TRUE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(ReadFileBytes(path), Padded(file));
  EXPECT_EQ(f.Field(kFieldBlocksTransferred), "300");
  EXPECT_EQ(f.Field(kFieldBytesTransferred), "38400");
}

}  // namespace
}  // namespace kestrel::testing
