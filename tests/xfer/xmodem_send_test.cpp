// The XMODEM and WXmodem sender against scripted receivers, in simulated time.
//
// A scripted receiver sends its start character, takes the sender's bytes
// apart into blocks, EOTs and CANs, and answers each with what its policy
// says. Its transcript lists what it saw: a block by its number ("3", "3!" when
// its check or complement was wrong), "EOT", "CAN".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "frame_log_line.h"
#include "xfer/xmodem_send.h"

namespace kestrel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ScriptedReceiver {
 public:
  // What to answer to block `number` (seen for the `seen`-th time), or to EOT
  // (number -1) for its `seen`-th time.
  using Policy = std::function<std::string(int number, int seen)>;

  ScriptedReceiver(EngineFixture& f, char start, BlockCheck check, bool wx, Policy policy)
      : check_(check), wx_(wx), policy_(std::move(policy)) {
    f.Peer().OnByte([this](ScriptedPeer& p, std::uint8_t b) { OnByte(p, b); });
    if (start != 0) f.Peer().Send(std::string(1, start));
  }

  const std::string& Transcript() const { return transcript_; }
  // The file as the blocks delivered it, each block number's last good copy.
  const std::string& Data() const { return data_; }
  const Bytes& Wire() const { return wire_; }

 private:
  void Note(const std::string& event) {
    if (!transcript_.empty()) transcript_ += ' ';
    transcript_ += event;
  }

  void OnByte(ScriptedPeer& p, std::uint8_t b) {
    wire_.push_back(b);
    pending_.push_back(b);
    for (;;) {
      if (pending_.empty()) return;
      const std::uint8_t lead = pending_.front();
      if (lead == (wx_ ? SYN : SOH)) {
        const auto parsed = ParseBlock(pending_, check_, wx_);
        if (!parsed) return;  // the rest of the block is still to come
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(parsed->wireLength));
        const bool good = parsed->complementMatches && parsed->checkMatches;
        Note(std::to_string(parsed->number) + (good ? "" : "!"));
        if (good) Keep(parsed->number, parsed->data);
        p.Send(policy_(parsed->number, ++seen_[parsed->number]));
        continue;
      }
      pending_.erase(pending_.begin());
      if (lead == EOT) {
        Note("EOT");
        p.Send(policy_(-1, ++eots_));
      } else if (lead == CAN) {
        Note("CAN");
      } else {
        Note("?");
      }
    }
  }

  // Blocks are numbered on the wire modulo 256; the tests' files are shorter.
  void Keep(std::uint8_t number, const Block& block) {
    const std::size_t at = (number - 1u) * BLOCK_SIZE;
    if (data_.size() < at + BLOCK_SIZE) data_.resize(at + BLOCK_SIZE);
    data_.replace(at, BLOCK_SIZE, reinterpret_cast<const char*>(block.data()), BLOCK_SIZE);
  }

  BlockCheck check_;
  bool wx_;
  Policy policy_;
  Bytes wire_;
  Bytes pending_;
  int seen_[256] = {};
  int eots_ = 0;
  std::string transcript_;
  std::string data_;
};

const std::string kAck(1, char(ACK));
const std::string kNak(1, char(NAK));
// The cancel sequence as the transcript shows it: CANs, then backspaces.
const std::string kCancelled = "CAN CAN CAN CAN CAN CAN CAN CAN ? ? ? ? ? ? ? ?";

// XMODEM: ACK every block and the first EOT.
std::string AckAll(int, int) { return kAck; }
// WXmodem: ACK with the block's low two bits; plain ACK for EOT.
std::string WxAckAll(int number, int) {
  if (number < 0) return kAck;
  return kAck + char(number & 3);
}

struct SendCase {
  std::string name;
  char start;
  std::size_t fileBytes;
  ScriptedReceiver::Policy policy;
  std::string transcript;
  std::string lastMessage;
  std::string protocol;
  std::string blockcheck;
  std::int32_t cancelAtMs = -1;      // when the user asks for the send to stop; -1: never
  const char* errorCount = nullptr;  // the Error Count field at the end; unchecked when null
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

std::vector<SendCase> Cases() {
  return {
      {"NakAsksForChecksumBlocks", char(NAK), 130, AckAll, "1 2 EOT", "Transmitting...", "XMODEM", "Checksum"},
      {"CAsksForCrcBlocks", 'C', 130, AckAll, "1 2 EOT", "Transmitting...", "XMODEM", "CRC"},
      {"WAsksForWxmodem", 'W', 600, WxAckAll, "1 2 3 4 5 EOT", "Closing...", "WXmodem", "CRC"},
      {"EmptyFileGoesStraightToEot", 'C', 0, AckAll, "EOT", "Transmitting...", "XMODEM", "CRC"},
      {"EotNakEotAckEndsNormally", 'C', 1, [](int n, int seen) { return n < 0 && seen == 1 ? kNak : kAck; },
       "1 EOT EOT", "Transmitting...", "XMODEM", "CRC"},
      // The NAK shows in the Error Count, and the ACK after it clears it.
      {"NakSendsTheSameBlockAgain", 'C', 300, [](int n, int seen) { return n == 2 && seen == 1 ? kNak : kAck; },
       "1 2 2 3 EOT", "Transmitting...", "XMODEM", "CRC", -1, "0"},
      {"ReceiverCancelsBetweenBlocks", 'C', 300, [](int n, int) { return n == 2 ? std::string(2, char(CAN)) : kAck; },
       "1 2 CAN CAN", "Cancelled", "XMODEM", "CRC"},
      // The eleventh NAK raises the errors above 10; then the send gives up
      // with the cancel sequence rather than end with EOT, so that the
      // receiver keeps no file with its end missing. The Error Count shows
      // every NAK.
      {"TooManyNaksGiveUpWithTheCancelSequence", 'C', 300, [](int, int) { return kNak; },
       "1 1 1 1 1 1 1 1 1 1 1 " + kCancelled, "Max Errors Exceeded", "XMODEM", "CRC", -1, "11"},
      // A receiver that answers with noise only: the block goes again at each
      // 24 s time-out until, 60 s after the last ACK, the send gives up.
      {"NoiseForRepliesEndsAtTheProgressBound", 'C', 300, [](int n, int) { return n == 1 ? kAck : std::string("x"); },
       "1 2 2 2 " + kCancelled, "No Progress in 60 s", "XMODEM", "CRC", -1, "2"},

      // ---- The EOT phase ----
      // The receiver has gone back to its shell, whose prompt comes instead of
      // an ACK: no EOT (a Ctrl+D there) goes out for it.
      {"PromptAfterTheEotDrawsNoMoreEots", 'C', 100,
       [](int n, int seen) { return n >= 0      ? kAck
                                    : seen == 1 ? std::string("$ ")
                                                : std::string(); },
       "1 EOT " + kCancelled, "No ACK at EOT", "XMODEM", "CRC"},
      {"OnlyANakBringsTheEotAgain", 'C', 100, [](int n, int seen) { return n < 0 && seen == 1 ? "x" + kNak : kAck; },
       "1 EOT EOT", "Transmitting...", "XMODEM", "CRC", -1, "1"},
      // Ten EOTs go out at most: here the first goes unanswered (and again
      // after the silence), the rest draw NAKs. Each one again counts an
      // error, and the tenth error ends the send with the cancel sequence.
      {"TenEotsAtMost", 'C', 100, [](int n, int seen) { return n >= 0      ? kAck
                                                               : seen == 1 ? std::string()
                                                                           : kNak; },
       "1 EOT EOT EOT EOT EOT EOT EOT EOT EOT EOT " + kCancelled, "No ACK at EOT", "XMODEM", "CRC", -1, "10"},
      {"CanCanAtTheEotCancelsAtOnce", 'C', 100,
       [](int n, int seen) { return n >= 0      ? kAck
                                    : seen == 1 ? std::string(2, char(CAN))
                                                : std::string(); },
       "1 EOT CAN CAN", "Cancelled", "XMODEM", "CRC"},

      // ---- The user's cancel: the cancel sequence, whatever the sender was waiting for ----
      {"UserCancelWaitingForTheStart", 0, 300, AckAll, kCancelled, "Cancelled", "XMODEM", "", 5000},
      {"UserCancelWaitingForAnAck", 'C', 300, [](int n, int) { return n == 1 ? kAck : ""; }, "1 2 " + kCancelled,
       "Cancelled", "XMODEM", "CRC", 5000},
      {"UserCancelWaitingForTheEotsAck", 'C', 100, [](int n, int) { return n < 0 ? "" : kAck; }, "1 EOT " + kCancelled,
       "Cancelled", "XMODEM", "CRC", 5000},
      {"UserCancelInTheWxmodemWindow", 'W', 128 * 8, [](int n, int) { return n == 1 ? kAck + char(1) : ""; },
       "1 2 3 4 5 " + kCancelled, "Cancelled", "WXmodem", "CRC", 5000},
  };
}

class SendCaseTest : public ::testing::TestWithParam<std::tuple<SendCase, Delivery>> {};

TEST_P(SendCaseTest, Runs) {
  const auto& [c, delivery] = GetParam();
  EngineFixture f(delivery);
  const std::string file = PatternBytes(c.fileBytes, 5);
  const std::string path = f.PathOf("SEND.BIN");
  WriteFileBytes(path, file);
  const bool wx = c.start == 'W';
  ScriptedReceiver receiver(f, c.start, c.start == char(NAK) ? BlockCheck::Checksum : BlockCheck::Crc, wx, c.policy);
  if (c.cancelAtMs >= 0) f.Line().CancelAt(c.cancelAtMs);
  const SimTime began = f.Peer().Now();
  const bool sent = SendXmodem(f.Line(), path.c_str());
  const SimTime ended = f.Peer().Now();
  f.Clock().Advance(3s);  // what is still on the line reaches the receiver
  if (c.cancelAtMs >= 0) ExpectEndsWithCancelSequence(f.Peer(), std::chrono::milliseconds(c.cancelAtMs));
  // Every send ends, and well within the progress bound after its last news.
  EXPECT_LT(Seconds(ended - began), 100.0);

  // CAN CAN for a receiver's cancel repeats until the line is quiet; it is
  // seen as a whole here, so any run of CANs at the end counts as the pair.
  std::string transcript = receiver.Transcript();
  while (transcript.size() > 8 && transcript.ends_with(" CAN CAN CAN")) transcript.resize(transcript.size() - 4);
  EXPECT_EQ(transcript, c.transcript);
  // A send succeeds exactly when its EOT was taken.
  const bool succeeds = c.transcript.ends_with("EOT");
  EXPECT_EQ(sent, succeeds);
  if (c.errorCount != nullptr) {
    EXPECT_EQ(f.Field(kFieldErrorCount), c.errorCount);
  }
  EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
  EXPECT_EQ(f.Field(kFieldProtocol), c.protocol);
  EXPECT_EQ(f.Field(kFieldBlockcheck), c.blockcheck);
  EXPECT_EQ(f.Field(kFieldFilename), "SEND.BIN");
  EXPECT_EQ(f.Field(kFieldBytes), std::to_string(c.fileBytes));
  EXPECT_EQ(f.Field(kFieldBlocksInFile), std::to_string((c.fileBytes + 127) / 128));
  if (succeeds) {
    EXPECT_EQ(receiver.Data(), Padded(file));
  }
}

INSTANTIATE_TEST_SUITE_P(Send, SendCaseTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Delivery::kWhole, Delivery::kByteByByte)),
                         [](const auto& param) {
                           return std::get<0>(param.param).name + "_" + DeliveryName(std::get<1>(param.param));
                         });

// A WXmodem receiver that refuses block 3 once and, as WXmodem receivers do,
// drops the rest of the window without a reply until block 3 comes again.
TEST(SendWindow, NakInTheMiddleOfTheWindowSendsThatBlockAndTheRestAgain) {
  for (Delivery delivery : {Delivery::kWhole, Delivery::kByteByByte}) {
    SCOPED_TRACE(DeliveryName(delivery));
    EngineFixture f(delivery);
    const std::string file = PatternBytes(128 * 8, 4);
    const std::string path = f.PathOf("N.BIN");
    WriteFileBytes(path, file);
    int expected = 1;
    bool refused = false;
    ScriptedReceiver receiver(f, 'W', BlockCheck::Crc, true, [&](int n, int seen) -> std::string {
      if (n < 0) return kAck;
      if (n != expected) return "";
      if (n == 3 && !refused) {
        refused = true;
        return kNak + char(3);
      }
      ++expected;
      return WxAckAll(n, seen);
    });
    SendXmodem(f.Line(), path.c_str());
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    const std::string t = " " + receiver.Transcript() + " ";
    const auto first3 = t.find(" 3 ");
    ASSERT_NE(first3, std::string::npos);
    EXPECT_NE(t.find(" 3 ", first3 + 1), std::string::npos) << t;
    EXPECT_TRUE(t.ends_with(" 8 EOT ")) << t;
    EXPECT_EQ(receiver.Data(), Padded(file));
    EXPECT_EQ(f.Field(kFieldBlocksAcknowledged), "8");
    EXPECT_EQ(f.Field(kFieldBytesAcknowledged), "1024");
  }
}

// ---- The block on the wire -------------------------------------------------------

TEST(SendWire, BlockLengthsAndEscapesFollowTheMode) {
  struct WireCase {
    char start;
    std::size_t firstBlockLength;  // on the wire, with no byte needing an escape
    std::string thirteen;          // how a data byte 0x13 goes out
  };
  const WireCase cases[] = {
      {char(NAK), 132, "\x13"},
      {'C', 133, "\x13"},
      {'W', 134, "\x10\x53"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.start);
    EngineFixture f(Delivery::kWhole);
    // Block 1 of 'A's (its CRC 0x2C6A and checksum 0x80 need no escape); block 2
    // starts with an XOFF.
    std::string file(128, 'A');
    file += "\x13" + std::string(1, 'B');
    const std::string path = f.PathOf("W.BIN");
    WriteFileBytes(path, file);
    const bool wx = c.start == 'W';
    ScriptedReceiver receiver(f, c.start, c.start == char(NAK) ? BlockCheck::Checksum : BlockCheck::Crc, wx,
                              wx ? WxAckAll : AckAll);
    SendXmodem(f.Line(), path.c_str());
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    const Bytes& wire = receiver.Wire();
    ASSERT_GT(wire.size(), c.firstBlockLength + 5);
    const std::size_t lead = wx ? 1 : 0;
    EXPECT_EQ(wire[lead], SOH);
    EXPECT_EQ(wire[lead + 1], 0x01);
    EXPECT_EQ(wire[lead + 2], 0xFE);
    // Block 2 begins right after block 1: lead-in, SOH, 2, 0xFD, then its data.
    const std::size_t second = c.firstBlockLength + lead;
    EXPECT_EQ(wire[second + 1], 0x02);
    EXPECT_EQ(wire[second + 2], 0xFD);
    EXPECT_EQ(std::string(wire.begin() + static_cast<long>(second + 3),
                          wire.begin() + static_cast<long>(second + 3 + c.thirteen.size())),
              c.thirteen);
    EXPECT_EQ(receiver.Data(), Padded(file));
  }
}

// Each block is written as one frame, so that the line may hand it to the
// device in one write; nothing else is, for a reply or an EOT that waits
// behind slow work must go at once. What the sender tells its line of its
// replies follows the mode.
TEST(SendWire, EachBlockIsOneFrameAndNothingElseIs) {
  struct FrameCase {
    char start;
    std::size_t blockLength;  // on the wire, with no byte needing an escape
  };
  const FrameCase cases[] = {{char(NAK), 132}, {'C', 133}, {'W', 134}};
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.start);
    EngineFixture f(Delivery::kWhole);
    // Three blocks of 'A's, the second with an XOFF that WXmodem escapes.
    std::string file(3 * 128, 'A');
    file[200] = '\x13';
    const std::string path = f.PathOf("F.BIN");
    WriteFileBytes(path, file);
    const bool wx = c.start == 'W';
    ScriptedReceiver receiver(f, c.start, c.start == char(NAK) ? BlockCheck::Checksum : BlockCheck::Crc, wx,
                              wx ? WxAckAll : AckAll);
    FrameLogLine line(f.Line());
    EXPECT_TRUE(SendXmodem(line, path.c_str()));
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    EXPECT_FALSE(line.Unbalanced());
    EXPECT_FALSE(line.InFrame());
    ASSERT_EQ(line.Frames().size(), 3u);
    EXPECT_EQ(line.Frames()[0].size(), c.blockLength);
    EXPECT_EQ(line.Frames()[1].size(), c.blockLength + (wx ? 1 : 0));
    EXPECT_EQ(line.Frames()[2].size(), c.blockLength);
    const std::string blocks = line.Frames()[0] + line.Frames()[1] + line.Frames()[2];
    const Bytes& wire = receiver.Wire();
    ASSERT_GE(wire.size(), blocks.size());
    EXPECT_EQ(std::string(wire.begin(), wire.begin() + static_cast<long>(blocks.size())), blocks);
    EXPECT_EQ(line.Outside(), std::string(1, char(EOT)));
    EXPECT_EQ(receiver.Data(), Padded(file));
    // WXmodem's replies can wait while its blocks go out, from its first
    // block until the last is acknowledged, before the EOT; XMODEM's reply
    // follows its one block, which has gone out by then.
    if (wx) {
      ASSERT_EQ(line.ReplyWaits().size(), 2u);
      EXPECT_TRUE(line.ReplyWaits()[0].on);
      EXPECT_EQ(line.ReplyWaits()[0].writtenBefore, 0u);
      EXPECT_FALSE(line.ReplyWaits()[1].on);
      EXPECT_EQ(line.ReplyWaits()[1].writtenBefore, blocks.size());
    } else {
      EXPECT_TRUE(line.ReplyWaits().empty());
    }
  }
}

// ---- The start ---------------------------------------------------------------------

TEST(SendStart, CancelAndJunkBeforeTheStartCharacter) {
  struct StartCase {
    std::string name;
    std::string before;  // what the receiver sends first
    bool starts;
    std::string lastMessage;
  };
  const StartCase cases[] = {
      {"OneCanDoesNotStop", std::string(1, char(CAN)) + "C", true, "Transmitting..."},
      {"TwoCansCancel", std::string(2, char(CAN)) + "C", false, "Cancelled"},
      {"ElevenOtherBytesGiveUp", std::string(11, 'x') + "C", false, "Not Able to Initiate"},
      {"TenOtherBytesDoNot", std::string(10, 'x') + "C", true, "Transmitting..."},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f(Delivery::kByteByByte);
    const std::string path = f.PathOf("S.BIN");
    WriteFileBytes(path, "hello");
    ScriptedReceiver receiver(f, 0, BlockCheck::Crc, false, AckAll);
    f.Peer().ClearReceived();
    f.Peer().Send(c.before);
    SendXmodem(f.Line(), path.c_str());
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    std::string transcript = receiver.Transcript();
    if (c.starts) {
      EXPECT_EQ(transcript, "1 EOT");
    } else if (c.lastMessage == "Cancelled") {
      EXPECT_TRUE(transcript.starts_with("CAN CAN")) << transcript;
    } else {
      EXPECT_EQ(transcript, "");
    }
  }
}

// A receiver that sends only junk: the send gives up after the eleventh byte,
// and what else it sent is dropped, not left for the terminal to show.
TEST(SendStart, GivingUpDropsTheJunkThatCameWithIt) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("S.BIN");
  WriteFileBytes(path, "hello");
  f.Peer().Send(std::string(20, 'x'));
  EXPECT_FALSE(SendXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(f.Field(kFieldLastMessage), "Not Able to Initiate");
  EXPECT_FALSE(f.Line().BytesWaiting());
}

TEST(SendStart, SilenceGivesUpAfterSixtySeconds) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("S.BIN");
  WriteFileBytes(path, "hello");
  const SimTime start = f.Peer().Now();
  SendXmodem(f.Line(), path.c_str());
  EXPECT_EQ(f.Field(kFieldLastMessage), "Not Able to Initiate");
  EXPECT_NEAR(Seconds(f.Peer().Now() - start), 60.0, 0.1);
  EXPECT_TRUE(f.Peer().Received().empty());
}

// A receiver that is already waiting repeats its start character every 10 to
// 60 s: one that comes late in the minute still starts the send.
TEST(SendStart, AStartCharacterWithinTheMinuteStartsTheSend) {
  struct LateCase {
    SimTime at;
    bool starts;
  };
  const LateCase cases[] = {{21s, true}, {45s, true}, {59500ms, true}, {60500ms, false}};
  for (const LateCase& c : cases) {
    SCOPED_TRACE(Seconds(c.at));
    EngineFixture f(Delivery::kWhole);
    const std::string path = f.PathOf("S.BIN");
    WriteFileBytes(path, "hello");
    ScriptedReceiver receiver(f, 0, BlockCheck::Crc, false, AckAll);
    f.Peer().SendAt(c.at, "C");
    EXPECT_EQ(SendXmodem(f.Line(), path.c_str()), c.starts);
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    if (c.starts) {
      EXPECT_EQ(receiver.Transcript(), "1 EOT");
    } else {
      EXPECT_EQ(f.Field(kFieldLastMessage), "Not Able to Initiate");
      EXPECT_EQ(receiver.Transcript(), "");
      f.Line().FlushInput();  // the late 'C', which nobody read
    }
  }
}

TEST(SendStart, UnreadableFileIsNamedInTheTerminal) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("MISSING.BIN");
  EXPECT_FALSE(SendXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(f.TerminalText(), " Can't read " + path + "\n");
  EXPECT_TRUE(f.Peer().Received().empty());
}

// ---- Time limits -------------------------------------------------------------------

TEST(SendTimeLimits, WxmodemWithoutRepliesWaitsThenStartsAgainFromBlockOne) {
  EngineFixture f(Delivery::kWhole);
  const std::string file = PatternBytes(128 * 6, 8);
  const std::string path = f.PathOf("T.BIN");
  WriteFileBytes(path, file);
  std::vector<SimTime> blockTimes;
  ScriptedReceiver receiver(f, 'W', BlockCheck::Crc, true, [&](int n, int seen) -> std::string {
    blockTimes.push_back(f.Peer().Now());
    if (n > 0 && seen == 1 && blockTimes.size() <= 4) return "";  // the first window goes unanswered
    return WxAckAll(n, seen);
  });
  SendXmodem(f.Line(), path.c_str());
  f.Clock().Advance(3s);  // what is still on the line reaches the receiver
  EXPECT_EQ(receiver.Transcript(), "1 2 3 4 1 2 3 4 5 6 EOT");
  ASSERT_GE(blockTimes.size(), 5u);
  EXPECT_NEAR(Seconds(blockTimes[4] - blockTimes[3]), 24.0, 0.2);
  EXPECT_EQ(f.Field(kFieldErrorCount), "0");  // the ACKs after the time-out cleared it
  EXPECT_EQ(receiver.Data(), Padded(file));
}

// An XOFF that waits when a block begins holds it after its SYN: until XON, or
// for 10 s, after which "Timed Out" shows and the block goes on.
TEST(SendTimeLimits, XoffHoldsTheBlockUntilXonOrTenSeconds) {
  struct XoffCase {
    std::string name;
    SimTime xonAfter;  // 0: never
    double hold;
    std::string lastMessageDuringHold;
  };
  const XoffCase cases[] = {
      {"NoXon", SimTime(0), 10.0, "Received Xoff"},
      {"XonAfterThreeSeconds", SimTime(3s), 3.0, "Received Xoff"},
  };
  for (const XoffCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f(Delivery::kWhole);
    const std::string file(300, 'Z');
    const std::string path = f.PathOf("X.BIN");
    WriteFileBytes(path, file);
    ScriptedReceiver receiver(f, 0, BlockCheck::Crc, true, WxAckAll);
    const SimTime start = f.Peer().Now();
    f.Peer().Send(std::string("W") + char(XOFF));
    if (c.xonAfter.count() != 0) {
      f.Peer().At(start + c.xonAfter, [](ScriptedPeer& p) { p.Send(std::string(1, char(XON))); });
    }
    std::string during;
    f.Peer().At(start + 2s, [&](ScriptedPeer&) { during = f.Field(kFieldLastMessage); });
    SendXmodem(f.Line(), path.c_str());
    f.Clock().Advance(3s);
    EXPECT_EQ(during, c.lastMessageDuringHold);
    EXPECT_EQ(receiver.Transcript(), "1 2 3 EOT");
    const auto& got = f.Peer().Received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].value, SYN);
    EXPECT_EQ(got[1].value, SOH);
    EXPECT_NEAR(Seconds(got[1].at - got[0].at), c.hold, 0.15);
    EXPECT_EQ(receiver.Data(), Padded(file));
  }
}

// An EOT unanswered goes again after each 15 s of silence, until 60 s after
// the last ACK the send gives up and tells the receiver.
TEST(SendTimeLimits, ReceiverThatNeverAnswersEotIsGivenUpAtTheProgressBound) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("E.BIN");
  WriteFileBytes(path, "data");
  SimTime acked{};
  ScriptedReceiver receiver(f, 'C', BlockCheck::Crc, false, [&](int n, int) {
    if (n < 0) return std::string();
    acked = f.Peer().Now();
    return kAck;
  });
  EXPECT_FALSE(SendXmodem(f.Line(), path.c_str()));
  f.Clock().Advance(1s);
  EXPECT_EQ(receiver.Transcript(), "1 EOT EOT EOT EOT " + kCancelled);
  EXPECT_EQ(f.Field(kFieldLastMessage), "No ACK at EOT");
  EXPECT_EQ(f.Field(kFieldErrorCount), "3");
  ExpectEndsWithCancelSequence(f.Peer(), acked + 60s);
}

// ---- The carrier -------------------------------------------------------------------

TEST(SendCarrier, LossInEachPhase) {
  struct CarrierCase {
    std::string name;
    char start;
    std::size_t fileBytes;
    ScriptedReceiver::Policy policy;
    bool byteWithTheLoss;  // a reply byte comes as the carrier goes
    bool cancelSequence;   // the loss was seen inside the reply reading
  };
  const CarrierCase cases[] = {
      // XMODEM waits for the ACK of block 1, which never comes.
      {"WhileWaitingForAnAck", 'C', 300, [](int, int) { return std::string(); }, false, false},
      // The EOT is never answered.
      {"InTheEotPhase", 'C', 100, [](int n, int) { return n < 0 ? std::string() : kAck; }, false, false},
  };
  for (const CarrierCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f(Delivery::kByteByByte);
    const std::string path = f.PathOf("C.BIN");
    WriteFileBytes(path, PatternBytes(c.fileBytes, 2));
    ScriptedReceiver receiver(f, c.start, BlockCheck::Crc, c.start == 'W', c.policy);
    f.Peer().At(f.Peer().Now() + 2s, [&c](ScriptedPeer& p) {
      p.SetCarrier(false);
      if (c.byteWithTheLoss) p.Send(std::string(1, char(ACK)));
    });
    SendXmodem(f.Line(), path.c_str());
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    EXPECT_EQ(f.Field(kFieldLastMessage), "Lost Carrier...");
    EXPECT_EQ(receiver.Transcript().find("CAN") != std::string::npos, c.cancelSequence) << receiver.Transcript();
  }
}

// A receiver that has taken the EOT may hang up at once (a BBS whose receive
// program ends): its ACK and the loss of the carrier then reach the sender in
// one read. The ACK is the file's end, complete, not a lost carrier.
TEST(SendCarrier, AnAckOfTheEotThatComesWithTheLossIsASuccess) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("D.BIN");
  WriteFileBytes(path, PatternBytes(300, 4));
  ScriptedReceiver receiver(f, 'C', BlockCheck::Crc, false, [&f](int n, int) -> std::string {
    if (n < 0) f.Peer().SetCarrier(false);
    return kAck;
  });
  EXPECT_TRUE(SendXmodem(f.Line(), path.c_str()));
  EXPECT_NE(f.Field(kFieldLastMessage), "Lost Carrier...");
  EXPECT_EQ(receiver.Data(), Padded(PatternBytes(300, 4)));
}

// The same when the ACK and the loss come while the sender already waits for
// the answer to its EOT (the built-in modem's call ends as the far end's
// program exits): the byte that came before the loss still counts.
TEST(SendCarrier, AnAckOfTheEotThatComesWithTheLossDuringTheWaitIsASuccess) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("D.BIN");
  WriteFileBytes(path, PatternBytes(300, 4));
  ScriptedReceiver receiver(f, 'C', BlockCheck::Crc, false, [&f](int n, int) -> std::string {
    if (n >= 0) return kAck;
    f.Peer().At(f.Peer().Now() + 5ms, [](ScriptedPeer& p) {
      p.Send(std::string(1, static_cast<char>(ACK)));
      p.SetCarrier(false);
    });
    return "";
  });
  EXPECT_TRUE(SendXmodem(f.Line(), path.c_str()));
  EXPECT_NE(f.Field(kFieldLastMessage), "Lost Carrier...");
  EXPECT_EQ(receiver.Data(), Padded(PatternBytes(300, 4)));
}

// The loss comes with a reply byte while the sender waits for its window: the
// reply reading takes the byte, sees the carrier gone and cancels, so the
// cancel sequence goes out before "Lost Carrier..." replaces "Cancelled". (A
// loss without a byte is seen by the window wait itself, which sends no CAN:
// the case above.)
TEST(SendCarrier, LossSeenWhileReadingRepliesCancels) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("C.BIN");
  WriteFileBytes(path, PatternBytes(128 * 16, 2));
  // Block 4 acknowledged, so that four more go out; after block 8 an XOFF, and
  // a second later an ACK as the carrier goes.
  ScriptedReceiver receiver(f, 'W', BlockCheck::Crc, true, [&f](int n, int seen) -> std::string {
    if (n == 4 && seen == 1) return kAck + char(0);
    if (n == 8 && seen == 1) {
      f.Peer().At(f.Peer().Now() + 1s, [](ScriptedPeer& p) {
        p.SetCarrier(false);
        p.Send(kAck);
      });
      return std::string(1, char(XOFF));
    }
    return "";
  });
  EXPECT_FALSE(SendXmodem(f.Line(), path.c_str()));
  f.Clock().Advance(3s);
  EXPECT_EQ(f.Field(kFieldLastMessage), "Lost Carrier...");
  EXPECT_TRUE(receiver.Transcript().starts_with("1 2 3 4 5 6 7 8 CAN CAN")) << receiver.Transcript();
}

// ---- The WXmodem window --------------------------------------------------------------

// The receiver brings the sender to four blocks in flight: it acknowledges
// block 4 (lastAcked 4), four more go out (lastSent 8), and when block
// `atBlock` arrives it answers with the case's replies and falls silent. What
// the sender sends next shows where the replies left it: new blocks up to
// lastAcked + 4, then after the 24 s time-out it goes back to lastAcked + 1.
// From then on every block is acknowledged and the send ends normally.
TEST(SendWindow, SequenceBytesMapToTheBlocksInFlight) {
  struct WindowCase {
    std::string name;
    std::string replies;
    int atBlock;
    std::string sentAfterReplies;  // the blocks that went out before the time-out
    int firstAfterTimeOut;         // lastAcked + 1
    std::string lastMessage;       // while the sender waits
    std::string errorCount;
  };
  const WindowCase cases[] = {
      // lastAcked 6, lastSent 8.
      {"Ack2AcknowledgesBlock6", kAck + char(2), 8, "9 10", 7, "Transmitting...", ""},
      // lastAcked 8, lastSent 8.
      {"Ack0AcknowledgesBlock8", kAck + char(0), 8, "9 10 11 12", 9, "Transmitting...", ""},
      // Block 7 is wanted next: lastSent 6, and the blocks before it count as received.
      {"Nak3ResendsFrom7AndCounts6", kNak + char(3), 8, "7 8 9 10", 7, "Transmitting...", "1"},
      // lastAcked 4, lastSent 4.
      {"Nak1ResendsFrom5", kNak + char(1), 8, "5 6 7 8", 5, "Transmitting...", "1"},
      // Block 8 again, three blocks past lastAcked: lastAcked stays 4.
      {"Nak0ResendsFrom8KeepingLastAcked", kNak + char(0), 8, "8", 5, "Transmitting...", "1"},
      {"SequenceByteAloneMeansNothing", std::string(1, char(2)), 8, "", 5, "Transmitting...", ""},
      {"CanBetweenAckAndSequenceVoidsIt", kAck + char(CAN) + char(2), 8, "", 5, "Transmitting...", ""},
      {"XonAndXoffDoNotBreakAReply", kAck + char(XOFF) + char(XON) + char(2), 8, "9 10", 7, "Received Xon", ""},
      // Sent when block 6 arrives, the NAK is read as block 7 begins (lastSent
      // 7): it names block 8, beyond the last sent, and changes nothing.
      {"NakBeyondLastSentIsInvalid", kNak + char(0), 6, "7 8", 5, "Invalid NAK Seq", ""},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f(Delivery::kWhole);
    const std::string file = PatternBytes(128 * 16, 11);
    const std::string path = f.PathOf("W.BIN");
    WriteFileBytes(path, file);
    enum class Phase { Filling, Silent, AckAll } phase = Phase::Filling;
    SimTime repliedAt{};
    std::string sentAfterReplies;
    int firstAfterTimeOut = 0;
    std::string lastMessage;
    std::string errorCount;
    ScriptedReceiver receiver(f, 'W', BlockCheck::Crc, true, [&](int n, int seen) -> std::string {
      if (n < 0) return kAck;
      switch (phase) {
        case Phase::Filling:
          if (n == 4 && seen == 1) return kAck + char(0);
          if (n != c.atBlock || seen != 1) return "";
          phase = Phase::Silent;
          repliedAt = f.Peer().Now();
          f.Peer().At(repliedAt + 10s, [&](ScriptedPeer&) {
            lastMessage = f.Field(kFieldLastMessage);
            errorCount = f.Field(kFieldErrorCount);
          });
          return c.replies;
        case Phase::Silent:
          if (f.Peer().Now() < repliedAt + 20s) {
            sentAfterReplies += (sentAfterReplies.empty() ? "" : " ") + std::to_string(n);
            return "";
          }
          phase = Phase::AckAll;
          firstAfterTimeOut = n;
          return WxAckAll(n, seen);
        case Phase::AckAll: break;
      }
      return WxAckAll(n, seen);
    });
    EXPECT_TRUE(SendXmodem(f.Line(), path.c_str()));
    f.Clock().Advance(3s);  // what is still on the line reaches the receiver
    EXPECT_EQ(sentAfterReplies, c.sentAfterReplies);
    EXPECT_EQ(firstAfterTimeOut, c.firstAfterTimeOut);
    EXPECT_EQ(lastMessage, c.lastMessage);
    EXPECT_EQ(errorCount, c.errorCount);
    EXPECT_TRUE(receiver.Transcript().ends_with(" 16 EOT")) << receiver.Transcript();
    EXPECT_EQ(receiver.Data(), Padded(file));
  }
}

TEST(SendWindow, XmodemRepliesNeverMoveOutsideTheBlockInFlight) {
  EngineFixture f(Delivery::kWhole);
  const std::string file = PatternBytes(128 * 8, 6);
  const std::string path = f.PathOf("X.BIN");
  WriteFileBytes(path, file);
  // Two ACKs for block 5: the second must not count block 6, never sent, as
  // received (the sender would then send block 7 without waiting). Two NAKs
  // for block 6: the sender goes back to 6, not to 5.
  ScriptedReceiver receiver(f, 'C', BlockCheck::Crc, false, [](int n, int seen) -> std::string {
    if (n == 5 && seen == 1) return kAck + kAck;
    if (n == 6 && seen == 1) return kNak + kNak;
    return kAck;
  });
  EXPECT_TRUE(SendXmodem(f.Line(), path.c_str()));
  f.Clock().Advance(3s);
  EXPECT_EQ(receiver.Transcript(), "1 2 3 4 5 6 6 7 8 EOT");
  EXPECT_EQ(receiver.Data(), Padded(file));
}

// Every NAK counts as an error, also one that cannot move the sender back any
// further. The NAKs for a copy are read while the sender waits for its
// window, and the send stops once the errors pass 10: a receiver that answers
// each copy with two NAKs has the send given up after six copies (the sixth
// pair makes twelve errors), where single NAKs take eleven.
TEST(SendWindow, EachNakCountsAnErrorEvenWhenItMovesNothing) {
  EngineFixture f(Delivery::kWhole);
  const std::string path = f.PathOf("N.BIN");
  WriteFileBytes(path, PatternBytes(100, 3));
  ScriptedReceiver receiver(f, 'C', BlockCheck::Crc, false, [](int, int) { return kNak + kNak; });
  EXPECT_FALSE(SendXmodem(f.Line(), path.c_str()));
  f.Clock().Advance(3s);
  EXPECT_EQ(receiver.Transcript(), "1 1 1 1 1 1 " + kCancelled);
  EXPECT_EQ(f.Field(kFieldLastMessage), "Max Errors Exceeded");
  EXPECT_EQ(f.Field(kFieldErrorCount), "12");
}

}  // namespace
}  // namespace kestrel::testing
