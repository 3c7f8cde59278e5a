#include "xfer/sealink_receive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/timing.h"
#include "platform/windows.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/line_watch.h"
#include "xfer/program_line.h"
#include "xfer/received_file.h"
#include "xfer/sealink_header.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"

namespace kestrel {

using namespace platform;

namespace {

// Last Message once the sender's EOT where a header would come is accepted.
constexpr char kBatchEndMessage[] = "ACK EOT";
constexpr std::uint16_t kListenTimeoutMs = 5000;
constexpr std::uint16_t kSecondEotMs = 2000;
constexpr std::uint16_t kNumberByteMs = 500;
constexpr std::uint16_t kDataByteMs = 5000;
constexpr std::uint16_t kCheckByteMs = 500;
// A block up to this far beyond the expected one was already on the line when
// the sender got our last request: it is let pass as ordinary bytes.
constexpr int kAheadReach = 100;

// retries starts here and rises with every request: at 0 the receiver falls
// back to checksum blocks, above kMaxRetries it gives up.
constexpr std::int16_t kFirstRetry = -10;
constexpr std::int16_t kMaxRetries = 10;
// A run of CAN, followed by nothing but backspaces and then silence, is the
// sender's cancel; it must be this long, for two CAN can end a block's check
// by chance.
constexpr int kCancelCans = 3;
constexpr std::int16_t kNothing = -1;

// The state of one file's receive, fresh for each file. Block counters are 32
// bits so that files of more than 32767 blocks go through; on the line only
// their low 8 bits appear.
class SealinkReceiver {
 public:
  explicit SealinkReceiver(TransferLine& line) : line_(line), watch_(line) {}
  bool Receive();

 private:
  enum class Step { Request, Listen, Finish, Fail };

  Step Request();
  Step Listen();
  Step TakeEot();
  Step HandleBlock(int number);
  Step AcceptHeader();
  Step AcceptData(int number);
  Step BlockFailed(const char* failure);
  Step ShowCounts();
  bool Finish();
  bool Fail();
  Step GiveUp(const char* text);
  void SendSealinkReply(bool accept, std::int32_t number);
  const char* ReadSealinkBlock(std::uint8_t* buffer);
  void SkipBlock();
  bool QuietFollows();
  void BlockCame(bool progress);
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }

  TransferLine& line_;
  LineWatch watch_;      // every wait goes through it: the user's cancel ends it
  ReceivedFile file_;    // the temporary file, which takes its name at the end
  bool gaveUp_ = false;  // our side ended the file: the sender is told
  bool senderCancelled_ = false;
  std::int32_t listenDeadline_ = 0;  // when Listen gives up waiting for a block
  std::int16_t pending_ = kNothing;  // a byte read but not yet looked at
  bool heardSender_ = false;         // a byte has come: the progress bound runs
  char fileName_[kHeaderNameSize] = {};
  bool headerAccepted_ = false;
  std::int32_t expectedBlock_ = 0;
  std::int16_t retries_ = kFirstRetry;
  bool useCrc_ = true;
  std::uint32_t errorCount_ = 0;
  std::int32_t totalBlocks_ = 0;
  std::uint32_t remaining_ = 0;
  const char* reason_ = "Init";
  std::uint8_t header_[kSealinkHeaderSize] = {};
  std::uint8_t data_[BLOCK_SIZE] = {};
};

bool SealinkReceiver::Receive() {
  reason_ = "Init";
  line_.Pump();
  // In the current directory. A failure here shows as a write error, with its
  // cause, at the first data block.
  file_.Create("");
  line_.ShowStatus(kFieldProtocol, "Sealink");
  line_.ShowStatus(kFieldBlocksInFile, "");
  line_.ShowStatus(kFieldBytes, "");
  Step step = Step::Request;
  for (;;) {
    // A wait the watch stopped ends the file, whatever step it was in.
    if (watch_.Check() != LineWatch::Stop::kNone) step = Step::Fail;
    switch (step) {
      case Step::Request: step = Request(); break;
      case Step::Listen: step = Listen(); break;
      case Step::Finish: return Finish();
      case Step::Fail: return Fail();
    }
  }
}

SealinkReceiver::Step SealinkReceiver::Request() {
  if (expectedBlock_ > 1) ++errorCount_;
  line_.ShowNumber(kFieldErrorCount, errorCount_);
  ++retries_;
  if (retries_ > kMaxRetries) return GiveUp("To Many Errors");
  if (retries_ == 0) useCrc_ = false;
  line_.ShowStatus(kFieldBlockcheck, useCrc_ ? "CRC" : "Checksum");
  SendSealinkReply(false, expectedBlock_);
  char text[48];
  std::snprintf(text, sizeof text, "NAK block %ld %s", static_cast<long>(expectedBlock_), reason_);
  SetLastMessage(text);
  listenDeadline_ = DeadlineAfter(kListenTimeoutMs);
  return Step::Listen;
}

// Our side ends the file (and the batch): the sender is told with the cancel
// sequence (in Fail), so that it does not go on sending to nobody.
SealinkReceiver::Step SealinkReceiver::GiveUp(const char* text) {
  SetLastMessage(text);
  gaveUp_ = true;
  return Step::Fail;
}

// A block came: the 5 s wait for the next starts afresh. A block that moved
// the receive on starts the progress bound afresh too.
void SealinkReceiver::BlockCame(bool progress) {
  listenDeadline_ = DeadlineAfter(kListenTimeoutMs);
  if (progress) watch_.Progressed();
}

// True when nothing comes for the quiet time: the sender has stopped sending.
// A byte that comes is kept for Listen.
bool SealinkReceiver::QuietFollows() {
  const std::int16_t next = watch_.ReadByte(watch_.QuietMs());
  if (next < 0) return !watch_.Stopping();
  pending_ = next;
  return false;
}

// Waits for a block, an EOT or a cancel until listenDeadline_, which every
// block renews. Once the sender has been heard at all, the progress bound
// runs: a sender that sends blocks ahead of the expected one, or old ones,
// again and again keeps the wait open, but not for ever. (Before that, the
// limit on requests ends a silent start.)
SealinkReceiver::Step SealinkReceiver::Listen() {
  reason_ = "";
  if (!line_.CarrierPresent()) {
    SetLastMessage("Lost Carrier");
    return Step::Fail;
  }
  for (;;) {
    if (DeadlinePassed(listenDeadline_) != 0) {
      reason_ = "Time Expired";
      return Step::Request;
    }
    std::int16_t c = pending_;
    pending_ = kNothing;
    if (c == kNothing) {
      // Read a quiet time at most, so that the silence after a cancel is seen.
      c = watch_.ReadByte(std::min(watch_.QuietMs(), MsUntil(listenDeadline_)));
      if (watch_.Stopping()) return Step::Fail;
      if (c < 0) {
        if (watch_.EndsWithCans(kCancelCans)) {
          senderCancelled_ = true;
          return Step::Fail;
        }
        continue;
      }
      if (!heardSender_) {
        heardSender_ = true;
        watch_.StartProgressBound();
      }
    }
    if (c == EOT) {
      // An EOT before every announced block has come is noise or a stray;
      // it does not renew the deadline either.
      if (totalBlocks_ != 0 && totalBlocks_ != expectedBlock_) continue;
      const Step step = TakeEot();
      if (step != Step::Listen) return step;
      continue;
    }
    if (c == SOH) {
      line_.ExpectBytes(static_cast<std::uint16_t>(2 + BLOCK_SIZE + (useCrc_ ? 2 : 1)));
      const std::int16_t number = watch_.ReadByte(kNumberByteMs);
      const std::int16_t complement = watch_.ReadByte(kNumberByteMs);
      if (watch_.Stopping()) return Step::Fail;
      // A time-out on either read gives -1, which never matches.
      if (complement != 255 - number) {
        // The rest of the block goes by unread: its data may hold 04 04, a
        // run of CAN, an SOH.
        SkipBlock();
        continue;
      }
      const Step step = HandleBlock(number);
      if (step != Step::Listen) return step;
    }
  }
}

// An EOT that may end the file or the batch. It counts only when the line is
// quiet after it, for the sender waits for our answer: a byte right behind it
// makes it data (04 04 in a block whose start was lost). Step::Listen when it
// was none.
SealinkReceiver::Step SealinkReceiver::TakeEot() {
  if (!QuietFollows()) return watch_.Stopping() ? Step::Fail : Step::Listen;
  // The first EOT is refused so that a stray one is not taken for the end;
  // the sender repeats a real one at once.
  SendSealinkReply(false, expectedBlock_);
  SetLastMessage("NAK EOT");
  const std::int16_t c = watch_.ReadByte(kSecondEotMs);
  if (watch_.Stopping()) return Step::Fail;
  if (c == SOH) {
    // A stray EOT, the tail of a window sent before our request for the
    // header, is followed by the header the sender now sends again: it is
    // taken as a block, not swallowed by a request that would send the
    // sender back to the header once more, and again after every copy.
    pending_ = SOH;
    return Step::Listen;
  }
  if (c != EOT || !QuietFollows()) return watch_.Stopping() ? Step::Fail : Step::Request;
  SendSealinkReply(true, expectedBlock_);
  SetLastMessage("ACK EOT");
  if (expectedBlock_ > 1) return Step::Finish;
  // An EOT right after the header of an empty file ends that file; one
  // where a header is expected ends the batch.
  return headerAccepted_ && totalBlocks_ == 0 ? Step::Finish : Step::Fail;
}

// A block that will not be used (ahead of the expected one, or with a bad
// complement): its bytes are read and dropped, so that none of them is taken
// for an EOT, a cancel or the start of a block. A gap ends it early, so that
// a sender that sends bare block starts cannot hold the wait.
void SealinkReceiver::SkipBlock() {
  const int length = static_cast<int>(BLOCK_SIZE) + (useCrc_ ? 2 : 1);
  for (int i = 0; i < length; ++i) {
    if (watch_.ReadByte(kNumberByteMs) < 0) break;
  }
  watch_.ForgetTail();
}

SealinkReceiver::Step SealinkReceiver::HandleBlock(int number) {
  const int low = static_cast<int>(expectedBlock_ & 0xFF);
  if (number == 0 && expectedBlock_ <= 1) return AcceptHeader();
  if (number == low) return AcceptData(number);
  if (number > low && number <= low + kAheadReach) {
    // Sent before the sender had our last request: no reply, and it is not
    // read as a block: the resent expected block may follow right behind.
    SkipBlock();
    BlockCame(false);
    return Step::Listen;
  }
  // An old block, sent again because our ACK was lost: acknowledge it once
  // more so that the sender's window moves on; its data are not used.
  ReadSealinkBlock(data_);
  SendSealinkReply(true, number);
  BlockCame(false);
  return ShowCounts();
}

// A block read that failed: the request for it again, unless what came was
// the sender's cancel (a run of CAN where the block's bytes should be, then
// silence).
SealinkReceiver::Step SealinkReceiver::BlockFailed(const char* failure) {
  if (watch_.EndsWithCans(kCancelCans) && QuietFollows()) {
    senderCancelled_ = true;
    return Step::Fail;
  }
  if (watch_.Stopping()) return Step::Fail;
  reason_ = failure;
  return Step::Request;
}

SealinkReceiver::Step SealinkReceiver::AcceptHeader() {
  // Read into a scratch block so that a damaged copy of the header, sent
  // again, leaves an accepted one as it was.
  std::uint8_t block[kSealinkHeaderSize];
  if (const char* failure = ReadSealinkBlock(block)) return BlockFailed(failure);
  SendSealinkReply(true, 0);
  BlockCame(!headerAccepted_);
  std::memcpy(header_, block, sizeof header_);
  const SealinkHeader fields = DecodeSealinkHeader(header_);
  ReceivedFileName(fields.name, fileName_);
  headerAccepted_ = true;
  remaining_ = fields.length;
  totalBlocks_ = fields.length != 0 ? SealinkTotalBlocks(fields.length) : 0;
  line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(static_cast<std::uint32_t>(totalBlocks_), line_.Baud()));
  SetLastMessage("Receiving..");
  if (totalBlocks_ != 0) {
    line_.ShowNumber(kFieldBlocksInFile, static_cast<std::uint32_t>(totalBlocks_ - 1));
    line_.ShowNumber(kFieldBytes, fields.length);
  }
  line_.ShowStatus(kFieldFilename, fileName_);
  expectedBlock_ = 1;
  return ShowCounts();
}

SealinkReceiver::Step SealinkReceiver::AcceptData(int number) {
  if (const char* failure = ReadSealinkBlock(data_)) return BlockFailed(failure);
  // The reply goes out before the write, so that the sender's window moves
  // on while the disk is busy.
  SendSealinkReply(true, number);
  // The file ends exactly at the announced length: the fill of the last block
  // is not written. Without a length every byte is kept.
  UINT count = static_cast<UINT>(BLOCK_SIZE);
  if (totalBlocks_ != 0) {
    count = static_cast<UINT>(std::min<std::uint32_t>(remaining_, BLOCK_SIZE));
    remaining_ -= count;
  }
  if (count != 0 && !file_.Write(data_, count)) {
    char text[96];
    std::snprintf(text, sizeof text, "\rWrite error (%s)\r", FileErrorText(file_.Error()).c_str());
    line_.ShowInTerminal(text);
    gaveUp_ = true;
    return Step::Fail;
  }
  retries_ = 0;
  ++expectedBlock_;
  BlockCame(true);
  return ShowCounts();
}

SealinkReceiver::Step SealinkReceiver::ShowCounts() {
  const auto blocks = static_cast<std::uint32_t>(expectedBlock_ - 1);
  line_.ShowNumber(kFieldBlocksTransferred, blocks);
  line_.ShowNumber(kFieldBytesTransferred, blocks * BLOCK_SIZE);
  // The status window is painted only when messages are handled: without
  // this it would show nothing of a file until the next file begins.
  line_.Pump();
  return Step::Listen;
}

bool SealinkReceiver::Finish() {
  // Errors are told as fixed only for a file that came whole: a failed one
  // fixed nothing.
  if (errorCount_ > 2) {
    char line[96];
    std::snprintf(line, sizeof line, "\r%lu errors detected and fixed in %ld blocks.",
                  static_cast<unsigned long>(errorCount_), static_cast<long>(expectedBlock_ - 1));
    line_.ShowInTerminal(line);
  }
  const SealinkHeader fields = DecodeSealinkHeader(header_);
  // Date word 0: the sender did not know the date; the file keeps the time
  // of its writing.
  if (fields.date != 0) file_.SetTime(fields.date, fields.time);
  // The name is the sender's, so it never replaces a file: one that is taken,
  // or that would be read as the program's own, is kept under another, and
  // the terminal says which.
  const KeptFile kept = file_.KeepAnnounced(fileName_, kHeaderNameMaxLength);
  if (!kept.note.empty()) line_.ShowInTerminal(kept.note.c_str());
  return kept.kept;
}

// The end of the batch as well as every failure. A receive that gave up, or
// that the user stopped, tells the sender with the cancel sequence; the
// batch is over either way. The temporary file goes; when it could not be
// created there is none.
bool SealinkReceiver::Fail() {
  const LineWatch::Stop stop = watch_.Stopped();
  if (stop == LineWatch::Stop::kCarrierLost) {
    SetLastMessage("Lost Carrier");
  } else if (stop == LineWatch::Stop::kNoProgress) {
    GiveUp("No Progress in 60 s");
  } else if (stop == LineWatch::Stop::kCancelRequested) {
    SetLastMessage("Cancelled");
  } else if (senderCancelled_) {
    SetLastMessage("Cancel Received");
  }
  if ((gaveUp_ || stop == LineWatch::Stop::kCancelRequested) && line_.CarrierPresent()) {
    SendCancelSequence(line_);
  }
  file_.Discard();
  return false;
}

void SealinkReceiver::SendSealinkReply(bool accept, std::int32_t number) {
  const auto low = static_cast<std::uint8_t>(number & 0xFF);
  const std::uint8_t reply[3] = {
      accept ? ACK : (useCrc_ ? CRC_START : NAK),
      low,
      static_cast<std::uint8_t>(0xFF - low),
  };
  for (std::uint8_t byte : reply) line_.PutByte(byte);
  // What came before our reply can no longer be the start of a cancel.
  watch_.ForgetTail();
}

// nullptr when the 128 data bytes and their check are good, else the reason:
// "Short" (a data byte missing for 5 s), "CRC  " or "Check".
const char* SealinkReceiver::ReadSealinkBlock(std::uint8_t* buffer) {
  std::uint16_t crc = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    const std::int16_t c = watch_.ReadByte(kDataByteMs);
    if (c < 0) return "Short";
    buffer[i] = static_cast<std::uint8_t>(c);
    if (useCrc_) {
      crc = UpdateCrc16(crc, buffer[i]);
    } else {
      sum = static_cast<std::uint8_t>(sum + buffer[i]);
    }
  }
  if (useCrc_) {
    const std::int16_t high = watch_.ReadByte(kCheckByteMs);
    const std::int16_t lowByte = watch_.ReadByte(kCheckByteMs);
    if (high != (crc >> 8) || lowByte != (crc & 0xFF)) return "CRC  ";
  } else if (watch_.ReadByte(kCheckByteMs) != sum) {
    return "Check";
  }
  // A good block's bytes are data, whatever they hold.
  watch_.ForgetTail();
  return nullptr;
}

}  // namespace

bool ReceiveSealinkFile(TransferLine& line) {
  SealinkReceiver receiver(line);
  return receiver.Receive();
}

void DownloadSealink(HINSTANCE instance, HWND owner) {
  BeginTransfer(instance, owner);
  ProgramLine line;
  TransferReport report(line, "SEAlink", TransferDirection::kDownload);
  bool batchEnded = false;
  for (;;) {
    report.FileStarts();
    if (ReceiveSealinkFile(line)) {
      report.FileEnded(true, nullptr);
      continue;
    }
    // The receive ends the batch whether it failed or the sender said that
    // no file is left: a file that had begun (its header came) failed, and
    // an EOT where a header is expected is the end of the batch.
    if (!line.Shown(kFieldFilename).empty()) {
      report.FileEnded(false, nullptr);
    } else {
      batchEnded = line.Shown(kFieldLastMessage) == kBatchEndMessage;
    }
    break;
  }
  report.BatchEnded(batchEnded, -1);
  EndTransfer();
}

}  // namespace kestrel
