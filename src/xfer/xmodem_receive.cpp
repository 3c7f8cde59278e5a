#include "xfer/xmodem_receive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/windows.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/file_dialogs.h"
#include "xfer/line_watch.h"
#include "xfer/program_line.h"
#include "xfer/received_file.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"

namespace kestrel {

using namespace platform;

namespace {

constexpr std::uint16_t kByteWaitMs = 15000;  // for the next block, between blocks
// Inside a block the sender sends without a pause, so a gap this long means
// that the rest of the block is not coming (bytes were lost on the line);
// waiting the whole byte wait for every lost byte would make a noisy line
// many times slower than a clean one.
constexpr std::uint16_t kBlockGapMs = 1000;
constexpr std::int16_t kMostErrors = 10;
constexpr std::int16_t kSkipAfterNak = 4;  // the rest of a WXmodem sender's window
constexpr std::uint16_t kCrcBlockLength = BLOCK_SIZE + 2;
constexpr std::uint16_t kChecksumBlockLength = BLOCK_SIZE + 1;
// The first byte of a 1024-byte block, which this receiver does not take: it
// is refused as a whole, like any bad block.
constexpr std::uint8_t STX = 0x02;
// Bytes between blocks that start nothing: this many in a row count as an
// error while they keep coming, so that a sender that sends nothing else
// reaches the error limit...
constexpr int kNoiseBurst = 2 * CRC_BLOCK_LENGTH;
// ...and a burst at least this long, once the line is quiet, was a block
// whose start was lost: it gets the NAK the sender now waits for. A shorter
// one is a few bytes the line made up, and a reply to it could cross the
// sender's next block on the line and put every later reply one block out.
constexpr int kLostBlockNoise = BLOCK_SIZE / 2;
// A run of CAN that ends a burst of other bytes is the sender's cancel only
// when it is this long: two CAN can end a block's data and check by chance.
constexpr int kCansEndingABurst = 3;
// How long a plain XMODEM block's check must be followed by silence: two byte
// times at the line's rate, in whole milliseconds. The sender waits for our
// reply after the check, and the reply needs at least a byte time each way, so
// a byte sooner than that is no answer to anything we sent: the block had a
// byte inserted on the line, and what we took for its check was its last data
// byte (which passes an 8-bit sum once in 256 blocks, a CRC once in 65536).
// The real check byte is then right behind it, one byte time later at most,
// unless the device held it back; two byte times allow for the one byte and
// the rounding of the clock. A wait costs at least a tick of the clock,
// though (10 ms), whatever its length: it is made only where a tick is at
// most a tenth of a block's time on the line (up to some 13,000 baud). On a
// faster line one look at what the driver holds must do: there bytes come in
// bursts, and the byte behind the check is nearly always in the same one.
constexpr std::uint32_t kTrailingByteTimes = 2;
constexpr std::uint32_t kClockTickMs = 10;
constexpr std::int16_t kNothing = -1;  // a read that timed out, or no byte looked at
constexpr std::int16_t kBareSyn = -2;  // WXmodem: a SYN inside a block breaks it off

// One phase of the start: the character offered, how long an answer is
// awaited, and how often; and what the status window shows meanwhile.
struct StartPhase {
  std::uint8_t offer;
  std::uint16_t waitMs;
  int tries;
  const char* protocol;
  const char* blockcheck;
};
constexpr StartPhase kWxmodemPhase{WXMODEM_START, 4000, 3, "WXmodem?", "CRC?"};
constexpr StartPhase kCrcPhase{CRC_START, 12000, 3, "Xmodem?", "CRC?"};
constexpr StartPhase kChecksumPhase{NAK, 10000, 4, "Xmodem?", "Checksum?"};

// One receive; every field starts afresh with the object.
//
// Between blocks only three things mean something, and each only where a
// block may begin: SOH (SYN SOH in WXmodem), EOT and a run of CAN. Every other
// byte is noise, never the start of anything. A reply (a NAK above all) goes
// out only once the line is quiet, because the sender waits for one reply
// to each thing it sent: a reply to the middle of a block would draw one
// more block than the receiver asked for, and a stop-and-wait sender would
// then read every later reply against the block after the one it answers.
class XmodemReceiver {
 public:
  explicit XmodemReceiver(TransferLine& line) : line_(line), watch_(line) {}
  bool Receive(const char* path);

 private:
  // After the set-up and the start, the block loop takes a block or what came
  // between blocks at each pass, until the receive finishes or fails.
  enum class Step { NextPass, Fail };

  bool Negotiate();
  bool OfferStart(const StartPhase& phase, std::uint8_t block, bool* ended);
  void ShowAgreedMode();
  Step BetweenBlocks();
  Step TakeBlockLead(std::int16_t c);
  Step TakeEot();
  Step TakeCan();
  Step TakeNoise(std::int16_t c);
  Step NoiseEnded();
  Step Silence();
  Step BlockStep(std::uint8_t lead);
  Step DropBlock();
  Step Reject(const char* text);
  bool Finish();
  bool Fail();

  // One byte of a block: 0 to 255, -1 when none came within ms, and in WXmodem
  // kBareSyn for a bare SYN. In WXmodem a DLE makes it read one more byte, with
  // the full time limit again, and give that byte XOR 0x40.
  std::int16_t ReadByteDecoded(std::uint16_t ms);
  void SendAck(std::uint8_t n);
  void SendNak();
  void Replied();
  void CountError();
  bool WriteBlock();
  void ShowWriteError();
  std::uint16_t TrailingQuietMs();
  void SendBare(std::uint8_t b) { line_.PutByte(b); }
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }
  void ShowFileName();

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it
  const char* path_ = nullptr;
  bool wxmodem_ = true;      // blocks start with SYN SOH, bytes are decoded, replies carry a sequence byte
  bool crc_ = true;          // CRC-16 block check; else the 8-bit sum
  bool modeAgreed_ = false;  // the sender answered a start character with a block
  std::uint16_t blockLength_ = kCrcBlockLength;  // bytes after the block number pair
  std::uint8_t lastGood_ = 0;                    // number of the last accepted block as it came on the wire
  std::uint32_t accepted_ = 0;                   // count of accepted blocks
  std::int16_t errors_ = 0;                      // consecutive errors; the receive fails at 10
  std::int16_t skip_ = 0;                        // WXmodem: wrongly numbered blocks still to drop without a NAK
  bool eotDone_ = false;                         // the second EOT has been answered with ACK
  bool eotRefused_ = false;                      // a first EOT was answered with NAK and nothing came since
  bool blockRefused_ = false;                    // a block was answered with NAK and none accepted since
  bool atBoundary_ = true;                       // a block may begin here: after our reply, or once the line was quiet
  int noise_ = 0;                                // bytes of noise since the last boundary
  bool senderCancelled_ = false;
  std::int16_t current_ = kNothing;       // a byte read but not yet looked at, or kNothing
  ReceivedFile file_;                     // where the blocks go until the sender's EOT gives them the name
  std::uint8_t buffer_[BLOCK_SIZE] = {};  // the data of the block being read
  std::uint16_t check_ = 0;               // the CRC register or the 8-bit running sum
};

bool XmodemReceiver::Receive(const char* path) {
  path_ = path;
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, kWxmodemPhase.protocol);
  line_.ShowStatus(kFieldBlockcheck, kWxmodemPhase.blockcheck);
  // The blocks go into a file of their own beside `path`, which is touched
  // only once the receive has ended well: a sender that gives up leaves the
  // user's file as it was. Not tested here: a file that cannot be created
  // still lets the start go through, and the first accepted block then fails
  // to be written, naming the cause.
  char directory[MAX_DIR];
  DosSplitPath(path, nullptr, directory, nullptr, nullptr);
  file_.Create(directory);
  ShowFileName();
  SetLastMessage("Trying WXmodem");
  line_.FlushInput();

  if (!Negotiate()) return Fail();
  // A CAN that answered the start NAK is a cancel at once.
  if (current_ == CAN) {
    senderCancelled_ = true;
    return Fail();
  }
  if (current_ == SOH || current_ == SYN) ShowAgreedMode();
  // A sender of an empty file answers each start NAK with EOT: the NAKs
  // refused the EOTs before this one, which is then the second.
  eotRefused_ = current_ == EOT;
  SetLastMessage("Receiving...");
  watch_.StartProgressBound();

  for (;;) {
    if (eotDone_) return Finish();
    if (errors_ >= kMostErrors || watch_.Check() != LineWatch::Stop::kNone) return Fail();
    if (BetweenBlocks() == Step::Fail) return Fail();
  }
}

void XmodemReceiver::ShowFileName() {
  char name[MAX_FNAME];
  char ext[MAX_EXT];
  DosSplitPath(path_, nullptr, nullptr, name, ext);
  char shown[MAX_FNAME + MAX_EXT];
  std::snprintf(shown, sizeof shown, "%s%s", name, ext);
  line_.ShowStatus(kFieldFilename, shown);
}

// The mode shows as agreed once the sender has answered with a block; until
// then the fields say what is being tried.
void XmodemReceiver::ShowAgreedMode() {
  modeAgreed_ = true;
  line_.ShowStatus(kFieldProtocol, wxmodem_ ? "WXmodem" : "Xmodem");
  line_.ShowStatus(kFieldBlockcheck, crc_ ? "CRC" : "Checksum");
}

// Offers a phase's start character until an answer ends it or its tries are
// used up: the lead of a block (SYN, SOH), a CAN, or in plain XMODEM the STX
// of a 1K block, which is then refused like any bad block. The byte that
// ended it (or the last try's result) is in current_; false when the carrier
// went between tries or the watch stopped a wait.
bool XmodemReceiver::OfferStart(const StartPhase& phase, std::uint8_t block, bool* ended) {
  *ended = false;
  line_.ShowStatus(kFieldProtocol, phase.protocol);
  line_.ShowStatus(kFieldBlockcheck, phase.blockcheck);
  for (int tries = 0;;) {
    SendBare(phase.offer);
    current_ = watch_.ReadByte(phase.waitMs);
    if (watch_.Stopping()) return false;
    ++tries;
    if (current_ == block || current_ == CAN || (block == SOH && current_ == STX)) {
      *ended = true;
      return true;
    }
    // Noise only shortens the wait: the offer goes again once the line is
    // quiet, not at each byte, so that a block whose start was lost draws
    // one offer, not one for each of its bytes. Only a byte that stood
    // alone is kept as the try's answer.
    if (current_ >= 0) {
      const int dropped = watch_.DiscardUntilQuiet(phase.waitMs);
      if (watch_.Stopping()) return false;
      if (dropped != 0) current_ = kNothing;
    }
    if (tries >= phase.tries) return true;
    if (!line_.CarrierPresent()) return false;
  }
}

// The start: WXmodem, then CRC, then checksum. False when the receive fails
// here (a CAN answered 'W' or 'C', or the carrier went).
bool XmodemReceiver::Negotiate() {
  bool ended = false;
  if (!OfferStart(kWxmodemPhase, SYN, &ended)) return false;
  if (ended) {
    senderCancelled_ = current_ == CAN;
    return !senderCancelled_;
  }

  wxmodem_ = false;
  SetLastMessage("Trying Xmodem CRC");
  if (!OfferStart(kCrcPhase, SOH, &ended)) return false;
  if (ended) {
    senderCancelled_ = current_ == CAN;
    return !senderCancelled_;
  }

  // A CAN here goes on, and fails as a cancel; after the last unanswered try
  // the block loop takes over the waiting. Of a stray answer to the last try
  // only an EOT means something (an empty file's end).
  crc_ = false;
  blockLength_ = kChecksumBlockLength;
  SetLastMessage("Trying Xmodem Checksum");
  if (!OfferStart(kChecksumPhase, SOH, &ended)) return false;
  if (!ended && current_ != EOT) current_ = kNothing;
  return true;
}

std::int16_t XmodemReceiver::ReadByteDecoded(std::uint16_t ms) {
  const std::int16_t c = watch_.ReadByte(ms);
  if (!wxmodem_) return c;
  if (c == SYN) return kBareSyn;
  if (c == DLE) {
    const std::int16_t escaped = watch_.ReadByte(ms);
    return escaped < 0 ? escaped : static_cast<std::int16_t>(DecodeEscaped(static_cast<std::uint8_t>(escaped)));
  }
  return c;
}

// What came before our reply is over: a block may begin after it.
void XmodemReceiver::Replied() {
  atBoundary_ = true;
  noise_ = 0;
  watch_.ForgetTail();
}

void XmodemReceiver::SendAck(std::uint8_t n) {
  SendBare(ACK);
  if (wxmodem_) SendBare(static_cast<std::uint8_t>(n & 3));
  Replied();
}

// A NAK in WXmodem names the block wanted next and lets the rest of the
// sender's window, which follows it with wrong numbers, pass without a reply.
void XmodemReceiver::SendNak() {
  SendBare(NAK);
  if (wxmodem_) {
    SendBare(static_cast<std::uint8_t>((lastGood_ + 1) & 3));
    skip_ = kSkipAfterNak;
  }
  Replied();
}

// The error that reaches the limit is answered by the cancel sequence, not by
// a NAK that would ask for the block once more.
void XmodemReceiver::CountError() {
  errors_ += 1;
  line_.ShowNumber(kFieldErrorCount, static_cast<std::uint32_t>(errors_));
}

// One NAK for a bad block, once the line is quiet. The rest of the block (or
// of whatever was taken for one) is dropped meanwhile: read as bytes between
// blocks, its data could pass for an EOT or a cancel, or hold an SOH that
// starts a phantom block and draws a second NAK.
XmodemReceiver::Step XmodemReceiver::Reject(const char* text) {
  SetLastMessage(text);
  CountError();
  blockRefused_ = true;
  if (watch_.DiscardUntilQuiet() < 0) return Step::Fail;
  // A sender that gave up in the middle of a block ends with its cancel.
  if (watch_.EndsWithCans(kCansEndingABurst)) {
    senderCancelled_ = true;
    return Step::Fail;
  }
  eotRefused_ = false;
  if (errors_ < kMostErrors) SendNak();
  return Step::NextPass;
}

// Between blocks: a block's lead, an EOT, a CAN, noise, or silence.
XmodemReceiver::Step XmodemReceiver::BetweenBlocks() {
  std::int16_t c = current_;
  current_ = kNothing;
  if (c == kNothing) {
    // While noise comes, only the quiet after it is awaited.
    c = watch_.ReadByte(noise_ > 0 ? watch_.QuietMs() : kByteWaitMs);
    if (watch_.Stopping()) return Step::Fail;
    if (c < 0) return noise_ > 0 ? NoiseEnded() : Silence();
  }
  if (c == SOH && !wxmodem_) return BlockStep(SOH);
  if (c == SYN && wxmodem_) return TakeBlockLead(c);
  // Where a block may begin a 1K block is known by its STX; elsewhere 0x02
  // is noise like any other byte.
  if (c == STX && !wxmodem_ && atBoundary_) return BlockStep(STX);
  if (c == EOT && atBoundary_) return TakeEot();
  if (c == CAN && atBoundary_) return TakeCan();
  return TakeNoise(c);
}

// WXmodem: a SYN is a block's lead only when SOH follows it at once.
XmodemReceiver::Step XmodemReceiver::TakeBlockLead(std::int16_t c) {
  const std::int16_t next = watch_.ReadByte(kBlockGapMs);
  if (watch_.Stopping()) return Step::Fail;
  if (next == SOH) return BlockStep(SOH);
  current_ = next;
  return TakeNoise(c);
}

// An EOT where a block may begin is the sender's end only when nothing
// follows it, for the sender then waits for our answer. A byte right behind
// it makes it part of something else: the data of a block whose start was
// lost may hold 0x04, even 0x04 0x04.
XmodemReceiver::Step XmodemReceiver::TakeEot() {
  const std::int16_t next = watch_.ReadByte(watch_.QuietMs());
  if (watch_.Stopping()) return Step::Fail;
  if (next >= 0) {
    current_ = next;
    return TakeNoise(EOT);
  }
  // A sender in step with us answers the NAK of a block with the block
  // again, never with its end. An EOT in its place comes from a sender that
  // took an earlier reply for the ACK of its last block: one of our NAKs
  // once crossed its block on the line (a time-out NAK while the block was
  // held up), the block went twice, and the ACK of the second copy, read as
  // the answer to the next block, has put every reply since one block out.
  // It now believes the file has gone whole, and the block we refused would
  // be missing from the end of a file kept as complete. So the end is
  // refused until a block is accepted, and a sender that only goes on with
  // EOT brings the receive to its error limit: a failure both ends report.
  if (blockRefused_) {
    SetLastMessage("EOT After NAK");
    CountError();
    eotRefused_ = false;
    if (errors_ < kMostErrors) SendNak();
    return Step::NextPass;
  }
  if (eotRefused_) {
    eotDone_ = true;
    SendBare(ACK);
    return Step::NextPass;
  }
  // The first EOT is refused, so that a stray EOT is not taken for the end.
  SendBare(NAK);
  Replied();
  eotRefused_ = true;
  SetLastMessage("First EOT Received");
  return Step::NextPass;
}

// Two or more CAN where a block may begin, then silence (backspaces that wipe
// them from a screen aside), are the sender's cancel. A run that goes on into
// other bytes is data, noise here; a single CAN is judged by the silence
// after it (Silence).
XmodemReceiver::Step XmodemReceiver::TakeCan() {
  for (;;) {
    const std::int16_t next = watch_.ReadByte(watch_.QuietMs());
    if (watch_.Stopping()) return Step::Fail;
    if (next < 0) {
      if (watch_.EndsWithCans(2)) {
        senderCancelled_ = true;
        return Step::Fail;
      }
      eotRefused_ = false;
      return Step::NextPass;
    }
    if (!watch_.EndsWithCans(1)) {
      current_ = next;
      return TakeNoise(CAN);
    }
  }
}

XmodemReceiver::Step XmodemReceiver::TakeNoise(std::int16_t) {
  atBoundary_ = false;
  eotRefused_ = false;
  noise_ += 1;
  if (noise_ % kNoiseBurst == 0) {
    // The line is not quiet, so no reply; but a sender that sends nothing
    // else must still reach the error limit.
    SetLastMessage("Line Noise");
    CountError();
  }
  return Step::NextPass;
}

// The line went quiet after noise. A long burst was a block whose start was
// lost, and the sender waits for our answer to it; a short one was made up by
// the line, and counts only as an error.
XmodemReceiver::Step XmodemReceiver::NoiseEnded() {
  if (watch_.EndsWithCans(kCansEndingABurst)) {
    senderCancelled_ = true;
    return Step::Fail;
  }
  SetLastMessage("Line Noise");
  CountError();
  if (noise_ >= kLostBlockNoise) blockRefused_ = true;
  if (noise_ >= kLostBlockNoise && errors_ < kMostErrors) SendNak();
  atBoundary_ = true;
  noise_ = 0;
  return Step::NextPass;
}

// Nothing at all for the whole byte wait.
XmodemReceiver::Step XmodemReceiver::Silence() {
  // A sender that said EOT or CAN once and then fell silent meant it.
  if (eotRefused_) {
    eotDone_ = true;
    SendBare(ACK);
    return Step::NextPass;
  }
  if (watch_.EndsWithCans(1)) {
    senderCancelled_ = true;
    return Step::Fail;
  }
  SetLastMessage("Timeout");
  CountError();
  if (errors_ < kMostErrors) {
    SendBare(XON);  // frees a sender held by an XOFF it should not have seen
    SendNak();
  }
  return Step::NextPass;
}

std::uint16_t XmodemReceiver::TrailingQuietMs() {
  const std::uint32_t baud = line_.Baud();
  if (baud == 0) return 0;
  const std::uint32_t blockMs = (3u + blockLength_) * 10 * 1000 / baud;
  if (kClockTickMs * 10 > blockMs) return 0;  // one look, no wait
  const std::uint32_t ms = (kTrailingByteTimes * 10 * 1000 + baud - 1) / baud;
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(ms, 1, LineWatch::kShortestQuietMs));
}

bool XmodemReceiver::WriteBlock() { return file_.Write(buffer_, sizeof buffer_); }

void XmodemReceiver::ShowWriteError() {
  char text[400];
  std::snprintf(text, sizeof text, "\rWrite error %s (%s)\r", path_, FileErrorText(file_.Error()).c_str());
  line_.ShowInTerminal(text);
}

// WXmodem, after a NAK: a block of the sender's window that was on its way is
// dropped without a reply. It is read to its end, so that none of its bytes
// is taken for something between blocks.
XmodemReceiver::Step XmodemReceiver::DropBlock() {
  for (std::uint16_t count = 0; count < blockLength_; ++count) {
    const std::int16_t c = ReadByteDecoded(kBlockGapMs);
    if (watch_.Stopping()) return Step::Fail;
    if (c == kBareSyn) {
      current_ = SYN;  // the next block's lead: this one was cut short
      break;
    }
    if (c < 0) break;
  }
  atBoundary_ = true;
  noise_ = 0;
  return Step::NextPass;
}

// lead (SOH, or STX in plain XMODEM) has just been read where a block may
// begin; in WXmodem its SYN came before it.
XmodemReceiver::Step XmodemReceiver::BlockStep(std::uint8_t lead) {
  noise_ = 0;
  eotRefused_ = false;
  // The block number, its complement and the block follow at once (WXmodem's
  // escapes only add to them).
  line_.ExpectBytes(static_cast<std::uint16_t>(2 + blockLength_));
  const std::int16_t n = ReadByteDecoded(kBlockGapMs);
  const std::int16_t m = ReadByteDecoded(kBlockGapMs);
  if (watch_.Stopping()) return Step::Fail;
  if (n < 0 || m < 0 || m != (n ^ 0xFF)) return Reject("Sequence Compliment error");
  if (lead == STX) return Reject("1K Block Refused");
  // A plain XMODEM sender whose ACK was lost sends the block just accepted
  // again, and a NAK would only bring it once more: one lost ACK would end the
  // transfer at the error limit. The repeat is read, acknowledged if sound,
  // and not written twice. (WXmodem's NAK names the block wanted next instead.)
  const bool repeat = !wxmodem_ && accepted_ > 0 && n == lastGood_;
  if (n != ((lastGood_ + 1) & 0xFF) && !repeat) {
    if (skip_ > 0) {
      skip_ -= 1;
      return DropBlock();
    }
    return Reject("Out of Sequence");
  }

  check_ = 0;
  std::uint16_t count = 0;
  std::int16_t last = kNothing;
  while (count < blockLength_) {
    const std::int16_t c = ReadByteDecoded(kBlockGapMs);
    if (c < 0) break;
    const auto b = static_cast<std::uint8_t>(c);
    if (count < BLOCK_SIZE) buffer_[count] = b;
    if (crc_) {
      check_ = UpdateCrc16(check_, b);  // over the CRC bytes too: a good block leaves 0
    } else if (count < BLOCK_SIZE) {
      check_ = static_cast<std::uint16_t>((check_ + b) & 0xFF);
    }
    last = c;
    ++count;
  }
  line_.Pump();
  if (watch_.Stopping()) return Step::Fail;
  if (count < blockLength_) return Reject("Short Block Error");
  const bool good = crc_ ? check_ == 0 : last == static_cast<std::int16_t>(check_);
  if (!good) return Reject("CRC/Checksum Error");
  if (!wxmodem_) {
    // Nothing may follow the check before our reply (see kTrailingByteTimes).
    const std::uint16_t quietMs = TrailingQuietMs();
    const std::int16_t behind = quietMs > 0 || line_.BytesWaiting() ? watch_.ReadByte(quietMs) : kNothing;
    if (watch_.Stopping()) return Step::Fail;
    if (behind >= 0) return Reject("CRC/Checksum Error");
  }

  blockRefused_ = false;
  if (repeat) {
    SendAck(static_cast<std::uint8_t>(n));
    return Step::NextPass;
  }

  if (!modeAgreed_) ShowAgreedMode();
  lastGood_ = static_cast<std::uint8_t>(n);
  accepted_ += 1;
  SendAck(static_cast<std::uint8_t>(n));
  watch_.Progressed();
  line_.ShowNumber(kFieldBlocksTransferred, accepted_);
  line_.ShowNumber(kFieldBytesTransferred, accepted_ * BLOCK_SIZE);
  if (errors_ != 0) {
    errors_ = 0;
    line_.ShowNumber(kFieldErrorCount, 0);
  }
  // The sender has its ACK already: a block that cannot be written ends the
  // receive rather than leave a hole in the file.
  if (!WriteBlock()) {
    ShowWriteError();
    return Step::Fail;
  }
  return Step::NextPass;
}

// Reports why, in this order, a later reason replacing an earlier one; deletes
// what was received. The file at path_ was never touched. A receive that
// gives up, or that the user stopped, tells the sender with the cancel
// sequence, so that it does not go on sending to nobody; a sender that
// cancelled, or a line that has gone, is told nothing.
bool XmodemReceiver::Fail() {
  const LineWatch::Stop stop = watch_.Stopped();
  const bool carrier = stop != LineWatch::Stop::kCarrierLost && line_.CarrierPresent();
  if (!carrier) SetLastMessage("Lost Carrier...");
  if (errors_ >= kMostErrors) SetLastMessage("Max Errors Exceeded");
  if (stop == LineWatch::Stop::kNoProgress) SetLastMessage("No Progress in 60 s");
  if (senderCancelled_) SetLastMessage("Cancel Received");
  if (stop == LineWatch::Stop::kCancelRequested) SetLastMessage("Cancelled");
  if (carrier && !senderCancelled_) SendCancelSequence(line_);
  file_.Discard();
  return false;
}

// After the second EOT every accepted block is in the file already; it now
// takes the user's name, in place of a file of that name in one step. A file
// that could not be created holds nothing, not even an empty transfer, so
// that is a failure the user must see, not a success. An empty file was
// received in no mode: no block check was used.
bool XmodemReceiver::Finish() {
  if (!file_.IsOpen()) {
    ShowWriteError();
    return false;
  }
  if (!modeAgreed_) {
    line_.ShowStatus(kFieldProtocol, "Xmodem");
    line_.ShowStatus(kFieldBlockcheck, "");
  }
  if (!file_.KeepAs(path_)) {
    char text[400];
    std::snprintf(text, sizeof text, "\rCan't rename %s to %s: %s\r", file_.TemporaryName().c_str(), path_,
                  FileErrorText(file_.Error()).c_str());
    line_.ShowInTerminal(text);
    return false;
  }
  return true;
}

}  // namespace

bool ReceiveXmodem(TransferLine& line, const char* path) {
  XmodemReceiver receiver(line);
  return receiver.Receive(path);
}

void DownloadXmodem(HINSTANCE instance, HWND mainWindow) {
  OFSTRUCT openInfo{};
  char name[kFileNameSize] = {};
  std::int16_t exists = 0;
  if (RunFileSaveDialog(instance, mainWindow, "", "", &exists, name, &openInfo) != 1) return;
  if (exists != 0) {
    char question[kFileNameSize + 32];
    std::snprintf(question, sizeof question, "Replace Existing\n %s?", name);
    if (MessageBox(mainWindow, question, "Merlin", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  } else {
    // The dialog made the name as an empty file to learn that it can be
    // made. The receive gives it its file only when the file has come whole,
    // so until then the name is left free, and a failed receive leaves none.
    DosDelete(name);
  }
  BeginTransfer(instance, mainWindow);
  ProgramLine line;
  TransferReport report(line, "XMODEM", TransferDirection::kDownload);
  const bool received = ReceiveXmodem(line, name);
  EndTransfer();
  report.FileEnded(received, name);
}

}  // namespace kestrel
