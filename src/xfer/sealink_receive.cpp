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
#include "xfer/sealink_header.h"
#include "xfer/transfer_frame.h"

namespace kestrel {

using namespace platform;

namespace {

constexpr char kTempTemplate[] = "MRXXXXXX";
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
  Step HandleBlock(int number);
  Step AcceptHeader();
  Step AcceptData(int number);
  Step ShowCounts();
  bool Finish();
  bool Fail();
  void ShowErrorsFixed(const char* format);
  void SendSealinkReply(bool accept, std::int32_t number);
  const char* ReadSealinkBlock(std::uint8_t* buffer);
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it: the user's cancel ends it
  char tempName_[sizeof kTempTemplate] = {};
  HFILE temp_ = HFILE_ERROR;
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
  std::memcpy(tempName_, kTempTemplate, sizeof kTempTemplate);
  // A failure here shows as a write error at the first data block.
  temp_ = DosCreateUnique(tempName_);
  line_.ShowStatus(kFieldProtocol, "Sealink");
  line_.ShowStatus(kFieldBlocksInFile, "");
  line_.ShowStatus(kFieldBytes, "");
  Step step = Step::Request;
  for (;;) {
    // A wait the watch stopped ends the file, whatever step it was in.
    if (watch_.Check() != LineWatch::Stop::kNone) step = Step::Fail;
    switch (step) {
      case Step::Request:
        step = Request();
        break;
      case Step::Listen:
        step = Listen();
        break;
      case Step::Finish:
        return Finish();
      case Step::Fail:
        return Fail();
    }
  }
}

SealinkReceiver::Step SealinkReceiver::Request() {
  if (expectedBlock_ > 1) ++errorCount_;
  line_.ShowNumber(kFieldErrorCount, errorCount_);
  ++retries_;
  if (retries_ > kMaxRetries) {
    SetLastMessage("To Many Errors");
    ShowErrorsFixed("\r  %lu errors detected and fixed in %ld blocks.");
    return Step::Fail;
  }
  if (retries_ == 0) useCrc_ = false;
  line_.ShowStatus(kFieldBlockcheck, useCrc_ ? "CRC" : "Checksum");
  SendSealinkReply(false, expectedBlock_);
  char text[48];
  std::snprintf(text, sizeof text, "NAK block %ld %s", static_cast<long>(expectedBlock_), reason_);
  SetLastMessage(text);
  return Step::Listen;
}

SealinkReceiver::Step SealinkReceiver::Listen() {
  reason_ = "";
  if (!line_.CarrierPresent()) {
    SetLastMessage("Lost Carrier");
    ShowErrorsFixed("\r  %lu errors detected and fixed in %ld blocks.");
    return Step::Fail;
  }
  const std::int32_t deadline = DeadlineAfter(kListenTimeoutMs);
  for (;;) {
    if (DeadlinePassed(deadline) != 0) {
      reason_ = "Time Expired";
      return Step::Request;
    }
    std::int16_t c = watch_.ReadByte(MsUntil(deadline));
    if (watch_.Stopped() != LineWatch::Stop::kNone) return Step::Fail;
    if (c == EOT) {
      // An EOT before every announced block has come is noise or a stray;
      // it does not renew the deadline either.
      if (totalBlocks_ != 0 && totalBlocks_ != expectedBlock_) continue;
      // The first EOT is refused so that a stray one is not taken for the end;
      // the sender repeats a real one at once.
      SendSealinkReply(false, expectedBlock_);
      SetLastMessage("NAK EOT");
      c = watch_.ReadByte(kSecondEotMs);
      // A stray EOT, the tail of a window sent before our request for the
      // header, is followed by the header the sender now sends again: it is
      // taken as a block, not swallowed by a request that would send the
      // sender back to the header once more, and again after every copy.
      if (c != EOT && c != SOH) return Step::Request;
    }
    if (c == EOT) {
      SendSealinkReply(true, expectedBlock_);
      SetLastMessage("ACK EOT");
      if (expectedBlock_ > 1) return Step::Finish;
      // An EOT right after the header of an empty file ends that file; one
      // where a header is expected ends the batch.
      return headerAccepted_ && totalBlocks_ == 0 ? Step::Finish : Step::Fail;
    }
    if (c == SOH) {
      const std::int16_t number = watch_.ReadByte(kNumberByteMs);
      const std::int16_t complement = watch_.ReadByte(kNumberByteMs);
      // A time-out on either read gives -1, which never matches.
      if (complement != 255 - number) continue;
      return HandleBlock(number);
    }
  }
}

SealinkReceiver::Step SealinkReceiver::HandleBlock(int number) {
  const int low = static_cast<int>(expectedBlock_ & 0xFF);
  if (number == 0 && expectedBlock_ <= 1) return AcceptHeader();
  if (number == low) return AcceptData(number);
  if (number > low && number <= low + kAheadReach) {
    // Sent before the sender had our last request: no reply, and its bytes
    // pass through Listen as ordinary bytes.
    return Step::Listen;
  }
  // An old block, sent again because our ACK was lost: acknowledge it once
  // more so that the sender's window moves on; its data are not used.
  ReadSealinkBlock(data_);
  SendSealinkReply(true, number);
  return ShowCounts();
}

SealinkReceiver::Step SealinkReceiver::AcceptHeader() {
  // Read into a scratch block so that a damaged copy of the header, sent
  // again, leaves an accepted one as it was.
  std::uint8_t block[kSealinkHeaderSize];
  if (const char* failure = ReadSealinkBlock(block)) {
    reason_ = failure;
    return Step::Request;
  }
  SendSealinkReply(true, 0);
  std::memcpy(header_, block, sizeof header_);
  const SealinkHeader fields = DecodeSealinkHeader(header_);
  ReceivedFileName(fields.name, fileName_);
  headerAccepted_ = true;
  remaining_ = fields.length;
  totalBlocks_ = fields.length != 0 ? SealinkTotalBlocks(fields.length) : 0;
  line_.ShowMinutes(kFieldTransferTime,
                    EstimateMinutes(static_cast<std::uint32_t>(totalBlocks_), line_.Baud()));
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
  if (const char* failure = ReadSealinkBlock(data_)) {
    reason_ = failure;
    return Step::Request;
  }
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
  if (count != 0 && _lwrite(temp_, data_, count) != count) {
    line_.ShowInTerminal("\rWrite error (disk full?)\r");
    ShowErrorsFixed("\r  %lu errors detected and fixed in %ld blocks.");
    return Step::Fail;
  }
  retries_ = 0;
  ++expectedBlock_;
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
  if (errorCount_ > 2) ShowErrorsFixed("\r%lu errors detected and fixed in %ld blocks.");
  const SealinkHeader fields = DecodeSealinkHeader(header_);
  // Date word 0: the sender did not know the date; the file keeps the time
  // of its writing.
  if (fields.date != 0 && temp_ != HFILE_ERROR) DosSetFileTime(temp_, fields.date, fields.time);
  if (temp_ != HFILE_ERROR) _lclose(temp_);
  temp_ = HFILE_ERROR;
  char line[96];
  if (fileName_[0] == '\0') {
    std::snprintf(line, sizeof line, "\rNo usable file name: received as %s\r", tempName_);
    line_.ShowInTerminal(line);
  } else if (DosRename(tempName_, fileName_) != 0) {
    // The rename replaces an existing file of that name in one step; when it
    // fails the data stay under the temporary name, and the user is told.
    std::snprintf(line, sizeof line, "\rCan't rename %s to %s\r", tempName_, fileName_);
    line_.ShowInTerminal(line);
  }
  return true;
}

bool SealinkReceiver::Fail() {
  if (watch_.CancelRequested()) {
    // The user stopped the receive: the sender is told so, and the batch is over.
    SetLastMessage("Cancelled");
    SendCancelSequence(line_);
  }
  // Only a file this receive created is deleted: when the creation failed,
  // the name may belong to someone else's file.
  if (temp_ != HFILE_ERROR) {
    _lclose(temp_);
    DosDelete(tempName_);
  }
  temp_ = HFILE_ERROR;
  return false;
}

void SealinkReceiver::ShowErrorsFixed(const char* format) {
  if (errorCount_ == 0) return;
  char line[96];
  std::snprintf(line, sizeof line, format, static_cast<unsigned long>(errorCount_),
                static_cast<long>(expectedBlock_ - 1));
  line_.ShowInTerminal(line);
}

void SealinkReceiver::SendSealinkReply(bool accept, std::int32_t number) {
  const auto low = static_cast<std::uint8_t>(number & 0xFF);
  const std::uint8_t reply[3] = {
      accept ? ACK : (useCrc_ ? CRC_START : NAK),
      low,
      static_cast<std::uint8_t>(0xFF - low),
  };
  for (std::uint8_t byte : reply) line_.PutByte(byte);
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
    return nullptr;
  }
  if (watch_.ReadByte(kCheckByteMs) != sum) return "Check";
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
  while (ReceiveSealinkFile(line)) {
  }
  EndTransfer();
}

}  // namespace kestrel
