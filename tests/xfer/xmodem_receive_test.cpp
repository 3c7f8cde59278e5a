// The XMODEM and WXmodem receiver against scripted senders, in simulated time.
//
// A scripted sender answers one start character and then sends its steps one
// after another: each step goes out when the receiver's reply to the step
// before it begins (an ACK or a NAK), or at once after a step marked as drawing
// no reply. What the receiver sent is kept as a transcript in which every NAK
// carries the Last Message and Error Count it was sent under.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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
  // Sent that many times in all, each `every` after the one before; the
  // copies after the first draw no reply.
  int copies = 1;
  SimTime every{0};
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
// A sender that sends the same thing again and again, whatever it hears.
Step Again(const std::string& bytes, int copies, SimTime every) { return {ToBytes(bytes), false, copies, every}; }
Step Again(const Bytes& bytes, int copies, SimTime every) { return {bytes, false, copies, every}; }

// A checksum block with a byte inserted by the line after its fourth data
// byte, the byte chosen so that the shifted block passes its check: the last
// data byte falls where the checksum goes and matches the sum, and the real
// checksum comes right behind.
Bytes WithInsertedByte(Bytes frame) {
  constexpr std::size_t kAt = 3 + 4;
  std::uint8_t sum = 0;
  for (std::size_t i = 3; i < 3 + BLOCK_SIZE - 1; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
  const auto inserted = static_cast<std::uint8_t>(frame[3 + BLOCK_SIZE - 1] - sum);
  frame.insert(frame.begin() + kAt, inserted);
  return frame;
}

// The block with its complement byte spoilt (for WXmodem: after SYN).
Bytes BadComplement(Bytes frame, bool wx = false) {
  frame[wx ? 3 : 2] ^= 0x01;
  return frame;
}
// The block without its SOH (and SYN), as when the line lost it.
Bytes WithoutStart(Bytes frame, bool wx = false) {
  frame.erase(frame.begin(), frame.begin() + (wx ? 2 : 1));
  return frame;
}
// A 1K block as an XMODEM-1K sender frames it: STX, number, complement,
// 1024 bytes, CRC.
Bytes OneKBlock(std::uint8_t number, const std::string& data) {
  Bytes frame{0x02, number, static_cast<std::uint8_t>(number ^ 0xFF)};
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < 1024; ++i) {
    const auto b = static_cast<std::uint8_t>(i < data.size() ? data[i] : SUB);
    frame.push_back(b);
    crc = UpdateCrc16(crc, b);
  }
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return frame;
}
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
  std::string file;              // the file kept; unused when kept is false (no file must remain)
  std::int32_t cancelAtMs = -1;  // when the user asks for the receive to stop; -1: never
  double mostSeconds = 0;        // the receive ends within this long; 0: unchecked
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
      SendCopies(p, step.bytes, step.copies - 1, step.every);
      if (step.drawsReply) return;
    }
  }

  static void SendCopies(ScriptedPeer& p, const Bytes& bytes, int copies, SimTime every) {
    if (copies <= 0) return;
    p.At(p.Now() + every, [bytes, copies, every](ScriptedPeer& q) {
      q.Send(std::span<const std::uint8_t>(bytes));
      SendCopies(q, bytes, copies - 1, every);
    });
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
// Blocks whose data hold what must never be read as control bytes: 04 04,
// runs of CAN, an SOH with a plausible block number behind it (3, the block
// the receiver may want), DLE, XON, XOFF.
std::string Treacherous(std::size_t blocks) {
  std::string data = WithoutControls(PatternBytes(blocks * BLOCK_SIZE, 12));
  const std::string traps[] = {std::string("\x04\x04", 2), std::string(5, '\x18'), std::string("\x01\x03\xFC", 3),
                               std::string("\x10\x11\x13", 3)};
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t at = b * BLOCK_SIZE + 8;
    for (const std::string& trap : traps) {
      data.replace(at, trap.size(), trap);
      at += 30;
    }
  }
  return data;
}
const std::string kTreacherous = Treacherous(4);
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
      {"WxmodemSenderGetsWxmodem", 'W', [=] { return with({Good(1, kOneBlock, kCrc, true)}, eotPair()); }, true,
       "ACK 1 NAK{First EOT Received|} ACK", "First EOT Received", "WXmodem", "CRC", Padded(kOneBlock)},
      {"CrcSenderGetsXmodemCrc", 'C', [=] { return with({Good(1, kOneBlock, kCrc, false)}, eotPair()); }, true,
       "ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "CRC", Padded(kOneBlock)},
      {"ChecksumSenderGetsChecksum", NAK, [=] { return with({Good(1, kOneBlock, kSum, false)}, eotPair()); }, true,
       "ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "Checksum", Padded(kOneBlock)},

      // ---- The end ----
      {"SingleEotAndSilenceEndsTheReceive", 'C',
       [=] {
         return std::vector<Step>{Good(1, kOneBlock, kCrc, false), Raw(kEotByte)};
       },
       true, "ACK NAK{First EOT Received|} ACK", "First EOT Received", "Xmodem", "CRC", Padded(kOneBlock)},
      // A sender of an empty file answers every start NAK with EOT; the last
      // try's EOT then counts as the second one.
      {"EmptyFileIsKeptEmpty", NAK, [] { return std::vector<Step>(4, Raw(kEotByte)); }, true,
       "NAK{Trying Xmodem Checksum|} NAK{Trying Xmodem Checksum|} NAK{Receiving...|} ACK", "Receiving...", "Xmodem", "",
       ""},
      {"CanCanBetweenBlocksCancels", 'C',
       [=] {
         return std::vector<Step>{Good(1, kOneBlock, kCrc, false), Raw(kCanCan)};
       },
       false, "ACK", "Cancel Received", "Xmodem", "CRC", ""},
      {"CanAndSilenceCancels", 'C',
       [=] {
         return std::vector<Step>{Good(1, kOneBlock, kCrc, false), Raw(std::string(1, char(CAN)))};
       },
       false, "ACK", "Cancel Received", "Xmodem", "CRC", ""},
      {"CanAnsweringStartNakCancels", NAK, [] { return std::vector<Step>{Raw(std::string(1, char(CAN)))}; }, false, "",
       "Cancel Received", "Xmodem?", "Checksum?", ""},

      // ---- Errors of a block ----
      {"XmodemOutOfSequenceIsNaked", 'C',
       [=] {
         return with({Good(2, kTenBlocks, kCrc, false), Good(1, kTenBlocks, kCrc, false)}, eotPair());
       },
       true, "NAK{Out of Sequence|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "CRC",
       kTenBlocks.substr(0, 128)},
      // The sender missed the ACK of block 1 and sends it again: the repeat
      // is acknowledged and not written a second time.
      {"XmodemRepeatOfTheLastBlockIsAcknowledgedOnce", 'C',
       [=] {
         return with(
             {Good(1, kTenBlocks, kCrc, false), Good(1, kTenBlocks, kCrc, false), Good(2, kTenBlocks, kCrc, false)},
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
       true, "NAK{CRC/Checksum Error|1} 1 ACK 1 NAK{First EOT Received|0} ACK", "First EOT Received", "WXmodem", "CRC",
       kTenBlocks.substr(0, 128)},
      {"ComplementErrorIsNakedEvenWhileSkipping", 'W',
       [=] {
         Bytes badComplement = Good(1, kTenBlocks, kCrc, true).bytes;
         badComplement[3] ^= 0x01;  // SYN SOH number complement
         return with(
             {Raw(Spoilt(Good(1, kTenBlocks, kCrc, true).bytes)), Raw(badComplement), Good(1, kTenBlocks, kCrc, true)},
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
         return with({Raw(Spoilt(Good(1, kOneBlock, kSum, false).bytes)), Good(1, kOneBlock, kSum, false)}, eotPair());
       },
       true, "NAK{CRC/Checksum Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "Checksum",
       Padded(kOneBlock)},
      // The byte behind the check shows the block was not what it seemed.
      {"InsertedByteWhoseShiftedChecksumPassesIsNaked", NAK,
       [=] {
         return with({Raw(WithInsertedByte(Good(1, kOneBlock, kSum, false).bytes)), Good(1, kOneBlock, kSum, false)},
                     eotPair());
       },
       true, "NAK{CRC/Checksum Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "Checksum",
       Padded(kOneBlock)},
      {"ShortBlockAfterAGap", 'C',
       [=] {
         Bytes cut = Good(1, kOneBlock, kCrc, false).bytes;
         cut.resize(60);
         return with({Raw(cut), Good(1, kOneBlock, kCrc, false)}, eotPair());
       },
       // Inside a block bytes come without a pause: a gap of a second ends it.
       true, "NAK{Short Block Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "CRC",
       Padded(kOneBlock), -1, 15},
      {"SilenceBetweenBlocksIsATimeout", 'W',
       [=] {
         return with({Good(1, kTenBlocks, kCrc, true), Raw(Bytes{}), Good(2, kTenBlocks, kCrc, true)}, eotPair());
       },
       // After block 1 nothing comes: the time-out NAK (with XON ahead of it)
       // asks for block 2, which the sender then sends.
       true, "ACK 1 XON NAK{Timeout|1} 2 ACK 2 NAK{First EOT Received|0} ACK", "First EOT Received", "WXmodem", "CRC",
       kTenBlocks.substr(0, 256)},

      // ---- The user's cancel ----
      // While 'W' is offered (the sender would answer only 'C', 12 s in).
      {"UserCancelDuringTheStart", 'C', [=] { return with({Good(1, kOneBlock, kCrc, false)}, eotPair()); }, false, "",
       "Cancelled", "WXmodem?", "CRC?", "", 5000},
      // Block 1 came 12 s in; the sender is silent after its ACK.
      {"UserCancelBetweenBlocks", 'C', [=] { return std::vector<Step>{Good(1, kTenBlocks, kCrc, false)}; }, false,
       "ACK " + kCancelled, "Cancelled", "Xmodem", "CRC", "", 20000},
      // Block 2 stops half way, and the cancel comes before the gap ends it.
      {"UserCancelInsideABlock", 'C',
       [=] {
         Bytes half = Good(2, kTenBlocks, kCrc, false).bytes;
         half.resize(60);
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false), Raw(half)};
       },
       false, "ACK " + kCancelled, "Cancelled", "Xmodem", "CRC", "", 12500},

      // ---- What arrives after a bad block, or between blocks, is never taken for the end ----
      // The rest of a block refused for its header goes by unread: its 04 04
      // is no EOT pair, and the one NAK goes out when the line is quiet.
      {"RejectedBlockWithEotEotInItsDataIsNotTheEnd", 'C',
       [=] {
         return with({Good(1, kTreacherous, kCrc, false), Raw(BadComplement(Good(2, kTreacherous, kCrc, false).bytes)),
                      Good(2, kTreacherous, kCrc, false)},
                     eotPair());
       },
       true, "ACK NAK{Sequence Compliment error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem",
       "CRC", kTreacherous.substr(0, 256)},
      // Its SOH 03 FC would start a phantom block drawing a second NAK, which
      // the sender would take for the answer to the next copy.
      {"DamagedBlockWithSohInItsTailDrawsOneNak", 'C',
       [=] {
         return with(
             {Good(1, kTreacherous, kCrc, false), Good(2, kTreacherous, kCrc, false),
              Raw(Spoilt(BadComplement(Good(3, kTreacherous, kCrc, false).bytes))), Good(3, kTreacherous, kCrc, false)},
             eotPair());
       },
       true, "ACK ACK NAK{Sequence Compliment error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received",
       "Xmodem", "CRC", kTreacherous.substr(0, 384)},
      // A sender one reply out of step (an ACK of an earlier copy taken for the
      // answer to its last block) answers the NAK of that block with EOT, and
      // every NAK after it with EOT again: its end is refused until the error
      // limit, so that the file is not kept without its last block.
      {"AnEndThatAnswersTheNakOfTheLastBlockIsRefused", 'C',
       [=] {
         return with({Good(1, kTreacherous, kCrc, false), Raw(Spoilt(Good(2, kTreacherous, kCrc, false).bytes))},
                     std::vector<Step>(12, Raw(kEotByte)));
       },
       false,
       "ACK NAK{EOT After NAK|1} NAK{EOT After NAK|2} NAK{EOT After NAK|3} NAK{EOT After NAK|4} NAK{EOT After "
       "NAK|5} NAK{EOT After NAK|6} NAK{EOT After NAK|7} NAK{EOT After NAK|8} NAK{Max Errors Exceeded|9} " +
           kCancelled,
       "Max Errors Exceeded", "Xmodem", "CRC", ""},
      // The line lost block 3's SOH: its bytes are noise, 04 04 and all, until
      // the phantom block that its SOH 03 FC starts runs short; one NAK.
      {"BlockWhoseSohWasLostHoldingEotEotAndSoh", 'C',
       [=] {
         return with({Good(1, kTreacherous, kCrc, false), Good(2, kTreacherous, kCrc, false),
                      Raw(WithoutStart(Good(3, kTreacherous, kCrc, false).bytes)), Good(3, kTreacherous, kCrc, false)},
                     eotPair());
       },
       true, "ACK ACK NAK{Short Block Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem",
       "CRC", kTreacherous.substr(0, 384), -1, 30},
      // A block whose SOH was lost is a burst of noise the sender waits to
      // have answered: a NAK once the line is quiet, not after 15 s.
      {"BlockWhoseSohWasLostDrawsANakOnceQuiet", 'C',
       [=] {
         return with({Good(1, kTenBlocks, kCrc, false), Good(2, kTenBlocks, kCrc, false),
                      Raw(WithoutStart(Good(3, kTenBlocks, kCrc, false).bytes)), Good(3, kTenBlocks, kCrc, false)},
                     eotPair());
       },
       true, "ACK ACK NAK{Line Noise|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "CRC",
       kTenBlocks.substr(0, 384), -1, 15},
      // After a NAK a run of CAN that goes on into other bytes is the tail of
      // a block, not the sender's cancel.
      {"CanRunFollowedByDataIsNoCancel", 'C',
       [=] {
         Bytes tail(kCanCan.begin(), kCanCan.end());
         tail.insert(tail.end(), 40, 'd');
         const Bytes again = Good(2, kTenBlocks, kCrc, false).bytes;
         tail.insert(tail.end(), again.begin(), again.end());
         return with({Good(1, kTenBlocks, kCrc, false), Raw(Spoilt(Good(2, kTenBlocks, kCrc, false).bytes)), Raw(tail)},
                     eotPair());
       },
       true, "ACK NAK{CRC/Checksum Error|1} ACK NAK{First EOT Received|0} ACK", "First EOT Received", "Xmodem", "CRC",
       kTenBlocks.substr(0, 256)},
      // A sender of 1K blocks (STX) gets each refused as a whole with one NAK,
      // and the receive fails at the error limit, telling the sender.
      {"OneKBlocksAreRefusedAsAWhole", 'C',
       [=] { return std::vector<Step>(10, Raw(OneKBlock(1, kTreacherous + kTreacherous))); }, false,
       "NAK{1K Block Refused|1} NAK{1K Block Refused|2} NAK{1K Block Refused|3} NAK{1K Block Refused|4} "
       "NAK{1K Block Refused|5} NAK{1K Block Refused|6} NAK{1K Block Refused|7} NAK{1K Block Refused|8} "
       "NAK{Max Errors Exceeded|9} " +
           kCancelled,
       "Max Errors Exceeded", "Xmodem?", "CRC?", ""},

      // ---- Receives that never end ----
      // Endless stray bytes, endless NAKs, endless "EOT x" after a good block:
      // each burst counts an error once the line is quiet, and the receive
      // ends at the error limit with the cancel sequence.
      {"EndlessStrayBytesAfterAGoodBlock", 'C',
       [=] {
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false), Again("x", 1000, 300ms)};
       },
       false, "ACK " + kCancelled, "Max Errors Exceeded", "Xmodem", "CRC", "", -1, 30},
      {"EndlessNaksAfterAGoodBlock", 'C',
       [=] {
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false), Again(std::string(1, char(NAK)), 1000, 300ms)};
       },
       false, "ACK " + kCancelled, "Max Errors Exceeded", "Xmodem", "CRC", "", -1, 30},
      {"EndlessEotXAfterAGoodBlock", 'C',
       [=] {
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false), Again(kEotByte + "x", 1000, 300ms)};
       },
       false, "ACK " + kCancelled, "Max Errors Exceeded", "Xmodem", "CRC", "", -1, 30},
      // Noise without a pause reaches the limit too, a burst at a time.
      {"ContinuousNoiseAfterAGoodBlock", 'C',
       [=] {
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false), Raw(std::string(20000, 'x'))};
       },
       false, "ACK " + kCancelled, "Max Errors Exceeded", "Xmodem", "CRC", "", -1, 30},
      // A sender that repeats the block already taken draws ACKs and no error,
      // but no new block for 60 s ends the receive all the same.
      {"RepeatsOfTheLastBlockEndAtTheProgressBound", 'C',
       [=] {
         return std::vector<Step>{Good(1, kTenBlocks, kCrc, false),
                                  Again(Good(1, kTenBlocks, kCrc, false).bytes, 100, 7s)};
       },
       false, "ACK ACK ACK ACK ACK ACK ACK ACK ACK ACK " + kCancelled, "No Progress in 60 s", "Xmodem", "CRC", "", -1,
       80},
  };
}

class ReceiveCaseTest : public ::testing::TestWithParam<std::tuple<ReceiveCase, Delivery>> {};

TEST_P(ReceiveCaseTest, Runs) {
  const auto& [c, delivery] = GetParam();
  EngineFixture f(delivery);
  ScriptedSender sender(f, c.answers, c.steps());
  const std::string path = f.PathOf("RECEIVED.BIN");
  if (c.cancelAtMs >= 0) f.Line().CancelAt(c.cancelAtMs);

  const SimTime began = f.Peer().Now();
  EXPECT_EQ(ReceiveXmodem(f.Line(), path.c_str()), c.kept);
  if (c.mostSeconds > 0) {
    EXPECT_LT(Seconds(f.Peer().Now() - began), c.mostSeconds);
  }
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
  // Nothing else is left: no temporary file of the receive.
  EXPECT_EQ(FilesIn(f.DirPath()), c.kept ? std::vector<std::string>{"RECEIVED.BIN"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveCaseTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Delivery::kWhole, Delivery::kByteByByte)),
                         [](const auto& param) {
                           return std::get<0>(param.param).name + "_" + DeliveryName(std::get<1>(param.param));
                         });

// ---- The start on a silent line, in time ---------------------------------------

// After the offers the receive waits for blocks, with a time-out NAK every
// 15 s, until 60 s without a block end it with the cancel sequence.
TEST(ReceiveTimeLimits, SilentLineOffersEachModeThenEndsAtTheProgressBound) {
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
  std::vector<std::pair<long, std::string>> expected = {{0, "W"},  {4, "W"},    {8, "W"},    {12, "C"},   {24, "C"},
                                                        {36, "C"}, {48, "NAK"}, {58, "NAK"}, {68, "NAK"}, {78, "NAK"}};
  for (long t = 103; t < 88 + 60; t += 15) {
    expected.push_back({t, "XON"});
    expected.push_back({t, "NAK"});
  }
  for (int i = 0; i < kCancelCanCount; ++i) expected.push_back({148, "CAN"});
  for (int i = 0; i < kCancelBackspaceCount; ++i) expected.push_back({148, "08"});
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(f.Field(kFieldLastMessage), "No Progress in 60 s");
  EXPECT_EQ(f.Field(kFieldErrorCount), "3");
  // No sender ever agreed on a mode: the fields say what was tried last.
  EXPECT_EQ(f.Field(kFieldProtocol), "Xmodem?");
  EXPECT_EQ(f.Field(kFieldBlockcheck), "Checksum?");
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

// The tenth error ends the receive there and then, with the cancel sequence
// once the line is quiet: it does not wait for the next block or a time-out.
TEST(ReceiveTimeLimits, TheTenthBadBlockEndsTheReceiveAtOnce) {
  EngineFixture f(Delivery::kWhole);
  const Bytes bad = Spoilt(Good(1, kOneBlock, kCrc, false).bytes);
  int sent = 0;
  SimTime lastSent{};
  f.Peer().OnByte([&](ScriptedPeer& p, std::uint8_t b) {
    if (b != 'C' && b != NAK) return;
    ++sent;
    lastSent = p.Now();
    p.Send(std::span<const std::uint8_t>(bad));
  });
  const std::string path = f.PathOf("BAD.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  f.Clock().Advance(1s);
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(f.Field(kFieldErrorCount), "10");
  EXPECT_EQ(f.Field(kFieldLastMessage), "Max Errors Exceeded");
  ExpectEndsWithCancelSequence(f.Peer(), lastSent, 1s);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// What waits in the input when the receive begins (the cancel sequence of a
// transfer before, say) is no answer to the first offer.
TEST(ReceiveStart, BytesWaitingBeforeTheStartAreNoAnswer) {
  EngineFixture f(Delivery::kWhole);
  f.Peer().Send(kCanCan);
  f.Clock().Advance(10ms);
  ASSERT_TRUE(f.Line().BytesWaiting());
  ScriptedSender sender(f, 'C', {Good(1, kOneBlock, kCrc, false), Raw(kEotByte), Raw(kEotByte)});
  const std::string path = f.PathOf("AFTER.BIN");
  EXPECT_TRUE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(sender.StartCharacters(), "WWWC");
  EXPECT_EQ(ReadFileBytes(path), Padded(kOneBlock));
}

// A good block followed by nothing is acknowledged once the line has been
// quiet for two byte times behind its check, at 9600 baud 3 ms: at once, as
// far as the sender can tell.
TEST(ReceiveTiming, AGoodBlockFollowedByNothingIsAckedWithinTwoByteTimes) {
  for (const BlockCheck check : {kCrc, kSum}) {
    SCOPED_TRACE(check == kCrc ? "CRC" : "checksum");
    EngineFixture f(Delivery::kByteByByte);
    ScriptedSender sender(f, check == kCrc ? 'C' : NAK,
                          {Good(1, kOneBlock, check, false), Raw(kEotByte), Raw(kEotByte)});
    const std::string path = f.PathOf(check == kCrc ? "CRC.BIN" : "SUM.BIN");
    ASSERT_TRUE(ReceiveXmodem(f.Line(), path.c_str()));
    const auto& got = f.Peer().Received();
    std::size_t ack = 0;
    while (ack < got.size() && got[ack].value != ACK) ++ack;
    ASSERT_LT(ack, got.size());
    ASSERT_GT(ack, 0u);
    const auto& start = got[ack - 1];  // the start character the block answers
    ASSERT_EQ(start.value, check == kCrc ? 'C' : NAK);
    // The start character reaches the sender, the block comes back at the
    // line's rate, and the ACK takes one byte time to the sender.
    const double byteMs = 10 * 1000.0 / 9600;
    const double blockMs = (3 + BLOCK_SIZE + (check == kCrc ? 2 : 1)) * byteMs;
    const double tookMs = Seconds(got[ack].at - start.at) * 1000;
    EXPECT_GE(tookMs, blockMs + byteMs - 0.01);
    EXPECT_LE(tookMs, blockMs + byteMs + 3.0 + 0.01);
    EXPECT_EQ(ReadFileBytes(path), Padded(kOneBlock));
  }
}

// After a block's lead the receiver tells the line how many bytes the block
// still has, so that they can be taken in together: never more than the
// block brings before the reply (the line would sleep past the block's end),
// and the whole of it in plain XMODEM (WXmodem's escapes only add bytes).
TEST(ReceiveTiming, TheLineIsToldOfTheRestOfEachBlockAndNoMore) {
  struct Mode {
    const char* name;
    std::uint8_t answers;
    BlockCheck check;
    bool wx;
  };
  for (const Mode& mode :
       {Mode{"checksum", NAK, kSum, false}, Mode{"CRC", 'C', kCrc, false}, Mode{"WXmodem", 'W', kCrc, true}}) {
    for (const Delivery delivery : {Delivery::kWhole, Delivery::kByteByByte}) {
      SCOPED_TRACE(std::string(mode.name) + " " + DeliveryName(delivery));
      EngineFixture f(delivery);
      std::vector<Step> steps;
      for (std::uint16_t k = 1; k <= 4; ++k) steps.push_back(Good(k, kTreacherous, mode.check, mode.wx));
      steps.push_back(Raw(kEotByte));
      steps.push_back(Raw(kEotByte));
      ScriptedSender sender(f, mode.answers, steps);
      const std::string path = f.PathOf("TOLD.BIN");
      ASSERT_TRUE(ReceiveXmodem(f.Line(), path.c_str()));
      EXPECT_EQ(ReadFileBytes(path), kTreacherous);
      const auto& told = f.Line().Expectations();
      ASSERT_EQ(told.size(), 4u) << "one for each block";
      const std::size_t rest = 2 + BLOCK_SIZE + (mode.check == kCrc ? 2 : 1);
      for (const auto& e : told) {
        EXPECT_EQ(e.count, rest);
        if (mode.wx) {
          EXPECT_GE(e.readBeforeReply, rest);
        } else {
          EXPECT_EQ(e.readBeforeReply, rest);
        }
      }
    }
  }
}

// Above some 13,000 baud the receiver does not wait behind the check, but a
// byte the driver already holds there is seen.
TEST(ReceiveTiming, OnAFastLineAByteAlreadyBehindTheCheckIsSeen) {
  EngineFixture f(Delivery::kWhole);
  f.Line().SetBaud(115200);
  ScriptedSender sender(f, NAK,
                        {Raw(WithInsertedByte(Good(1, kOneBlock, kSum, false).bytes)), Good(1, kOneBlock, kSum, false),
                         Raw(kEotByte), Raw(kEotByte)});
  const std::string path = f.PathOf("FAST.BIN");
  EXPECT_TRUE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(sender.Transcript(), "NAK{CRC/Checksum Error|1} ACK NAK{First EOT Received|0} ACK");
  EXPECT_EQ(ReadFileBytes(path), Padded(kOneBlock));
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

// The carrier is looked at during the 15 s wait for the next block, not only
// after it: the loss ends the receive at once, with nothing more sent.
TEST(ReceiveCarrier, LossBetweenBlocksDeletesThePartialFile) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, 'C', {Good(1, kTenBlocks, kCrc, false)});
  // Block 1 comes 12 s in, after the three 'W'; the carrier goes 8 s later.
  f.Peer().At(f.Peer().Now() + 20s, [](ScriptedPeer& p) { p.SetCarrier(false); });
  const std::string path = f.PathOf("L.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_LT(Seconds(f.Peer().Now()), 21.0);
  EXPECT_EQ(sender.Transcript(), "ACK");
  EXPECT_EQ(f.Field(kFieldLastMessage), "Lost Carrier...");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- The file ------------------------------------------------------------------

// The one text a write failure puts into the terminal: the file and the cause.
void ExpectWriteErrorShown(const EngineFixture& f, const std::string& path, const std::string& cause) {
  EXPECT_EQ(f.TerminalText(), "\rWrite error " + path + " (" + cause + ")\r");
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
  // The sender already has its ACK for the block that could not be written;
  // the cancel sequence tells it that the receive has ended.
  EXPECT_EQ(f.Peer().ReceivedText(), std::string("WWWC\x06\x06", 6) + CancelSequenceBytes());
  ExpectWriteErrorShown(f, path, "No space left on device");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(FilesIn(f.DirPath()), std::vector<std::string>{});
}

TEST(ReceiveFile, FileThatCannotBeCreatedIsNamedAtTheFirstBlock) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, 'C', {Good(1, kOneBlock, kCrc, false)});
  const std::string path = f.PathOf("NO-SUCH-DIR/X.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  EXPECT_EQ(sender.StartCharacters(), "WWWC");
  EXPECT_EQ(sender.Transcript(), "ACK " + kCancelled);
  ExpectWriteErrorShown(f, path, "No such file or directory");
}

TEST(ReceiveFile, FileThatCannotBeCreatedIsNotReportedAsReceivedWhenEmpty) {
  EngineFixture f(Delivery::kWhole);
  ScriptedSender sender(f, NAK, std::vector<Step>(4, Raw(kEotByte)));
  const std::string path = f.PathOf("NO-SUCH-DIR/X.BIN");
  EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
  ExpectWriteErrorShown(f, path, "No such file or directory");
}

// A write that fails says why, whatever the cause: a full disk is only one.
TEST(ReceiveFile, AWriteErrorNamesItsCause) {
  for (const auto& [error, cause] : std::vector<std::pair<int, std::string>>{
           {EACCES, "Permission denied"}, {EIO, "Input/output error"}, {EFBIG, "File too large"}}) {
    SCOPED_TRACE(cause);
    EngineFixture f(Delivery::kWhole);
    ScriptedSender sender(f, 'C', {Good(1, kOneBlock, kCrc, false), Raw(kEotByte), Raw(kEotByte)});
    const std::string path = f.PathOf("DENIED.BIN");
    platform::testing::FailNextWrites(1, error);
    EXPECT_FALSE(ReceiveXmodem(f.Line(), path.c_str()));
    platform::testing::FailNextWrites(0);
    ExpectWriteErrorShown(f, path, cause);
    EXPECT_EQ(FilesIn(f.DirPath()), std::vector<std::string>{});
  }
}

// ---- Receiving into a file that exists (the user said Yes to replacing it) ----

struct ReplaceCase {
  const char* name;
  std::string afterTwoBlocks;  // what the sender sends once block 2 is acknowledged
  bool diskFillsAtBlockTwo;
  bool kept;
};

const std::string kOldContents = "the user's own file, which must survive a failed receive";

// The old file is neither emptied at the start nor deleted by a failure: the
// blocks go elsewhere until the sender's EOT, and only then take its place,
// with its permissions.
TEST(ReceiveIntoAnExistingFile, TheOldFileStaysAsItWasUntilTheReceiveHasEndedWell) {
  const ReplaceCase cases[] = {
      {"the sender cancels after two blocks", kCanCan, false, false},
      {"the sender falls silent after two blocks", "", false, false},
      {"the disk fills at the second block", "", true, false},
      {"the sender ends with EOT", kEotByte, false, true},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f(Delivery::kWhole);
    const std::string path = f.PathOf("GOT.BIN");
    WriteFileBytes(path, kOldContents);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // What the user's file holds while the receive runs, looked at when
    // block 1 has been acknowledged.
    std::string duringTheReceive = "(not looked at)";
    int acks = 0;
    f.Peer().OnByte([&](ScriptedPeer& p, std::uint8_t b) {
      const auto send = [&p](const Step& step) { p.Send(std::span<const std::uint8_t>(step.bytes)); };
      if (b == 'C' && acks == 0) {
        send(Good(1, kTenBlocks, kCrc, false));
      } else if (b == ACK && ++acks == 1) {
        duringTheReceive = ReadFileBytes(path);
        // The receiver writes block 1 right after this ACK; block 2 meets the full disk.
        if (c.diskFillsAtBlockTwo) p.At(p.Now() + 1ms, [](ScriptedPeer&) { platform::testing::FailNextWrites(1); });
        p.SendAt(p.Now() + 2ms,
                 std::string(reinterpret_cast<const char*>(Good(2, kTenBlocks, kCrc, false).bytes.data()),
                             Good(2, kTenBlocks, kCrc, false).bytes.size()));
      } else if (b == ACK && acks == 2) {
        p.Send(c.afterTwoBlocks);
      } else if (b == NAK && acks == 2 && c.afterTwoBlocks == kEotByte) {
        p.Send(kEotByte);  // the first EOT is refused; the second ends the file
      }
    });

    EXPECT_EQ(ReceiveXmodem(f.Line(), path.c_str()), c.kept);
    platform::testing::FailNextWrites(0);

    EXPECT_EQ(acks, c.kept ? 3 : 2);
    EXPECT_EQ(duringTheReceive, kOldContents) << "the old file was changed before the receive ended";
    EXPECT_EQ(ReadFileBytes(path), c.kept ? kTenBlocks.substr(0, 256) : kOldContents);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(f.DirPath()), std::vector<std::string>{"GOT.BIN"}) << "a temporary file was left";
  }
}

}  // namespace
}  // namespace kestrel::testing
