#include "xfer/sealink_send.h"

#include <algorithm>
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

constexpr std::int32_t kNumberedWindow = 6;
// A numbered reply naming a block this far behind the next one or further is
// taken for line noise: no sender keeps that many blocks unacknowledged.
constexpr std::int32_t kReplyReach = 20;
constexpr std::uint16_t kSendTimeoutMs = 30000;
// Before the receiver's first request for a file: as long as the XMODEM
// sender waits for its start character, since a receiver that is already
// waiting may repeat its request only every 10 to 60 s.
constexpr std::uint16_t kStartWaitMs = 60000;
constexpr std::uint16_t kReplyQuietMs = 10;
constexpr std::uint16_t kMaxNakRun = 10;

enum class CheckMode { Undecided, Crc, Checksum };

// Where the reply reader stands within a three-byte reply.
enum class ReplyState : std::uint8_t {
  Idle,
  AckRead,        // next: the ACK's block number
  NakRead,        // next: the NAK's (or 'C''s) block number
  AckNumberHeld,  // next: its complement
  NakNumberHeld,  // next: its complement
  ReplyDone,      // back to idle at the end of this byte's handling
};

// The state of one file's send, set afresh for each file. Block counters are
// 32 bits so that files of more than 32767 blocks go through; on the line only
// their low 8 bits appear.
class SealinkSender {
 public:
  explicit SealinkSender(TransferLine& line) : line_(line), watch_(line) {}
  bool Send(const char* path);
  // The batch must not go on: the receiver has been told to stop.
  bool StopsBatch() const { return stopsBatch_; }

 private:
  bool Run();
  void Close();
  bool CancelByUser();
  bool GiveUp(const char* text);
  bool Started() const { return checkMode_ != CheckMode::Undecided; }
  // Reads and interprets reply bytes until the line has been quiet for 10 ms,
  // so that sending resumes as soon as the window opens.
  void ReadSealinkReplies();
  void HandleReplyByte(std::uint8_t c);
  void SendSealinkBlock(const std::uint8_t* data, std::int32_t number);
  bool SendSealinkFileBlock(std::int32_t number);
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it
  bool stopsBatch_ = false;
  bool receiverCancelled_ = false;  // CAN CAN came
  const char* path_ = nullptr;
  HFILE file_ = HFILE_ERROR;
  std::int32_t totalBlocks_ = 0;
  std::int32_t nextBlock_ = 1;
  std::int32_t ackedBlock_ = -1;
  bool numbered_ = false;
  ReplyState replyState_ = ReplyState::Idle;
  std::uint8_t heldNumber_ = 0;
  CheckMode checkMode_ = CheckMode::Undecided;
  std::uint16_t nakRun_ = 0;
  std::uint32_t errorCount_ = 0;
  std::int32_t lastReadBlock_ = 0;
  std::int32_t deadline_ = 0;
  std::uint8_t header_[kSealinkHeaderSize] = {};
};

bool SealinkSender::Send(const char* path) {
  line_.Pump();
  const bool endOfBatch = path == nullptr || path[0] == '\0';
  if (endOfBatch) {
    totalBlocks_ = 0;
  } else {
    path_ = path;
    file_ = _lopen(path, READ);
    if (file_ == HFILE_ERROR) {
      char text[kFileNameSize + 16];
      std::snprintf(text, sizeof text, " Can't read %s\n", path);
      line_.ShowInTerminal(text);
      return false;
    }
    BuildSealinkHeader(path, file_, header_);
    const SealinkHeader fields = DecodeSealinkHeader(header_);
    totalBlocks_ = SealinkTotalBlocks(fields.length);
    line_.ShowNumber(kFieldBlocksInFile, static_cast<std::uint32_t>(totalBlocks_ - 1));
    line_.ShowStatus(kFieldFilename, fields.name);
    line_.ShowNumber(kFieldBytes, fields.length);
    line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(static_cast<std::uint32_t>(totalBlocks_), line_.Baud()));
    line_.ShowStatus(kFieldProtocol, "Sealink");
  }
  deadline_ = DeadlineAfter(kStartWaitMs);
  SetLastMessage("Waiting...");
  // Painted now: the receiver may keep us waiting for up to 60 s.
  line_.Pump();
  // With nextBlock 1 and ackedBlock -1 the window is closed: nothing goes out
  // until the receiver's first NAK or 'C' moves nextBlock back to the header.
  return Run();
}

bool SealinkSender::Run() {
  for (;;) {
    const LineWatch::Stop stop = watch_.Check();
    if (stop == LineWatch::Stop::kCancelRequested) return CancelByUser();
    if (ackedBlock_ >= totalBlocks_) {
      SetLastMessage("End Of File");
      Close();
      return true;
    }
    if (receiverCancelled_) {
      // The receiver has stopped: nothing more of the batch can go.
      SetLastMessage("Cancelled");
      Close();
      stopsBatch_ = true;
      return false;
    }
    if (stop == LineWatch::Stop::kCarrierLost || !line_.CarrierPresent()) {
      SetLastMessage("Lost Carrier");
      Close();
      return false;
    }
    if (stop == LineWatch::Stop::kNoProgress) return GiveUp("No Progress in 60 s");
    if (DeadlinePassed(deadline_) != 0) {
      line_.ShowInTerminal("\n Fatal timeout\n");
      // Before the receiver's first request nothing has gone out, and the
      // batch goes on; after it the receiver is told.
      if (Started()) return GiveUp("Fatal Timeout");
      SetLastMessage("Fatal Timeout");
      Close();
      return false;
    }
    const std::int32_t window = numbered_ ? kNumberedWindow : 1;
    if (nextBlock_ <= ackedBlock_ + window) {
      if (nextBlock_ < totalBlocks_) {
        if (nextBlock_ == 0) {
          SendSealinkBlock(header_, 0);
        } else if (!SendSealinkFileBlock(nextBlock_)) {
          return GiveUp("Cancelled");
        }
        line_.ShowNumber(kFieldBlocksTransferred, static_cast<std::uint32_t>(nextBlock_));
        line_.ShowNumber(kFieldBytesTransferred, static_cast<std::uint32_t>(nextBlock_) * BLOCK_SIZE);
      } else if (nextBlock_ == totalBlocks_) {
        line_.PutByte(EOT);
        SetLastMessage("Sent EOT");
      }
      // Past the EOT nextBlock still climbs, sending nothing, until the window
      // is full; the file then waits for the replies to its EOT.
      ++nextBlock_;
      deadline_ = DeadlineAfter(kSendTimeoutMs);
      // With the window now shut nothing goes out before a reply comes: the
      // wait for it below reads it as it comes, and a quiet spell first would
      // only cost a wake-up.
      if (nextBlock_ > ackedBlock_ + window) continue;
    } else {
      // The window is shut: nothing can go out before a reply comes or the
      // file's time runs out.
      watch_.WaitUntil(deadline_);
    }
    ReadSealinkReplies();
    if (nakRun_ > kMaxNakRun) return GiveUp("To Many Errors");
  }
}

// Our side ends the file once the receiver has started it: the receiver is
// told with the cancel sequence, so that it does not wait on for blocks that
// will not come, and since it stops, so does the batch.
bool SealinkSender::GiveUp(const char* text) {
  SetLastMessage(text);
  if (line_.CarrierPresent()) SendCancelSequence(line_);
  Close();
  stopsBatch_ = true;
  return false;
}

void SealinkSender::Close() {
  if (file_ != HFILE_ERROR) _lclose(file_);
  file_ = HFILE_ERROR;
}

// The user stopped the send: the receiver is told so, and no further file of
// the batch is offered.
bool SealinkSender::CancelByUser() {
  SetLastMessage("Cancelled");
  SendCancelSequence(line_);
  Close();
  stopsBatch_ = true;
  return false;
}

void SealinkSender::ReadSealinkReplies() {
  for (;;) {
    const std::int16_t c = watch_.ReadByte(kReplyQuietMs);
    if (c < 0) return;
    HandleReplyByte(static_cast<std::uint8_t>(c));
    // The reply that ends the file is the last one read for it: a receiver
    // sends its request for the next file right after it, and that request
    // belongs to the next file, not to this one as one more NAK.
    if (ackedBlock_ >= totalBlocks_) return;
  }
}

void SealinkSender::HandleReplyByte(std::uint8_t c) {
  // Two CAN in a row occur in no reply: the receiver has cancelled.
  if (watch_.EndsWithCans(2)) receiverCancelled_ = true;
  // A complement ends a numbered reply, whether it matches or not.
  if (replyState_ == ReplyState::AckNumberHeld || replyState_ == ReplyState::NakNumberHeld) {
    // One damaged reply drops the window to 1 until the next good one.
    numbered_ = false;
    if ((c ^ 0xFF) == heldNumber_) {
      // The highest block not above nextBlock whose low 8 bits are the number.
      const std::int32_t full = nextBlock_ - ((nextBlock_ - heldNumber_) & 0xFF);
      if (full >= 0 && full > nextBlock_ - kReplyReach) {
        numbered_ = true;
        if (replyState_ == ReplyState::AckNumberHeld) {
          if (full > ackedBlock_) watch_.Progressed();
          ackedBlock_ = std::max(ackedBlock_, full);
        } else {
          nextBlock_ = full;
          // Blocks queued behind the failed one would only be refused.
          line_.FlushOutput();
          char text[32];
          std::snprintf(text, sizeof text, "NAK block %ld", static_cast<long>(full));
          SetLastMessage(text);
        }
      }
    }
    replyState_ = ReplyState::ReplyDone;
  }
  // The byte after a reply byte is its block number.
  if (replyState_ == ReplyState::AckRead) {
    heldNumber_ = c;
    replyState_ = ReplyState::AckNumberHeld;
  } else if (replyState_ == ReplyState::NakRead) {
    heldNumber_ = c;
    replyState_ = ReplyState::NakNumberHeld;
  }
  // Without numbered replies every byte may also be a single-byte reply.
  if (!numbered_ || replyState_ == ReplyState::Idle) {
    if (c == ACK) {
      // A numbered reply's block number and its complement follow at once.
      if (numbered_) line_.ExpectBytes(2);
      if (!numbered_) {
        ++ackedBlock_;
        watch_.Progressed();
        line_.ShowNumber(kFieldBlocksAcknowledged, static_cast<std::uint32_t>(ackedBlock_));
        line_.ShowNumber(kFieldBytesAcknowledged, static_cast<std::uint32_t>(ackedBlock_) * BLOCK_SIZE);
      }
      replyState_ = ReplyState::AckRead;
      nakRun_ = 0;
    } else if (c == NAK || c == CRC_START) {
      if (numbered_) line_.ExpectBytes(2);
      if (checkMode_ == CheckMode::Undecided) {
        // The receiver's first request starts the file: from now on it must
        // make progress.
        watch_.StartProgressBound();
        checkMode_ = c == CRC_START ? CheckMode::Crc : CheckMode::Checksum;
        line_.ShowStatus(kFieldBlockcheck, checkMode_ == CheckMode::Crc ? "CRC" : "Checksum");
      }
      if (!numbered_) {
        nextBlock_ = ackedBlock_ + 1;
        char text[32];
        std::snprintf(text, sizeof text, "NAK block %ld --", static_cast<long>(nextBlock_));
        SetLastMessage(text);
      }
      replyState_ = ReplyState::NakRead;
      ++nakRun_;
      // The receiver's start request is no error: no file block was read yet.
      if (lastReadBlock_ != 0) {
        ++errorCount_;
        line_.ShowNumber(kFieldErrorCount, errorCount_);
      }
    }
  }
  if (replyState_ == ReplyState::ReplyDone) replyState_ = ReplyState::Idle;
}

void SealinkSender::SendSealinkBlock(const std::uint8_t* data, std::int32_t number) {
  if (number < 2) SetLastMessage("Transmitting..");
  const auto low = static_cast<std::uint8_t>(number & 0xFF);
  // The block goes to the device in one piece; every byte of it is at hand.
  line_.BeginFrame();
  line_.PutByte(SOH);
  line_.PutByte(low);
  line_.PutByte(static_cast<std::uint8_t>(low ^ 0xFF));
  std::uint16_t crc = 0;
  std::uint8_t sum = 0;
  // Blocks go with CRC until the receiver has said which check it wants.
  const bool checksum = checkMode_ == CheckMode::Checksum;
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    line_.PutByte(data[i]);
    if (checksum) {
      sum = static_cast<std::uint8_t>(sum + data[i]);
    } else {
      crc = UpdateCrc16(crc, data[i]);
    }
  }
  if (checksum) {
    line_.PutByte(sum);
  } else {
    line_.PutByte(static_cast<std::uint8_t>(crc >> 8));
    line_.PutByte(static_cast<std::uint8_t>(crc & 0xFF));
  }
  line_.EndFrame();
}

// False when the file could not be read: the file has then been ended, since
// a block of fill in place of the data would arrive as a good block.
bool SealinkSender::SendSealinkFileBlock(std::int32_t number) {
  // Blocks are read in order with no seek, except after a go-back.
  if (number != lastReadBlock_ + 1) {
    _llseek(file_, static_cast<LONG>(number - 1) * static_cast<LONG>(BLOCK_SIZE), SEEK_FROM_START);
  }
  lastReadBlock_ = number;
  std::uint8_t buffer[BLOCK_SIZE];
  std::memset(buffer, SUB, sizeof buffer);
  if (_lread(file_, buffer, sizeof buffer) == static_cast<UINT>(-1)) {
    char text[kFileNameSize + 16];
    std::snprintf(text, sizeof text, " Can't read %s\n", path_);
    line_.ShowInTerminal(text);
    Close();
    return false;
  }
  SendSealinkBlock(buffer, number);
  line_.Pump();
  return true;
}

}  // namespace

std::uint32_t FileLength(HFILE file) {
  const LONG here = _llseek(file, 0, SEEK_FROM_CURRENT);
  const LONG end = _llseek(file, 0, SEEK_FROM_END);
  if (here >= 0) _llseek(file, here, SEEK_FROM_START);
  return end < 0 ? 0u : static_cast<std::uint32_t>(end);
}

void BuildSealinkHeader(const char* path, HFILE file, std::uint8_t (&out)[kSealinkHeaderSize]) {
  SealinkHeader header;
  header.length = FileLength(file);
  WORD date = 0;
  WORD time = 0;
  if (DosGetFileTime(file, &date, &time) == 0) {
    header.date = date;
    header.time = time;
  }
  SealinkNameFromPath(path, header.name);
  std::memcpy(header.program, kSealinkProgramName, sizeof kSealinkProgramName);
  EncodeSealinkHeader(header, out);
}

bool SendSealinkFile(TransferLine& line, const char* path, bool* stopsBatch) {
  SealinkSender sender(line);
  const bool sent = sender.Send(path);
  if (stopsBatch != nullptr) *stopsBatch = sender.StopsBatch();
  return sent;
}

void UploadSealink(HINSTANCE instance, HWND owner) {
  OFSTRUCT openInfo{};
  HGLOBAL chain = 0;
  const std::int16_t accepted =
      RunFileMultiOpenDialog(instance, owner, "*.*", ".*", DDL_DIRECTORY | DDL_DRIVES, &chain, &openInfo);
  if (accepted == 0 || chain == 0) {
    FreeFileChain(chain);
    return;
  }
  BeginTransfer(instance, owner);
  ProgramLine line;
  TransferReport report(line, "SEAlink", TransferDirection::kUpload);
  char path[kFileNameSize];
  int offered = 0;
  bool stopped = false;
  while (chain != 0) {
    auto* link = static_cast<FileListBlock*>(GlobalLock(chain));
    HGLOBAL next = 0;
    if (link != nullptr) {
      std::memcpy(path, link->path, sizeof path);
      path[sizeof path - 1] = '\0';
      next = link->next;
    }
    GlobalUnlock(chain);
    GlobalFree(chain);
    chain = next;
    if (link == nullptr) continue;
    ++offered;
    // The rest of the chain is still freed after a send that stops the batch.
    if (stopped) continue;
    report.FileStarts();
    const bool sent = SendSealinkFile(line, path, &stopped);
    report.FileEnded(sent, path);
  }
  bool batchEnded = false;
  if (!stopped) {
    report.FileStarts();
    batchEnded = SendSealinkFile(line, nullptr, &stopped);
  }
  report.BatchEnded(batchEnded, offered);
  EndTransfer();
}

}  // namespace kestrel
