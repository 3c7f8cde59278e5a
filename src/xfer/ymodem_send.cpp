#include "xfer/ymodem_send.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/timing.h"
#include "platform/windows.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/file_dialogs.h"
#include "xfer/line_watch.h"
#include "xfer/outgoing_file.h"
#include "xfer/program_line.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"
#include "xfer/ymodem_block.h"
#include "xfer/zmodem_send.h"

namespace kestrel {

using namespace platform;

namespace {

// A minute for the far end's receiver to start and ask.
constexpr std::uint16_t kStartWaitMs = 60000;
// The reply to a block comes within this, or the block goes again.
constexpr std::uint16_t kReplyWaitMs = 10000;
constexpr std::uint16_t kLookMs = 1000;
// Tries of one block (or EOT) before the batch is given up.
constexpr int kMostTries = 10;
// A tail longer than this goes in a 1024-byte block; a shorter one in
// 128-byte blocks, which put less padding on the line.
constexpr std::uint32_t kShortTail = 7 * BLOCK_SIZE;
// A block that had to go again tells of a noisy line, where a 1024-byte block
// rarely gets through whole (at one byte in 300, 3 in 100 do; of 128-byte
// blocks 64 in 100): the blocks after it go in 128 bytes until this many in
// a row went at the first try. The size changes only at a new block number:
// a copy of a block must be the block, or a receiver that took the first
// copy and takes the second for a repeat is a block out of step.
constexpr int kGrowAfter = 16;
// A request to send a block again is answered once the line has fallen quiet
// after the block's copies had time to arrive: kFirstSettleMs at the block's
// first request, kSettleMs at any later one. A receiver that timed out while
// a block was held up on the line, or that reads the rest of a copy it gave
// up on as noise, asks again for each stray byte and throws away what comes
// meanwhile, so a copy for each request is lost in the one before, until the
// receiver's error limit.
constexpr std::uint16_t kFirstSettleMs = 200;
constexpr std::uint16_t kSettleMs = 1000;

constexpr std::int16_t kTimedOut = -1;
constexpr std::int16_t kLostCarrier = -2;
constexpr std::int16_t kUserCancel = -3;  // or any other stop of the watch

class YmodemSender {
 public:
  YmodemSender(TransferLine& line, BatchFiles* files) : line_(line), watch_(line), files_(files) {}
  bool Run(const std::vector<std::string>& paths);

 private:
  enum class Outcome { Sent, NotRead, Fatal };
  // What the receiver answered a block with.
  enum class Reply { Ack, Nak, Start, Cancel, TimedOut, LostCarrier, UserCancel };

  bool AwaitStart();
  // The receiver's request for the next block 0, which follows its ACK of
  // an EOT; false when the batch ended meanwhile.
  bool AwaitNextRequest();
  Outcome SendFile(const std::string& path);
  bool SendBlock(std::uint8_t number, std::span<const std::uint8_t> data, bool awaitStartAfter);
  bool SendEot();
  bool DropStaleReplies(std::size_t blockBytes);
  bool EndBatch(bool requested);

  Reply AwaitReply(std::uint16_t waitMs);
  // After a request to send the block again: the line let fall quiet, the
  // requests that came meanwhile taken as the same one. Ack when the block's
  // ACK came after all, Nak when it is to go again.
  Reply Settle(std::uint16_t quietMs);
  std::int16_t NextByte(std::int32_t deadline);
  void Write(const std::vector<std::uint8_t>& bytes);
  void Fatal(const char* reason, bool cancel);
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it: the user's cancel ends it
  BatchFiles* files_;
  BlockCheck check_ = BlockCheck::Crc;
  bool streaming_ = false;  // YMODEM-g: no ACK is awaited for a data block
  std::uint32_t errorCount_ = 0;
  std::int16_t previous_ = -1;  // the reply byte before, for CAN CAN
  bool resent_ = false;         // the last block went more than once
  bool smallBlocks_ = false;    // a block went again: 128-byte blocks for a while
  int cleanSmall_ = 0;          // 128-byte blocks in a row that went at the first try
  std::int32_t writtenAt_ = 0;  // when the last copy was written, and its length
  std::size_t writtenBytes_ = 0;
};

bool YmodemSender::Run(const std::vector<std::string>& paths) {
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, "Ymodem");
  SetLastMessage("Waiting for receiver");
  line_.Pump();
  if (!AwaitStart()) return false;
  // The receiver is there: from now on the batch must move on, whatever it
  // answers.
  watch_.StartProgressBound();
  bool allSent = true;
  bool requested = true;  // the start asked for the first block 0
  for (const std::string& path : paths) {
    if (!requested && !AwaitNextRequest()) return false;
    if (files_ != nullptr) files_->FileStarts();
    const Outcome outcome = SendFile(path);
    if (files_ != nullptr) files_->FileEnded(outcome == Outcome::Sent, path);
    requested = outcome == Outcome::NotRead;
    if (outcome == Outcome::Fatal) return false;
    if (outcome == Outcome::NotRead) allSent = false;
  }
  if (!EndBatch(requested)) return false;
  if (allSent) SetLastMessage("Done");
  return allSent;
}

// The receiver's first 'C', NAK or 'G' decides the check and whether blocks
// stream.
bool YmodemSender::AwaitStart() {
  const std::int32_t deadline = DeadlineAfter(kStartWaitMs);
  for (;;) {
    const std::int16_t c = NextByte(deadline);
    if (c == kUserCancel) {
      Fatal("Cancelled", true);
      return false;
    }
    if (c == kLostCarrier || c == kTimedOut) {
      Fatal(c == kTimedOut ? "No Receiver" : "Lost Carrier", c == kTimedOut);
      return false;
    }
    if (c == CRC_START || c == YMODEM_G_START || c == NAK) {
      check_ = c == NAK ? BlockCheck::Checksum : BlockCheck::Crc;
      streaming_ = c == YMODEM_G_START;
      line_.ShowStatus(kFieldProtocol, streaming_ ? "Ymodem-g" : "Ymodem");
      line_.ShowStatus(kFieldBlockcheck, check_ == BlockCheck::Crc ? "CRC" : "Checksum");
      return true;
    }
    if (c == CAN && previous_ == CAN) {
      Fatal("Cancelled by Receiver", false);
      return false;
    }
    previous_ = c;
  }
}

YmodemSender::Outcome YmodemSender::SendFile(const std::string& path) {
  line_.Pump();
  OutgoingFile file;
  if (!file.Open(path.c_str())) {
    line_.ShowInTerminal((" Can't read " + path + ": " + FileErrorText(file.error()) + "\n").c_str());
    return Outcome::NotRead;
  }
  const std::uint32_t length = file.Length();
  line_.ShowStatus(kFieldFilename, file.Name().c_str());
  line_.ShowNumber(kFieldBytes, length);
  line_.ShowNumber(kFieldBlocksInFile, (length + BLOCK_1K - 1) / BLOCK_1K);
  line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(BlockCount(length), line_.Baud()));
  line_.ShowNumber(kFieldBytesTransferred, 0);
  line_.ShowNumber(kFieldBlocksTransferred, 0);
  SetLastMessage("Sending block 0");
  // Each file starts at the larger block: the noise that made the last
  // file's blocks small may have passed.
  smallBlocks_ = false;
  cleanSmall_ = 0;
  const std::vector<std::uint8_t> block0 = Block0Data(file.Describe(1, length));
  // After block 0 the receiver asks for the data with its start character.
  if (!SendBlock(0, block0, true)) return Outcome::Fatal;
  bool resent = resent_;
  if (resent_) {
    smallBlocks_ = true;
    cleanSmall_ = 0;
  }

  SetLastMessage("Sending");
  std::vector<std::uint8_t> data(BLOCK_1K);
  std::uint32_t sent = 0;
  std::uint32_t blocks = 0;
  std::uint8_t number = 1;
  while (sent < length) {
    const std::uint32_t left = length - sent;
    const std::size_t size = left > kShortTail && !smallBlocks_ ? BLOCK_1K : BLOCK_SIZE;
    std::fill(data.begin(), data.end(), SUB);
    const std::size_t want = std::min<std::size_t>(size, left);
    const std::optional<std::size_t> got = file.ReadAt(sent, data.data(), want);
    if (!got || *got != want) {
      line_.ShowInTerminal((" Can't read " + path + ": " + FileErrorText(file.error()) + "\n").c_str());
      Fatal("Read Error", true);
      return Outcome::Fatal;
    }
    if (!SendBlock(number, {data.data(), size}, false)) return Outcome::Fatal;
    resent = resent || resent_;
    if (resent_) {
      smallBlocks_ = true;
      cleanSmall_ = 0;
    } else if (smallBlocks_ && size == BLOCK_SIZE && ++cleanSmall_ >= kGrowAfter) {
      smallBlocks_ = false;
    }
    sent += static_cast<std::uint32_t>(want);
    ++number;
    ++blocks;
    line_.ShowNumber(kFieldBytesTransferred, sent);
    line_.ShowNumber(kFieldBlocksTransferred, blocks);
    line_.Pump();
  }
  if (resent && !DropStaleReplies(BLOCK_1K + 5)) return Outcome::Fatal;
  if (!SendEot()) return Outcome::Fatal;
  SetLastMessage("End Of File");
  return Outcome::Sent;
}

// Sends a block until it is acknowledged. With awaitStartAfter the receiver's
// start character must follow the ACK (block 0 of a file).
bool YmodemSender::SendBlock(std::uint8_t number, std::span<const std::uint8_t> data, bool awaitStartAfter) {
  const std::vector<std::uint8_t> framed = FrameYmodemBlock(number, data, check_);
  if (streaming_ && number != 0) {
    resent_ = false;
    Write(framed);
    // Nothing is awaited; a receiver that stops us says so with CAN.
    while (line_.BytesWaiting()) {
      const std::int16_t c = line_.GetByte(0);
      if (c == CAN && previous_ == CAN) {
        Fatal("Cancelled by Receiver", false);
        return false;
      }
      previous_ = c;
    }
    if (watch_.Check() != LineWatch::Stop::kNone) {
      Fatal("Cancelled", true);
      return false;
    }
    watch_.Progressed();  // a streamed block is never acknowledged
    return true;
  }
  bool acked = false;
  resent_ = false;
  for (int tries = 0; tries < kMostTries; ++tries) {
    if (!acked) {
      if (tries > 0) resent_ = true;
      Write(framed);
    }
    Reply reply = AwaitReply(kReplyWaitMs);
    // A request before the block's ACK is followed by the quiet; a 'C' after
    // block 0's ACK is the start of the data, and is not.
    if (!acked && (reply == Reply::Nak || reply == Reply::Start))
      reply = Settle(tries == 0 ? kFirstSettleMs : kSettleMs);
    switch (reply) {
      case Reply::Ack:
        if (!acked) watch_.Progressed();
        if (!awaitStartAfter) return true;
        acked = true;
        continue;
      case Reply::Start:
        // After block 0's ACK, the start of the data; before it, a receiver
        // that missed the block asks again.
        if (acked) return true;
        break;
      case Reply::Nak:
        // After block 0's ACK a receiver that takes checksums asks for the
        // data with NAK.
        if (acked && check_ == BlockCheck::Checksum) return true;
        break;
      case Reply::TimedOut:
        // A receiver that acknowledged block 0 but whose start went missing
        // is sent block 0 again, which it acknowledges again.
        acked = false;
        break;
      case Reply::Cancel: Fatal("Cancelled by Receiver", false); return false;
      case Reply::UserCancel: Fatal("Cancelled", true); return false;
      case Reply::LostCarrier: Fatal("Lost Carrier", false); return false;
    }
    ++errorCount_;
    line_.ShowNumber(kFieldErrorCount, errorCount_);
    char text[32];
    std::snprintf(text, sizeof text, "NAK block %u", static_cast<unsigned>(number));
    SetLastMessage(text);
  }
  Fatal("Too Many Errors", true);
  return false;
}

bool YmodemSender::SendEot() {
  for (int tries = 0; tries < kMostTries; ++tries) {
    line_.PutByte(EOT);
    const Reply reply = AwaitReply(kReplyWaitMs);
    if (reply == Reply::Ack) {
      watch_.Progressed();
      return true;
    }
    if (reply == Reply::Cancel) {
      Fatal("Cancelled by Receiver", false);
      return false;
    }
    if (reply == Reply::UserCancel || reply == Reply::LostCarrier) {
      Fatal(reply == Reply::UserCancel ? "Cancelled" : "Lost Carrier", reply == Reply::UserCancel);
      return false;
    }
    // A NAK is the receiver's guard against a stray EOT: the EOT goes again.
  }
  Fatal("No ACK at EOT", true);
  return false;
}

// A block that went more than once may draw more than one answer: a
// receiver that timed out while the first copy was held up on the line asks
// again, and each copy it reads is acknowledged. From there on every answer
// the sender reads may be the one to the block before, and the last of them,
// still on its way, would be taken for the answer to the EOT: the file for
// complete while the receiver never saw its end. So in a file where a block
// went again, the line is let fall quiet for a block's time before the EOT,
// and what came is dropped.
bool YmodemSender::DropStaleReplies(std::size_t blockBytes) {
  const std::uint32_t baud = std::max<std::uint32_t>(line_.Baud(), 300);
  const auto quietMs =
      static_cast<std::uint16_t>(std::min<std::uint64_t>(blockBytes * 10 * 1000 / baud + 500, kReplyWaitMs));
  const std::int32_t enough = DeadlineAfter(kReplyWaitMs);
  for (;;) {
    const std::int16_t c = NextByte(DeadlineAfter(quietMs));
    if (c == kTimedOut) return true;
    if (c == kUserCancel) {
      Fatal("Cancelled", true);
      return false;
    }
    if (c == kLostCarrier) {
      Fatal("Lost Carrier", false);
      return false;
    }
    if (c == CAN && previous_ == CAN) {
      Fatal("Cancelled by Receiver", false);
      return false;
    }
    previous_ = c;
    // A line that never falls quiet is noise: the EOT goes anyway.
    if (DeadlinePassed(enough) != 0) return true;
  }
}

bool YmodemSender::AwaitNextRequest() {
  const std::int32_t deadline = DeadlineAfter(kReplyWaitMs);
  for (;;) {
    const std::int16_t c = NextByte(deadline);
    if (c == CRC_START || c == NAK || c == YMODEM_G_START) return true;
    if (c == kUserCancel) {
      Fatal("Cancelled", true);
      return false;
    }
    if (c == kLostCarrier) {
      Fatal("Lost Carrier", false);
      return false;
    }
    // No request: block 0 goes anyway, and a receiver that missed the EOT's
    // end asks again.
    if (c < 0) return true;
    if (c == CAN && previous_ == CAN) {
      Fatal("Cancelled by Receiver", false);
      return false;
    }
    previous_ = c;
  }
}

// The empty block 0, once the receiver asks for the next file.
bool YmodemSender::EndBatch(bool requested) {
  SetLastMessage("Ending batch");
  if (!requested && !AwaitNextRequest()) return false;
  const std::vector<std::uint8_t> end = FrameYmodemBlock(0, EndOfBatchBlock0(), check_);
  for (int tries = 0; tries < kMostTries; ++tries) {
    Write(end);
    const Reply reply = AwaitReply(kReplyWaitMs);
    if (reply == Reply::Ack) return true;
    if (reply == Reply::Cancel) {
      // A receiver that cancels here did not take every file, whatever the
      // ACKs before said.
      Fatal("Cancelled by Receiver", false);
      return false;
    }
    if (reply == Reply::LostCarrier || reply == Reply::UserCancel) break;
  }
  // Every file was acknowledged; only the end of the batch went unanswered.
  SetLastMessage("No ACK at End");
  return true;
}

YmodemSender::Reply YmodemSender::Settle(std::uint16_t quietMs) {
  const std::uint32_t baud = std::max<std::uint32_t>(line_.Baud(), 300);
  const auto lineMs =
      static_cast<std::int32_t>(std::min<std::uint64_t>(writtenBytes_ * 10 * 1000 / baud, kReplyWaitMs));
  const std::int32_t arrived = writtenAt_ + lineMs;
  // A line that never falls quiet is noise: the block goes again anyway.
  const std::int32_t enough = DeadlineAfter(kReplyWaitMs);
  for (;;) {
    const std::int32_t quietFrom = std::max(ElapsedMs(), arrived);
    const auto waitMs =
        static_cast<std::uint16_t>(std::min<std::int32_t>(quietFrom - ElapsedMs() + quietMs, kReplyWaitMs));
    const std::int16_t c = NextByte(DeadlineAfter(waitMs));
    if (c == kTimedOut) return Reply::Nak;
    if (c == kLostCarrier) return Reply::LostCarrier;
    if (c == kUserCancel) return Reply::UserCancel;
    const std::int16_t before = previous_;
    previous_ = c;
    if (c == ACK) return Reply::Ack;
    if (c == CAN && before == CAN) return Reply::Cancel;
    // NAK, 'C' and noise alike: the same request, or what came with it.
    if (DeadlinePassed(enough) != 0) return Reply::Nak;
  }
}

YmodemSender::Reply YmodemSender::AwaitReply(std::uint16_t waitMs) {
  const std::int32_t deadline = DeadlineAfter(waitMs);
  for (;;) {
    const std::int16_t c = NextByte(deadline);
    if (c == kTimedOut) return Reply::TimedOut;
    if (c == kLostCarrier) return Reply::LostCarrier;
    if (c == kUserCancel) return Reply::UserCancel;
    const std::int16_t before = previous_;
    previous_ = c;
    if (c == ACK) return Reply::Ack;
    if (c == NAK) return Reply::Nak;
    if (c == CRC_START || c == YMODEM_G_START) return Reply::Start;
    if (c == CAN && before == CAN) return Reply::Cancel;
    // Any other byte is noise on the line.
  }
}

std::int16_t YmodemSender::NextByte(std::int32_t deadline) {
  for (;;) {
    const std::int16_t c = watch_.ReadByte(std::min(kLookMs, MsUntil(deadline)));
    if (c >= 0) return c;
    if (watch_.CancelRequested()) return kUserCancel;
    if (!line_.CarrierPresent()) return kLostCarrier;
    if (watch_.Stopping()) return kUserCancel;
    if (DeadlinePassed(deadline) != 0) return kTimedOut;
    line_.Pump();
  }
}

void YmodemSender::Write(const std::vector<std::uint8_t>& bytes) {
  writtenAt_ = ElapsedMs();
  writtenBytes_ = bytes.size();
  for (std::uint8_t b : bytes) line_.PutByte(b);
}

void YmodemSender::Fatal(const char* reason, bool cancel) {
  // Once the watch has stopped, every wait ends at once: whatever the wait
  // reported, the stop is the reason.
  if (watch_.Stopped() == LineWatch::Stop::kNoProgress) {
    reason = "No Progress in 60 s";
    cancel = true;
  } else if (watch_.Stopped() == LineWatch::Stop::kCarrierLost) {
    reason = "Lost Carrier";
    cancel = false;
  }
  if (cancel) SendCancelSequence(line_);
  SetLastMessage(reason);
}

}  // namespace

bool SendYmodem(TransferLine& line, const std::vector<std::string>& paths, BatchFiles* files) {
  YmodemSender sender(line, files);
  return sender.Run(paths);
}

void UploadYmodem(HINSTANCE instance, HWND owner) {
  OFSTRUCT openInfo{};
  HGLOBAL chain = 0;
  const std::int16_t accepted =
      RunFileMultiOpenDialog(instance, owner, "*.*", ".*", DDL_DIRECTORY | DDL_DRIVES, &chain, &openInfo);
  const std::vector<std::string> paths = TakeFileChain(chain);
  if (accepted == 0 || paths.empty()) return;
  BeginTransfer(instance, owner);
  ProgramLine line;
  TransferReport report(line, "YMODEM", TransferDirection::kUpload);
  report.BatchEnded(SendYmodem(line, paths, &report.Files()), static_cast<int>(paths.size()));
  EndTransfer();
}

}  // namespace kestrel
