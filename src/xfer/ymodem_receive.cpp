#include "xfer/ymodem_receive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <span>
#include <string>

#include "comm/timing.h"
#include "platform/windows.h"
#include "xfer/batch_file_info.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/incoming_file.h"
#include "xfer/line_watch.h"
#include "xfer/program_line.h"
#include "xfer/repeated_offers.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"
#include "xfer/ymodem_block.h"

namespace kestrel {

using namespace platform;

namespace {

// While no block 0 has come, 'C' is offered again after this much silence,
// for at most kStartWaitMs: a minute for the far end's sender to start.
constexpr std::uint16_t kOfferMs = 3000;
constexpr std::int32_t kStartWaitMs = 60000;
// Between blocks a sender that is there sends within this, or is asked again.
constexpr std::uint16_t kBlockWaitMs = 10000;
// Within a block the bytes come without pauses.
constexpr std::uint16_t kByteWaitMs = 5000;
constexpr std::uint16_t kLookMs = 1000;
// After a damaged block, what still comes of it is let pass until the line
// has been quiet this long; only then is the block asked for again, so that
// its rest is never read as blocks or EOTs and one damaged block draws one NAK.
constexpr std::uint16_t kQuietMs = 200;
constexpr std::uint16_t kPurgeMostMs = 5000;
// Requests in a row with no good block between them.
constexpr int kMostErrors = 10;
// Bytes that start nothing, between blocks, counted as one error each so many.
constexpr int kNoisePerError = BLOCK_1K + 5;
// A sender's cancel is CAN CAN and often backspaces that wipe them from a
// screen.
constexpr std::uint8_t kBackspace = 0x08;
constexpr char kTempTemplate[] = "YRXXXXXX";
constexpr char kFallbackName[] = "noname";

constexpr std::int16_t kTimedOut = -1;
constexpr std::int16_t kLostCarrier = -2;
constexpr std::int16_t kUserCancel = -3;  // or any other stop of the watch

class YmodemReceiver {
 public:
  YmodemReceiver(TransferLine& line, BatchFiles* files) : line_(line), watch_(line), files_(files) {}
  bool Run();

 private:
  // How a wait for a block ended.
  enum class Got { Block, Bad, Eot, Cancel, TimedOut, LostCarrier, UserCancel, Noise };
  enum class Step { AwaitBlock0, File, EndOfBatch, Fail };

  Step AwaitBlock0();
  Step ReceiveFile();
  bool OpenFile();
  bool FinishFile();

  Got NextBlock(std::uint16_t waitMs);
  bool QuietFollows(bool cancel);
  Got Settled();
  Got ReadBlock(std::size_t size);
  void Purge();
  std::int16_t NextByte(std::uint16_t waitMs);
  bool CountError(const char* reason);
  Step Ended(Got got);
  // The caller's line per file: a file begins with its block 0, and ends
  // kept or failed.
  void StartOfFile();
  void EndOfFile(bool ok, const std::string& path);
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }
  void Tell(const std::string& text) { line_.ShowInTerminal(text.c_str()); }

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it: the user's cancel ends it
  BatchFiles* files_;
  bool inFile_ = false;  // StartOfFile told, EndOfFile not yet
  int errorsInRow_ = 0;
  std::uint32_t errorCount_ = 0;
  bool filesFailed_ = false;
  int filesKept_ = 0;
  std::int16_t previous_ = -1;  // the byte before, for CAN CAN
  std::int16_t pending_ = -1;   // a byte read ahead, to be taken first

  // The block just read.
  std::uint8_t number_ = 0;
  std::size_t size_ = 0;
  std::array<std::uint8_t, BLOCK_1K> data_{};

  // The file being received.
  IncomingFile file_;
  BatchFileInfo info_;
  std::string name_;
  std::uint32_t received_ = 0;  // bytes of it written
  // A file whose block 0 came too often is still received (a YMODEM
  // receiver cannot skip it), but makes no progress.
  RepeatedOffers offers_;
  bool offerRepeated_ = false;
  bool boundStarted_ = false;
};

bool YmodemReceiver::Run() {
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, "Ymodem");
  line_.ShowStatus(kFieldBlockcheck, "CRC");
  SetLastMessage("Waiting for sender");
  Step step = Step::AwaitBlock0;
  for (;;) {
    switch (step) {
      case Step::AwaitBlock0: step = AwaitBlock0(); break;
      case Step::File: step = ReceiveFile(); break;
      case Step::EndOfBatch:
        if (!filesFailed_) SetLastMessage("Done");
        return !filesFailed_;
      case Step::Fail:
        file_.Discard();
        EndOfFile(false, name_);
        return false;
    }
  }
}

// Offers 'C' until block 0 comes: a file's description, or the end of the
// batch.
YmodemReceiver::Step YmodemReceiver::AwaitBlock0() {
  const std::int32_t deadline = DeadlineAfter(kStartWaitMs);
  line_.PutByte(CRC_START);
  for (;;) {
    if (DeadlinePassed(deadline) != 0) {
      SetLastMessage(filesKept_ == 0 ? "No Sender" : "Timeout");
      SendCancelSequence(line_);
      return Step::Fail;
    }
    const Got got = NextBlock(kOfferMs);
    switch (got) {
      case Got::Block: break;
      case Got::TimedOut: line_.PutByte(CRC_START); continue;
      case Got::Eot:
        // The previous file's EOT again: our ACK of it was lost.
        line_.PutByte(ACK);
        continue;
      case Got::Bad:
        Purge();
        if (!CountError("Bad block 0")) return Step::Fail;
        line_.PutByte(NAK);
        continue;
      case Got::Noise: continue;
      default: return Ended(got);
    }
    if (number_ != 0) {
      // The last block of the previous file again: our ACK of it was lost.
      line_.PutByte(ACK);
      continue;
    }
    if (EndsBatch({data_.data(), size_})) {
      line_.PutByte(ACK);
      return Step::EndOfBatch;
    }
    // From the first block 0 on, the batch must move on, whatever the sender
    // sends.
    if (!boundStarted_) {
      boundStarted_ = true;
      watch_.StartProgressBound();
    }
    offerRepeated_ = offers_.CountIsRepeat({data_.data(), size_});
    if (!offerRepeated_) watch_.Progressed();
    info_ = DecodeBatchFileInfo({data_.data(), size_});
    StartOfFile();
    if (!OpenFile()) {
      filesFailed_ = true;
      SendCancelSequence(line_);
      return Step::Fail;
    }
    // The ACK takes the description; the start character asks for the data.
    line_.PutByte(ACK);
    line_.PutByte(CRC_START);
    return Step::File;
  }
}

bool YmodemReceiver::OpenFile() {
  name_ = IncomingFile::UsableName(info_.name);
  if (name_.empty()) name_ = kFallbackName;
  received_ = 0;
  errorsInRow_ = 0;
  line_.ShowStatus(kFieldFilename, name_.c_str());
  line_.ShowStatus(kFieldBytes, "");
  line_.ShowStatus(kFieldBlocksInFile, "");
  line_.ShowNumber(kFieldBytesTransferred, 0);
  line_.ShowNumber(kFieldBlocksTransferred, 0);
  if (info_.length) {
    line_.ShowNumber(kFieldBytes, *info_.length);
    line_.ShowNumber(kFieldBlocksInFile, (*info_.length + BLOCK_1K - 1) / BLOCK_1K);
    line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(BlockCount(*info_.length), line_.Baud()));
  }
  if (!file_.Create(kTempTemplate)) {
    SetLastMessage("Can't Create File");
    Tell("\rCan't create a file for " + name_ + ": " + FileErrorText(file_.error()) + "\r");
    return false;
  }
  file_.SetModified(info_.modified);
  SetLastMessage("Receiving");
  return true;
}

YmodemReceiver::Step YmodemReceiver::ReceiveFile() {
  std::uint32_t expected = 1;  // the data block wanted next
  std::uint32_t blocks = 0;
  bool firstEot = false;
  int noise = 0;
  for (;;) {
    const Got got = NextBlock(kBlockWaitMs);
    if (got != Got::Eot && got != Got::Noise) firstEot = false;
    switch (got) {
      case Got::Block: break;
      case Got::Eot:
        // The first EOT is refused, so that a stray one is not taken for the
        // end; a sender that means it sends it again at once.
        if (!firstEot) {
          firstEot = true;
          line_.PutByte(NAK);
          SetLastMessage("First EOT");
          continue;
        }
        if (info_.length && received_ < *info_.length) {
          // A file shorter than its block 0 said is not the file sent: the
          // EOT is not taken.
          SetLastMessage("File Short");
          Tell("\r" + name_ + ": the sender ended before the announced length\r");
          filesFailed_ = true;
          SendCancelSequence(line_);
          return Step::Fail;
        }
        line_.PutByte(ACK);
        return FinishFile() ? Step::AwaitBlock0 : Step::Fail;
      case Got::Bad:
        Purge();
        if (!CountError("Bad Block")) return Step::Fail;
        line_.PutByte(NAK);
        continue;
      case Got::TimedOut:
        if (!CountError("Timeout")) return Step::Fail;
        // Before the first data block the sender may have missed our start.
        line_.PutByte(expected == 1 ? CRC_START : NAK);
        continue;
      case Got::Noise:
        if (++noise % kNoisePerError == 0) {
          if (!CountError("Noise")) return Step::Fail;
          line_.PutByte(NAK);
        }
        continue;
      default: return Ended(got);
    }
    noise = 0;
    const auto low = static_cast<std::uint8_t>(expected & 0xFF);
    if (number_ == static_cast<std::uint8_t>(low - 1)) {
      // A block we have, sent again because our ACK was lost; block 0 again
      // means our start was lost too.
      line_.PutByte(ACK);
      if (expected == 1) line_.PutByte(CRC_START);
      continue;
    }
    if (number_ != low) {
      SetLastMessage("Out of Sequence");
      SendCancelSequence(line_);
      filesFailed_ = true;
      return Step::Fail;
    }
    // The ACK goes before the write, so that the next block is on its way
    // while the disk works.
    line_.PutByte(ACK);
    std::size_t keep = size_;
    if (info_.length) {
      // The announced length cuts the padding of the last block.
      keep = std::min<std::uint64_t>(size_, *info_.length - received_);
    }
    if (!file_.Write(data_.data(), keep)) {
      SetLastMessage("Write Error");
      Tell("\rWrite error " + name_ + ": " + FileErrorText(file_.error()) + "\r");
      SendCancelSequence(line_);
      filesFailed_ = true;
      return Step::Fail;
    }
    received_ += static_cast<std::uint32_t>(keep);
    if (!offerRepeated_) watch_.Progressed();
    ++expected;
    ++blocks;
    errorsInRow_ = 0;
    line_.ShowNumber(kFieldBytesTransferred, received_);
    line_.ShowNumber(kFieldBlocksTransferred, blocks);
    line_.Pump();
  }
}

bool YmodemReceiver::FinishFile() {
  const std::string kept = file_.Keep(name_, false);
  if (kept.empty()) {
    SetLastMessage("Can't Keep File");
    Tell("\rCan't keep " + name_ + ": " + FileErrorText(file_.error()) + " (left as " + file_.temporaryName() + ")\r");
    filesFailed_ = true;
    EndOfFile(false, name_);
    return true;  // the batch goes on: the sender has its ACK
  }
  ++filesKept_;
  if (!offerRepeated_) watch_.Progressed();
  EndOfFile(true, kept);
  SetLastMessage("End Of File");
  if (kept != name_) Tell("\r" + name_ + " exists: received as " + kept + "\r");
  return true;
}

// ---- Reading ----------------------------------------------------------------------

// The next thing between blocks: a block (read whole), an EOT, a cancel, a
// silence of waitMs, or a byte that starts nothing.
//
// What is left of a block given up on (cut off by a stall, or whose start
// was lost) arrives here as noise, and its data may hold 0x04 and runs of
// CAN. So an EOT counts only when the line is quiet behind it, for a sender
// that means it waits for our answer; and CAN CAN only when nothing but CAN
// and backspaces (which wipe them from a screen) follow before the quiet.
YmodemReceiver::Got YmodemReceiver::NextBlock(std::uint16_t waitMs) {
  std::int16_t c = pending_;
  pending_ = -1;
  if (c < 0) c = NextByte(waitMs);
  if (c == kTimedOut) return Got::TimedOut;
  if (c == kLostCarrier) return Got::LostCarrier;
  if (c == kUserCancel) return Got::UserCancel;
  const std::int16_t before = previous_;
  previous_ = c;
  if (c == SOH) return ReadBlock(BLOCK_SIZE);
  if (c == STX) return ReadBlock(BLOCK_1K);
  if (c == EOT) return QuietFollows(false) ? Got::Eot : Settled();
  if (c == CAN && before == CAN) return QuietFollows(true) ? Got::Cancel : Settled();
  return Got::Noise;
}

// True when the line falls quiet before any byte but (with cancel) CAN and
// backspace; the first other byte is kept for NextBlock.
bool YmodemReceiver::QuietFollows(bool cancel) {
  for (;;) {
    const std::int16_t next = watch_.ReadByte(watch_.QuietMs());
    if (next < 0) return !watch_.Stopping();
    if (!cancel || (next != CAN && next != kBackspace)) {
      pending_ = next;
      return false;
    }
  }
}

// What a wait for the quiet ended in, when it was not the quiet: a byte of
// noise, or the watch's reason to stop.
YmodemReceiver::Got YmodemReceiver::Settled() {
  previous_ = -1;
  if (watch_.CancelRequested()) return Got::UserCancel;
  if (watch_.Stopped() == LineWatch::Stop::kCarrierLost) return Got::LostCarrier;
  if (watch_.Stopping()) return Got::UserCancel;
  return Got::Noise;
}

YmodemReceiver::Got YmodemReceiver::ReadBlock(std::size_t size) {
  previous_ = -1;
  // A block's bytes come within twice its time on the line and a byte's wait
  // more, however slowly they trickle: a block whose bytes come just inside
  // the byte's wait would otherwise take over an hour, and stretch every
  // limit that is looked at only between blocks.
  const std::uint32_t baud = std::max<std::uint32_t>(line_.Baud(), 300);
  const std::uint32_t blockMs = static_cast<std::uint32_t>((size + 4) * 10 * 1000 / baud);
  const std::int32_t blockDeadline = ElapsedMs() + static_cast<std::int32_t>(kByteWaitMs + 2 * blockMs);
  const auto next = [&] { return NextByte(std::min(kByteWaitMs, MsUntil(blockDeadline))); };
  const std::int16_t number = next();
  const std::int16_t complement = next();
  if (number < 0 || complement < 0)
    return number == kUserCancel || complement == kUserCancel ? Got::UserCancel : Got::Bad;
  if ((number ^ 0xFF) != complement) return Got::Bad;
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::int16_t c = next();
    if (c < 0) return c == kUserCancel ? Got::UserCancel : Got::Bad;
    data_[i] = static_cast<std::uint8_t>(c);
    crc = UpdateCrc16(crc, data_[i]);
  }
  const std::int16_t high = next();
  const std::int16_t low = next();
  if (high < 0 || low < 0 || crc != (high << 8 | low)) return Got::Bad;
  number_ = static_cast<std::uint8_t>(number);
  size_ = size;
  return Got::Block;
}

void YmodemReceiver::Purge() {
  // A line that never falls quiet is noise, not the rest of a block: the
  // purge ends after a block's worth of time in any case.
  const std::int32_t deadline = DeadlineAfter(kPurgeMostMs);
  while (watch_.ReadByte(kQuietMs) >= 0 && DeadlinePassed(deadline) == 0) {
  }
  previous_ = -1;
}

std::int16_t YmodemReceiver::NextByte(std::uint16_t waitMs) {
  const std::int32_t deadline = DeadlineAfter(waitMs);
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

bool YmodemReceiver::CountError(const char* reason) {
  ++errorCount_;
  ++errorsInRow_;
  line_.ShowNumber(kFieldErrorCount, errorCount_);
  SetLastMessage(reason);
  if (errorsInRow_ > kMostErrors) {
    SetLastMessage("Too Many Errors");
    SendCancelSequence(line_);
    filesFailed_ = true;
    return false;
  }
  return true;
}

void YmodemReceiver::StartOfFile() {
  if (files_ != nullptr) files_->FileStarts();
  inFile_ = true;
}

void YmodemReceiver::EndOfFile(bool ok, const std::string& path) {
  if (inFile_ && files_ != nullptr) files_->FileEnded(ok, path);
  inFile_ = false;
}

YmodemReceiver::Step YmodemReceiver::Ended(Got got) {
  filesFailed_ = true;
  switch (got) {
    case Got::Cancel: SetLastMessage("Cancelled by Sender"); break;
    case Got::UserCancel:
      // Or another stop of the watch: the transfer made no progress.
      if (!watch_.CancelRequested() && watch_.Stopped() == LineWatch::Stop::kCarrierLost) {
        SetLastMessage("Lost Carrier");
        break;
      }
      SendCancelSequence(line_);
      SetLastMessage(watch_.Stopped() == LineWatch::Stop::kNoProgress ? "No Progress in 60 s" : "Cancelled");
      break;
    case Got::LostCarrier: SetLastMessage("Lost Carrier"); break;
    default: break;
  }
  return Step::Fail;
}

}  // namespace

bool ReceiveYmodem(TransferLine& line, BatchFiles* files) {
  YmodemReceiver receiver(line, files);
  return receiver.Run();
}

void DownloadYmodem(HINSTANCE instance, HWND owner) {
  BeginTransfer(instance, owner);
  ProgramLine line;
  TransferReport report(line, "YMODEM", TransferDirection::kDownload);
  report.BatchEnded(ReceiveYmodem(line, &report.Files()), -1);
  EndTransfer();
}

}  // namespace kestrel
