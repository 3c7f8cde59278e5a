#include "xfer/xmodem_receive.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/windows.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/file_dialogs.h"
#include "xfer/line_watch.h"
#include "xfer/program_line.h"
#include "xfer/transfer_frame.h"

namespace kestrel {

using namespace platform;

namespace {

constexpr std::uint16_t kByteWaitMs = 15000;  // each byte of a block, and between blocks
constexpr std::int16_t kMostErrors = 10;
constexpr std::int16_t kSkipAfterNak = 4;     // the rest of a WXmodem sender's window
constexpr std::uint16_t kCrcBlockLength = BLOCK_SIZE + 2;
constexpr std::uint16_t kChecksumBlockLength = BLOCK_SIZE + 1;
constexpr std::int16_t kNothing = -1;         // a read that timed out, or no byte looked at
constexpr std::int16_t kBareSyn = -2;         // WXmodem: a SYN inside a block breaks it off

// One phase of the start: the character offered, how long an answer is
// awaited, and how often.
struct StartPhase {
  std::uint8_t offer;
  std::uint16_t waitMs;
  int tries;
};
constexpr StartPhase kWxmodemPhase{WXMODEM_START, 4000, 3};
constexpr StartPhase kCrcPhase{CRC_START, 12000, 3};
constexpr StartPhase kChecksumPhase{NAK, 10000, 4};

// One receive; every field starts afresh with the object.
class XmodemReceiver {
 public:
  explicit XmodemReceiver(TransferLine& line) : line_(line), watch_(line) {}
  bool Receive(const char* path);

 private:
  // After the set-up and the start, the block loop takes either a block or a
  // byte between blocks at each pass, until the receive finishes or fails.
  enum class Step { NextPass, Finish, Fail };

  bool Negotiate();
  bool OfferStart(const StartPhase& phase, std::uint8_t endA, std::uint8_t endB, bool* ended);
  Step ByteStep();
  Step BlockStep();
  bool Finish();
  bool Fail();

  // One byte of a block: 0 to 255, -1 when none came within ms, and in WXmodem
  // kBareSyn for a bare SYN. In WXmodem a DLE makes it read one more byte, with
  // the full time limit again, and give that byte XOR 0x40.
  std::int16_t ReadByteDecoded(std::uint16_t ms);
  void SendNak();
  void CountError();
  void BlockError(const char* text);
  bool WriteBlock();
  void ShowWriteError();
  void SendBare(std::uint8_t b) { line_.PutByte(b); }
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }
  void ShowFileName();

  TransferLine& line_;
  LineWatch watch_;            // every wait goes through it: the user's cancel ends it
  const char* path_ = nullptr;
  bool wxmodem_ = true;       // blocks start with SYN SOH, bytes are decoded, replies carry a sequence byte
  bool crc_ = true;           // CRC-16 block check; else the 8-bit sum
  std::uint16_t blockLength_ = kCrcBlockLength;  // bytes after the block number pair
  std::uint8_t lastGood_ = 0;  // number of the last accepted block as it came on the wire
  std::uint32_t accepted_ = 0;  // count of accepted blocks
  std::int16_t errors_ = 0;    // consecutive errors; the receive fails at 10
  std::int16_t skip_ = 0;      // WXmodem: wrongly numbered blocks still to drop without a NAK
  bool eotDone_ = false;       // the second EOT has been answered with ACK
  std::int16_t current_ = kNothing;   // the byte the loop is looking at
  std::int16_t previous_ = kNothing;  // the byte looked at before current
  HFILE file_ = HFILE_ERROR;   // the file being written, or HFILE_ERROR when it could not be created
  std::uint8_t buffer_[BLOCK_SIZE] = {};  // the data of the block being read
  std::uint16_t check_ = 0;    // the CRC register or the 8-bit running sum
};

bool XmodemReceiver::Receive(const char* path) {
  path_ = path;
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, "WXmodem");
  // Not tested here: a file that cannot be created still lets the start go
  // through, and the first accepted block then fails to be written.
  file_ = _lcreat(path, 0);
  ShowFileName();
  SetLastMessage("Trying WXmodem");
  line_.FlushInput();

  if (!Negotiate()) return Fail();

  line_.ShowStatus(kFieldProtocol, wxmodem_ ? "WXmodem" : "Xmodem");
  line_.ShowStatus(kFieldBlockcheck, crc_ ? "CRC" : "Checksum");
  // Both hold the byte that ended the negotiation: a CAN that answered the
  // start NAK is a cancel at once.
  previous_ = current_;
  SetLastMessage("Receiving...");

  for (;;) {
    if (eotDone_) return Finish();
    if (errors_ >= kMostErrors || watch_.Check() != LineWatch::Stop::kNone) return Fail();
    const bool blockStarts = current_ == SOH && (!wxmodem_ || previous_ == SYN);
    const Step step = blockStarts ? BlockStep() : ByteStep();
    if (step == Step::Fail) return Fail();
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

// Offers a phase's start character until an answer ends it or its tries are
// used up. The byte that ended it (or the last try's result) is in current_;
// false when the carrier went between tries or the watch stopped a wait.
bool XmodemReceiver::OfferStart(const StartPhase& phase, std::uint8_t endA, std::uint8_t endB,
                                bool* ended) {
  *ended = false;
  for (int tries = 0;;) {
    SendBare(phase.offer);
    current_ = watch_.ReadByte(phase.waitMs);
    if (watch_.Stopped() != LineWatch::Stop::kNone) return false;
    ++tries;
    if (current_ == endA || current_ == endB) {
      *ended = true;
      return true;
    }
    if (tries >= phase.tries) return true;
    // Noise only shortens the wait: the offer goes again at once.
    if (!line_.CarrierPresent()) return false;
  }
}

// The start: WXmodem, then CRC, then checksum. False when the receive fails
// here (a CAN answered 'W' or 'C', or the carrier went).
bool XmodemReceiver::Negotiate() {
  bool ended = false;
  if (!OfferStart(kWxmodemPhase, SYN, CAN, &ended)) return false;
  if (ended) return current_ != CAN;

  wxmodem_ = false;
  SetLastMessage("Trying Xmodem CRC");
  if (!OfferStart(kCrcPhase, SOH, CAN, &ended)) return false;
  if (ended) return current_ != CAN;

  // A CAN here goes on into the block loop, which fails on it as a cancel;
  // after the last unanswered try the block loop takes over the waiting.
  crc_ = false;
  blockLength_ = kChecksumBlockLength;
  SetLastMessage("Trying Xmodem Checksum");
  return OfferStart(kChecksumPhase, SOH, CAN, &ended);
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

// A NAK in WXmodem names the block wanted next and lets the rest of the
// sender's window, which follows it with wrong numbers, pass without a reply.
void XmodemReceiver::SendNak() {
  SendBare(NAK);
  if (wxmodem_) {
    SendBare(static_cast<std::uint8_t>((lastGood_ + 1) & 3));
    skip_ = kSkipAfterNak;
  }
}

void XmodemReceiver::CountError() {
  errors_ += 1;
  line_.ShowNumber(kFieldErrorCount, static_cast<std::uint32_t>(errors_));
}

void XmodemReceiver::BlockError(const char* text) {
  SetLastMessage(text);
  CountError();
  // The rest of a bad block must not be read as the start of the next.
  line_.FlushInput();
  SendNak();
}

// Between blocks: EOT pairs, CAN pairs and time-outs.
XmodemReceiver::Step XmodemReceiver::ByteStep() {
  if (previous_ == EOT && current_ == EOT) {
    eotDone_ = true;
    SendBare(ACK);
  } else if (previous_ == CAN && current_ == CAN) {
    return Step::Fail;
  }
  if (eotDone_) return Step::NextPass;
  // The first EOT is refused, so that a stray EOT is not taken for the end.
  if (current_ == EOT) {
    SendBare(NAK);
    SetLastMessage("First EOT Received");
  }
  previous_ = current_;
  current_ = watch_.ReadByte(kByteWaitMs);
  if (watch_.Stopped() != LineWatch::Stop::kNone) return Step::Fail;
  if (current_ < 0) {
    if (previous_ == CAN || previous_ == EOT) {
      // A sender that said EOT or CAN once and then fell silent meant it.
      current_ = previous_;
    } else {
      SetLastMessage("Timeout");
      CountError();
      SendBare(XON);  // frees a sender held by an XOFF it should not have seen
      SendNak();
    }
  }
  if (!line_.CarrierPresent()) return Step::Fail;
  return Step::NextPass;
}

bool XmodemReceiver::WriteBlock() {
  if (file_ == HFILE_ERROR) return false;
  return _lwrite(file_, buffer_, sizeof buffer_) == sizeof buffer_;
}

void XmodemReceiver::ShowWriteError() {
  char text[320];
  std::snprintf(text, sizeof text, "\rWrite error %s (disk full?)\r", path_);
  line_.ShowInTerminal(text);
}

// current_ has just been found to be the SOH of a block.
XmodemReceiver::Step XmodemReceiver::BlockStep() {
  current_ = kNothing;
  previous_ = kNothing;
  const std::int16_t n = ReadByteDecoded(kByteWaitMs);
  const std::int16_t m = ReadByteDecoded(kByteWaitMs);
  if (watch_.Stopped() != LineWatch::Stop::kNone) return Step::Fail;
  if (n < 0 || m < 0 || m != (n ^ 0xFF)) {
    BlockError("Sequence Compliment error");
    return Step::NextPass;
  }
  // A plain XMODEM sender whose ACK was lost sends the block just accepted
  // again, and a NAK would only bring it once more: one lost ACK would end the
  // transfer at the error limit. The repeat is read, acknowledged if sound,
  // and not written twice. (WXmodem's NAK names the block wanted next instead.)
  const bool repeat = !wxmodem_ && accepted_ > 0 && n == lastGood_;
  if (n != ((lastGood_ + 1) & 0xFF) && !repeat) {
    if (skip_ > 0) {
      // The rest of this block is taken up by the byte steps that follow.
      skip_ -= 1;
      return Step::NextPass;
    }
    BlockError("Out of Sequence");
    return Step::NextPass;
  }

  check_ = 0;
  std::uint16_t count = 0;
  std::int16_t last = kNothing;
  while (count < blockLength_) {
    const std::int16_t c = ReadByteDecoded(kByteWaitMs);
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
  if (watch_.Stopped() != LineWatch::Stop::kNone) return Step::Fail;
  if (count < blockLength_) {
    BlockError("Short Block Error");
    return Step::NextPass;
  }
  const bool good = crc_ ? check_ == 0 : last == static_cast<std::int16_t>(check_);
  if (!good) {
    BlockError("CRC/Checksum Error");
    return Step::NextPass;
  }

  if (repeat) {
    SendBare(ACK);
    return Step::NextPass;
  }

  lastGood_ = static_cast<std::uint8_t>(n);
  accepted_ += 1;
  SendBare(ACK);
  if (wxmodem_) SendBare(static_cast<std::uint8_t>(n & 3));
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

// Reports why, in this order, a later reason replacing an earlier one; closes
// and deletes the file. Only a file this receive created is deleted: when
// creating failed, whatever has that name is not ours. A receive the user
// stopped tells the sender with the cancel sequence, so that it stops too.
bool XmodemReceiver::Fail() {
  if (!line_.CarrierPresent()) SetLastMessage("Lost Carrier...");
  if (errors_ >= kMostErrors) SetLastMessage("Max Errors Exceeded");
  if (current_ == CAN) SetLastMessage("Cancel Received");
  if (watch_.CancelRequested()) {
    SetLastMessage("Cancelled");
    SendCancelSequence(line_);
  }
  if (file_ != HFILE_ERROR) {
    _lclose(file_);
    file_ = HFILE_ERROR;
    DosDelete(path_);
  }
  return false;
}

// After the second EOT every accepted block is in the file already. A file
// that could not be created holds nothing, not even an empty transfer, so
// that is a failure the user must see, not a success.
bool XmodemReceiver::Finish() {
  if (file_ == HFILE_ERROR) {
    ShowWriteError();
    return false;
  }
  _lclose(file_);
  file_ = HFILE_ERROR;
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
  }
  BeginTransfer(instance, mainWindow);
  ProgramLine line;
  ReceiveXmodem(line, name);
  EndTransfer();
}

}  // namespace kestrel
