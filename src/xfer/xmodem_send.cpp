#include "xfer/xmodem_send.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/timing.h"
#include "platform/windows.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/file_dialogs.h"
#include "xfer/line_watch.h"
#include "xfer/program_line.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"

namespace kestrel {

using namespace platform;

namespace {

// Time limits of the send, in milliseconds.
// A receiver that is already waiting repeats its start character only every
// 10 to 60 s, and the user may pick Upload just after one has gone by; Escape
// stops the wait sooner.
constexpr std::uint16_t kStartWaitMs = 60000;     // for the receiver's start character
constexpr int kMostStartBytes = 10;               // bytes without a start character
constexpr std::uint16_t kWindowWaitMs = 24000;    // for the window to open before a block
constexpr std::uint16_t kXoffHoldMs = 10000;      // XOFF while a block is going out
constexpr std::uint16_t kXoffBeforeSynMs = 1500;  // XOFF before the SYN of a block
constexpr std::uint16_t kEotSilenceMs = 15000;    // no byte at all after an EOT
constexpr std::uint16_t kQuietLineMs = 1;         // CAN CAN repeats until this is silent...
constexpr std::uint16_t kMostCanningMs = 2000;    // ...but not for longer: the far end may never be
constexpr std::int16_t kMostLoopErrors = 10;      // the send loop stops above this
constexpr std::int16_t kMostEotErrors = 10;
constexpr int kMostEots = 10;              // EOTs in all, whatever answers them
constexpr std::int32_t kWxmodemSlack = 3;  // four blocks in flight
constexpr std::int16_t kNoReply = -1;

// While it lives, the line is told that replies can wait for its output.
class ReplyWaitScope {
 public:
  ReplyWaitScope(TransferLine& line, bool on) : line_(line), on_(on) {
    if (on_) line_.RepliesCanWaitForOutput(true);
  }
  ~ReplyWaitScope() {
    if (on_) line_.RepliesCanWaitForOutput(false);
  }
  ReplyWaitScope(const ReplyWaitScope&) = delete;
  ReplyWaitScope& operator=(const ReplyWaitScope&) = delete;

 private:
  TransferLine& line_;
  bool on_;
};

// One send. Every field starts afresh with the object; nothing of it matters
// between sends.
//
// Block counters are 32-bit so that files of any length the 32-bit file length
// allows go through; only their low 8 bits go on the wire and only their low 2
// bits come back in WXmodem replies.
class XmodemSender {
 public:
  explicit XmodemSender(TransferLine& line) : line_(line), watch_(line) {}
  bool Send(const char* path);

 private:
  // Opening, then the receiver's start character, the blocks, the EOT; every
  // way out goes through the end.
  enum class Step { DetectStart, SendLoop, EotPhase, End };

  Step Open(const char* path);
  Step DetectStart();
  Step RunSendLoop();
  Step RunEotPhase();
  void End();

  // Reads and acts on every reply byte the receiver has sent until ms have
  // passed and nothing more waits; with 0 it takes what waits and returns once
  // the receive queue is empty. While it waits it watches the carrier: a loss
  // sets cancelled and clears paused.
  void ReadReplies(std::uint16_t ms);
  void ActOnXmodemReply(std::uint8_t b);
  void ActOnWxmodemReply(std::uint8_t b);
  void ActOnSequenceByte(std::uint8_t s);
  std::int32_t BlockOfSequence(std::uint8_t s) const;
  void NoteCan();
  void CountError();
  void GiveUp(const char* text);

  bool BufferBlock(std::int32_t k);
  void SendBlock(std::int32_t k);
  // Sends one byte of a block. In WXmodem it first handles waiting replies,
  // waits out an XOFF (at most 10 s), and escapes the four reserved bytes.
  void SendBlockByte(std::uint8_t b);
  void SendBare(std::uint8_t b) { line_.PutByte(b); }

  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }
  void ShowFileName(const char* path);

  TransferLine& line_;
  LineWatch watch_;                       // every wait goes through it: the user's cancel ends it
  bool wxmodem_ = false;                  // the receiver asked with 'W'
  bool crc_ = false;                      // CRC-16 block check ('C' or 'W'); else the 8-bit sum
  std::int32_t blocksInFile_ = 0;         // ceiling(file length / 128)
  std::int32_t lastAcked_ = 0;            // highest block known to have reached the receiver
  std::int32_t lastSent_ = 0;             // highest block sent, or after a go-back the one before the next
  std::int32_t slack_ = 0;                // how far lastSent may run ahead of lastAcked before a new block
  std::int32_t bufferedBlock_ = 0;        // the block whose data is in buffer_; 0 for none
  std::int16_t lastReply_ = kNoReply;     // the reply byte the next one completes or repeats
  bool paused_ = false;                   // XOFF seen and no XON yet
  bool cancelled_ = false;                // the receiver cancelled: the send stops with CAN CAN
  bool gaveUp_ = false;                   // our side gave up after the start: the receiver is told
  bool eotAcknowledged_ = false;          // the receiver took the EOT: the file is complete
  std::int16_t errors_ = 0;               // 0 after every ACK; raised by NAKs and time-outs
  HFILE file_ = HFILE_ERROR;              // the file being sent
  LONG filePosition_ = -1;                // where the next read of file_ starts; -1 unknown
  std::uint8_t buffer_[BLOCK_SIZE] = {};  // the data of bufferedBlock_
  std::uint16_t check_ = 0;               // the CRC register or the 8-bit running sum
};

bool XmodemSender::Send(const char* path) {
  Step step = Open(path);
  for (;;) {
    switch (step) {
      case Step::DetectStart: step = DetectStart(); break;
      case Step::SendLoop: step = RunSendLoop(); break;
      case Step::EotPhase: step = RunEotPhase(); break;
      case Step::End:
        End();
        // An acknowledged EOT is the file's end, whole, even when the
        // carrier went with it.
        return eotAcknowledged_ && !cancelled_ && !gaveUp_ && !watch_.CancelRequested();
    }
  }
}

XmodemSender::Step XmodemSender::Open(const char* path) {
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, "XMODEM");
  file_ = _lopen(path, READ);
  if (file_ == HFILE_ERROR) {
    char text[320];
    std::snprintf(text, sizeof text, " Can't read %s\n", path);
    line_.ShowInTerminal(text);
    return Step::End;
  }
  ShowFileName(path);

  const LONG length = _llseek(file_, 0, SEEK_FROM_END);
  filePosition_ = _llseek(file_, 0, SEEK_FROM_START);
  const std::uint32_t bytes = length > 0 ? static_cast<std::uint32_t>(length) : 0u;
  blocksInFile_ = static_cast<std::int32_t>(BlockCount(bytes));
  line_.ShowNumber(kFieldBlocksInFile, static_cast<std::uint32_t>(blocksInFile_));
  line_.ShowNumber(kFieldBytes, bytes);
  line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(static_cast<std::uint32_t>(blocksInFile_), line_.Baud()));
  return Step::DetectStart;
}

void XmodemSender::ShowFileName(const char* path) {
  char name[MAX_FNAME];
  char ext[MAX_EXT];
  DosSplitPath(path, nullptr, nullptr, name, ext);
  char shown[MAX_FNAME + MAX_EXT];
  std::snprintf(shown, sizeof shown, "%s%s", name, ext);
  line_.ShowStatus(kFieldFilename, shown);
}

// The receiver's start character chooses the mode. Every byte counts against
// the limit, CANs too, so that a line full of noise gives up as a silent one
// does.
XmodemSender::Step XmodemSender::DetectStart() {
  const std::int32_t deadline = DeadlineAfter(kStartWaitMs);
  int received = 0;
  bool sawCan = false;
  for (;;) {
    const std::int16_t c = watch_.ReadByte(MsUntil(deadline));
    if (watch_.Stopped() != LineWatch::Stop::kNone) return Step::End;
    if (c >= 0) {
      ++received;
      switch (c) {
        case NAK:
          wxmodem_ = false;
          crc_ = false;
          slack_ = 0;
          line_.ShowStatus(kFieldBlockcheck, "Checksum");
          return Step::SendLoop;
        case CRC_START:
          wxmodem_ = false;
          crc_ = true;
          slack_ = 0;
          line_.ShowStatus(kFieldBlockcheck, "CRC");
          return Step::SendLoop;
        case WXMODEM_START:
          wxmodem_ = true;
          crc_ = true;
          slack_ = kWxmodemSlack;
          line_.ShowStatus(kFieldBlockcheck, "CRC");
          line_.ShowStatus(kFieldProtocol, "WXmodem");
          return Step::SendLoop;
        case CAN:
          // One CAN may be noise; a start character after it starts the send.
          if (sawCan) {
            cancelled_ = true;
            return Step::End;
          }
          sawCan = true;
          break;
        default: break;
      }
    }
    if (received > kMostStartBytes || DeadlinePassed(deadline)) {
      SetLastMessage("Not Able to Initiate");
      line_.FlushInput();
      return Step::End;
    }
  }
}

// The send loop: a new block goes out only while the window allows it, so at
// most one block (XMODEM) or four (WXmodem) are unacknowledged after it.
XmodemSender::Step XmodemSender::RunSendLoop() {
  SetLastMessage("Transmitting...");
  errors_ = 0;
  watch_.StartProgressBound();
  // WXmodem's replies only open the window for blocks that queue behind those
  // still going out, and a NAK throws none of them away: they can wait while
  // the line sends. XMODEM's one block drains before its reply can come.
  ReplyWaitScope replyWait(line_, wxmodem_);
  for (;;) {
    if (watch_.Check() != LineWatch::Stop::kNone) return Step::End;
    if (lastAcked_ >= blocksInFile_) return Step::EotPhase;
    const std::int32_t deadline = DeadlineAfter(kWindowWaitMs);
    line_.Pump();
    while (lastSent_ - lastAcked_ > slack_ && errors_ <= kMostLoopErrors) {
      ReadReplies(0);
      if (cancelled_ || watch_.Stopped() != LineWatch::Stop::kNone || !line_.CarrierPresent()) return Step::End;
      if (DeadlinePassed(deadline)) {
        SetLastMessage("Timeout for ACK");
        CountError();
        lastSent_ = lastAcked_;  // back to the first unacknowledged block
        break;
      }
      if (lastSent_ - lastAcked_ > slack_) watch_.WaitUntil(deadline);
    }
    if (errors_ > kMostLoopErrors) {
      // Blocks are still unacknowledged: an EOT now would make the receiver
      // keep a file with its end missing as if it had all arrived. No further
      // copy goes out first: it would only be dropped with the cancel.
      GiveUp("Max Errors Exceeded");
      return Step::End;
    }
    if (lastSent_ >= blocksInFile_) {
      // Every block is out: shrink the window one acknowledgement at a time so
      // that the wait above collects the rest under its time limit.
      if (wxmodem_) {
        slack_ = lastSent_ - lastAcked_ - 1;
        SetLastMessage("Closing...");
      }
      continue;
    }
    slack_ = wxmodem_ ? kWxmodemSlack : 0;
    lastSent_ += 1;
    const std::int32_t k = lastSent_;
    if (!BufferBlock(k)) return Step::End;
    SendBlock(k);
    if (cancelled_ || watch_.Stopped() != LineWatch::Stop::kNone) return Step::End;
  }
}

// Puts block k into the buffer unless it is there already (as when XMODEM
// sends the same block again after a NAK). A seek or read failure is written
// into the terminal and cancels the send: a block must never go out with what
// an earlier block left in the buffer.
bool XmodemSender::BufferBlock(std::int32_t k) {
  if (bufferedBlock_ == k) return true;
  std::memset(buffer_, SUB, sizeof buffer_);
  bufferedBlock_ = 0;
  const LONG offset = static_cast<LONG>(k - 1) * static_cast<LONG>(BLOCK_SIZE);
  // Blocks are read in order: the file is sought only after a go-back.
  if (offset != filePosition_ && _llseek(file_, offset, SEEK_FROM_START) != offset) {
    filePosition_ = -1;
    line_.ShowInTerminal("ERROR on SEEK");
    cancelled_ = true;
    return false;
  }
  const UINT got = _lread(file_, buffer_, sizeof buffer_);
  if (got == static_cast<UINT>(-1)) {
    filePosition_ = -1;
    line_.ShowInTerminal("ERROR on READ");
    cancelled_ = true;
    return false;
  }
  filePosition_ = offset + static_cast<LONG>(got);
  bufferedBlock_ = k;
  return true;
}

void XmodemSender::SendBlock(std::int32_t k) {
  line_.ShowNumber(kFieldBlocksTransferred, static_cast<std::uint32_t>(k));
  line_.ShowNumber(kFieldBytesTransferred, static_cast<std::uint32_t>(k) * BLOCK_SIZE);
  check_ = 0;
  // The block goes to the device in one piece; every byte of it is at hand.
  line_.BeginFrame();
  if (wxmodem_) {
    // A receiver that said XOFF before the block gets a moment to say XON.
    if (paused_) {
      ReadReplies(kXoffBeforeSynMs);
      paused_ = false;
    }
    SendBare(SYN);
  }
  const auto number = static_cast<std::uint8_t>(k & 0xFF);
  SendBlockByte(SOH);
  SendBlockByte(number);
  SendBlockByte(static_cast<std::uint8_t>(number ^ 0xFF));
  for (std::uint8_t b : buffer_) {
    check_ = crc_ ? UpdateCrc16(check_, b) : static_cast<std::uint16_t>((check_ + b) & 0xFF);
    SendBlockByte(b);
  }
  if (crc_) {
    SendBlockByte(static_cast<std::uint8_t>(check_ >> 8));
    SendBlockByte(static_cast<std::uint8_t>(check_ & 0xFF));
  } else {
    SendBare(static_cast<std::uint8_t>(check_));
  }
  line_.EndFrame();
}

void XmodemSender::SendBlockByte(std::uint8_t b) {
  if (!wxmodem_) {
    SendBare(b);
    return;
  }
  // Replies are read between the bytes of a block, so an ACK or NAK may move
  // the window while a block goes out; the block is always finished.
  if (line_.BytesWaiting()) ReadReplies(0);
  if (paused_) {
    const std::int32_t deadline = DeadlineAfter(kXoffHoldMs);
    while (paused_ && !DeadlinePassed(deadline) && watch_.Stopped() == LineWatch::Stop::kNone) {
      ReadReplies(0);
      if (paused_) watch_.WaitUntil(deadline);
    }
    if (paused_) {
      // A lost XON must not hold the send for ever.
      paused_ = false;
      SetLastMessage("Timed Out");
    }
  }
  // The receiver must never see a bare SYN, XON or XOFF inside a block.
  if (IsEscapedInBlock(b)) {
    SendBare(DLE);
    b = static_cast<std::uint8_t>(b ^ ESCAPE_XOR);
  }
  SendBare(b);
}

void XmodemSender::ReadReplies(std::uint16_t ms) {
  const std::int32_t deadline = DeadlineAfter(ms);
  for (;;) {
    const std::int16_t c = line_.GetByte(0);
    if (c >= 0) {
      const auto b = static_cast<std::uint8_t>(c);
      if (wxmodem_) {
        ActOnWxmodemReply(b);
      } else {
        ActOnXmodemReply(b);
      }
    }
    if (c < 0 && DeadlinePassed(deadline)) return;
    if (!line_.CarrierPresent()) {
      paused_ = false;
      cancelled_ = true;
      return;
    }
    if (c < 0) watch_.WaitUntil(deadline);
    // A carrier that went is taken up by the look above, which cancels.
    if (watch_.Stopping() && watch_.Stopped() != LineWatch::Stop::kCarrierLost) return;
  }
}

void XmodemSender::CountError() {
  errors_ += 1;
  line_.ShowNumber(kFieldErrorCount, static_cast<std::uint32_t>(errors_));
}

// Our side stops after the start: the receiver is told with the cancel
// sequence (at the end), so that it does not wait on for blocks that will not
// come, nor keep a file whose end is missing.
void XmodemSender::GiveUp(const char* text) {
  SetLastMessage(text);
  gaveUp_ = true;
}

// The earlier reply byte completes a CAN pair: two CAN in a row cancel.
void XmodemSender::NoteCan() {
  if (lastReply_ == CAN) cancelled_ = true;
  lastReply_ = CAN;
}

// ACK and NAK leave lastReply alone, so CAN ACK CAN cancels.
void XmodemSender::ActOnXmodemReply(std::uint8_t b) {
  switch (b) {
    case ACK:
      // Only a block that is out can be acknowledged: a second ACK for the same
      // block (line noise, a peer that repeats itself) must not count a block
      // that has not been sent as received.
      if (lastAcked_ < lastSent_) {
        lastAcked_ += 1;
        watch_.Progressed();
      }
      if (errors_ != 0) {
        errors_ = 0;
        line_.ShowNumber(kFieldErrorCount, 0);
      }
      break;
    case NAK:
      // Going back past the last acknowledged block would send a block the
      // receiver already has.
      if (lastSent_ > lastAcked_) lastSent_ -= 1;
      CountError();
      break;
    case CAN: NoteCan(); break;
    default: lastReply_ = b; break;
  }
}

void XmodemSender::ActOnWxmodemReply(std::uint8_t b) {
  switch (b) {
    case ACK:
    case NAK:
      lastReply_ = b;  // completed by the sequence byte that follows
      break;
    case CAN: NoteCan(); break;
    case XON:
      paused_ = false;
      SetLastMessage("Received Xon");
      break;
    case XOFF:
      paused_ = true;
      SetLastMessage("Received Xoff");
      break;
    case 0:
    case 1:
    case 2:
    case 3: ActOnSequenceByte(b); break;
    default: lastReply_ = kNoReply; break;
  }
}

// A WXmodem sequence byte names the first block after lastAcked whose low two
// bits it carries: 1 to 4 blocks ahead.
std::int32_t XmodemSender::BlockOfSequence(std::uint8_t s) const {
  std::int32_t d = static_cast<std::int32_t>(s) - (lastAcked_ & 3);
  if (d <= 0) d += 4;
  return lastAcked_ + d;
}

void XmodemSender::ActOnSequenceByte(std::uint8_t s) {
  const std::int32_t t = BlockOfSequence(s);
  if (lastReply_ == ACK) {
    // An ACK of a block not yet sent is a damaged reply, not news.
    if (t <= lastSent_) {
      lastAcked_ = t;
      watch_.Progressed();
      line_.ShowNumber(kFieldBlocksAcknowledged, static_cast<std::uint32_t>(lastAcked_));
      line_.ShowNumber(kFieldBytesAcknowledged, static_cast<std::uint32_t>(lastAcked_) * BLOCK_SIZE);
      if (errors_ != 0) {
        errors_ = 0;
        line_.ShowNumber(kFieldErrorCount, 0);
      }
    }
    lastReply_ = kNoReply;
  } else if (lastReply_ == NAK) {
    if (t > lastSent_) {
      SetLastMessage("Invalid NAK Seq");
    } else {
      errors_ += 1;
      lastSent_ = t - 1;  // block t goes next
      // The receiver names the block it wants next, so while that is close
      // enough to be unambiguous the blocks before it have arrived.
      if (lastSent_ - lastAcked_ <= 2 && lastSent_ > lastAcked_) {
        lastAcked_ = lastSent_;
        watch_.Progressed();
      }
      line_.ShowNumber(kFieldBlocksTransferred, static_cast<std::uint32_t>(lastSent_));
      line_.ShowNumber(kFieldBytesTransferred, static_cast<std::uint32_t>(lastSent_) * BLOCK_SIZE);
      line_.ShowNumber(kFieldErrorCount, static_cast<std::uint32_t>(errors_));
    }
    lastReply_ = kNoReply;
  }
  // After a CAN, or with no ACK or NAK before it, the byte means nothing.
}

// Sends EOT until the receiver acknowledges it. EOT goes again on a NAK, or
// when a whole wait passes in silence (the EOT or its answer was lost), and
// never for anything else: a receiver that has gone back to its shell leaves
// the shell's prompt on the line, where every EOT is a Ctrl+D that may log
// the user out. So once other bytes have come, only a NAK brings another EOT.
// At most ten go out; CAN CAN ends the send at once, and the progress bound
// ends a wait that never sees an answer.
XmodemSender::Step XmodemSender::RunEotPhase() {
  bool strayBytes = false;
  for (int eots = 0;;) {
    if (eots >= kMostEots || errors_ >= kMostEotErrors) {
      GiveUp("No ACK at EOT");
      return Step::End;
    }
    SendBare(EOT);
    ++eots;
    std::int32_t waitEnds = DeadlineAfter(kEotSilenceMs);
    bool silent = true;
    for (;;) {
      // A reply that waits is taken before the watch looks at the carrier:
      // a receiver that took the EOT may hang up at once, and its ACK then
      // comes with the loss of the carrier.
      std::int16_t reply = line_.GetByte(0);
      if (reply < 0) reply = watch_.ReadByte(MsUntil(waitEnds));
      // The watch gives nothing once the carrier has gone, though the ACK may
      // have come just before the loss, while it slept.
      if (reply < 0 && watch_.Stopped() == LineWatch::Stop::kCarrierLost) reply = line_.GetByte(0);
      if (reply == ACK && !watch_.CancelRequested()) {
        eotAcknowledged_ = true;
        return Step::End;
      }
      if (watch_.Stopped() == LineWatch::Stop::kNoProgress) {
        GiveUp("No ACK at EOT");
        return Step::End;
      }
      if (watch_.Stopping() || !line_.CarrierPresent()) return Step::End;
      if (reply == NAK) {
        CountError();
        break;
      }
      if (reply == CAN) {
        NoteCan();
        if (cancelled_) return Step::End;
        continue;
      }
      if (reply >= 0) {
        lastReply_ = reply;
        silent = false;
        strayBytes = true;
        continue;
      }
      // The wait is over. Silence means the EOT or its answer was lost.
      if (silent && !strayBytes) {
        CountError();
        break;
      }
      waitEnds = DeadlineAfter(kEotSilenceMs);
      silent = true;
    }
  }
}

void XmodemSender::End() {
  if (file_ != HFILE_ERROR) {
    _lclose(file_);
    file_ = HFILE_ERROR;
  }
  const bool carrier = watch_.Stopped() != LineWatch::Stop::kCarrierLost && line_.CarrierPresent();
  if (watch_.Stopped() == LineWatch::Stop::kNoProgress && !gaveUp_) GiveUp("No Progress in 60 s");
  if (watch_.CancelRequested()) {
    // The user stopped the send: the receiver is told so, whatever it was doing.
    SetLastMessage("Cancelled");
    SendCancelSequence(line_);
  } else if (cancelled_) {
    SetLastMessage("Cancelled");
    // Until the line is quiet, so that a receiver still sending hears it; but
    // not for ever, for a line full of noise is never quiet.
    const std::int32_t enough = DeadlineAfter(kMostCanningMs);
    do {
      SendBare(CAN);
      SendBare(CAN);
      line_.FlushInput();
    } while (line_.GetByte(kQuietLineMs) >= 0 && DeadlinePassed(enough) == 0);
  } else if (gaveUp_ && carrier) {
    SendCancelSequence(line_);
  }
  if (!carrier && !eotAcknowledged_) SetLastMessage("Lost Carrier...");
}

}  // namespace

bool SendXmodem(TransferLine& line, const char* path) {
  XmodemSender sender(line);
  return sender.Send(path);
}

void UploadXmodem(HINSTANCE instance, HWND mainWindow) {
  OFSTRUCT openInfo{};
  char name[kFileNameSize] = {};
  if (RunFileOpenDialog(instance, mainWindow, "*.*", ".*", DDL_DIRECTORY | DDL_DRIVES, name, &openInfo) != 1) {
    return;
  }
  BeginTransfer(instance, mainWindow);
  ProgramLine line;
  TransferReport report(line, "XMODEM", TransferDirection::kUpload);
  const bool sent = SendXmodem(line, name);
  EndTransfer();
  report.FileEnded(sent, name);
}

}  // namespace kestrel
