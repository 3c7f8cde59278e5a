#include "xfer/zmodem_receive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comm/timing.h"
#include "core/zmodem_settings.h"
#include "platform/windows.h"
#include "xfer/batch_file_info.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/crc32.h"
#include "xfer/file_crc32.h"
#include "xfer/incoming_file.h"
#include "xfer/line_watch.h"
#include "xfer/program_line.h"
#include "xfer/repeated_offers.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"
#include "xfer/zmodem_frame.h"

namespace kestrel {

using namespace platform;
using namespace zmodem;

namespace {

// The longest silence inside a frame or between frames before the receiver
// asks again: a sender answers a request within a second or two, and streams
// its data without pauses.
constexpr std::uint16_t kSilenceMs = 10000;
// Waits are cut into looks of this length, so that a lost carrier and the
// user's Esc are seen within a second however long the wait.
constexpr std::uint16_t kLookMs = 1000;
// ZRINIT is offered this many times, kSilenceMs apart, before the receive
// gives up: a minute for the far end's sender to start.
constexpr int kInviteTries = 6;
// Requests in a row (ZRPOS, ZNAK) with no good data between them.
constexpr int kMostErrors = 10;
// After our ZFIN the sender says "OO" (over and out) and is gone.
constexpr std::uint16_t kOverAndOutMs = 1000;
// What a sender may still have on its way when it gets our ZRPOS, before we
// have seen it recover once: a pipe's worth (64 KiB) between it and the line.
// Once it has recovered, what came between our request and its data is the
// measure, never less than the floor.
constexpr std::size_t kFirstBacklog = 65536;
constexpr std::size_t kBacklogFloor = 4096;
// A sender that sends for this long without a header we can use has lost our
// request (or is noise): it is asked again.
constexpr std::uint32_t kGarbageSeconds = 10;
// The name a file is kept under when the sender's name is of no use.
constexpr char kFallbackName[] = "noname";
constexpr char kTempTemplate[] = "ZRXXXXXX";
// Status: data are counted in blocks of 1 KiB, the subpacket most senders use.
constexpr std::uint32_t kStatusBlock = 1024;

// What a wait for a byte gave instead of a byte.
constexpr std::int16_t kTimedOut = -1;
constexpr std::int16_t kLostCarrier = -2;
constexpr std::int16_t kUserCancel = -3;  // or any other stop of the watch

std::uint32_t StatusBlocks(std::uint32_t bytes) { return (bytes + kStatusBlock - 1) / kStatusBlock; }

class ZmodemReceiver {
 public:
  ZmodemReceiver(TransferLine& line, const ZmodemReceiveOptions& options)
      : line_(line), watch_(line), options_(options) {
    reader_.SetDropControls(options.escapeControls);
    subpacket_.SetDropControls(options.escapeControls);
  }
  bool Run();

 private:
  enum class Step { Invite, AwaitFrame, Data, EndSession, Fail };

  // What a wait for a header brought.
  struct Incoming {
    enum class Kind { Header, Bad, Cancel, TimedOut, Garbage, LostCarrier, UserCancel } kind;
    Header header;
    HeaderFormat format = HeaderFormat::Hex;
  };
  // What a wait for a data subpacket brought.
  enum class Packet { Good, Bad, TooLong, Cancel, TimedOut, LostCarrier, UserCancel };

  Step AwaitFrame();
  Step HandleSinit(HeaderFormat format);
  Step HandleFile(const Header& header, HeaderFormat format);
  Step HandleCommand(HeaderFormat format);
  Step ReceiveData();
  Step ReceiveSubpackets(std::uint32_t dataPosition, HeaderFormat format);
  Step FinishFile();
  bool EndSession();
  bool Fail();
  // The steps every wait ends in the same way. Stopped: the watch stopped the
  // wait (the user's cancel, the carrier, or no progress for too long).
  Step Stopped();
  Step CancelledBySender();
  Step LostCarrier();
  Step TooManyErrors();

  std::int16_t NextByte(std::uint16_t silenceMs);
  // Ends as Garbage after garbageLimit bytes without a header, or at the
  // deadline when one is given.
  Incoming ReadHeader(std::size_t garbageLimit, std::optional<std::int32_t> deadline = std::nullopt);
  Packet ReadSubpacket(HeaderFormat format);
  bool OpenFile(const Header& header, HeaderFormat format, const BatchFileInfo& info);
  bool ResumeMatches(std::uint32_t length);

  void SendHex(const Header& header);
  void SendInvite();
  // mid: the sender may be sending (not the answer to its ZFILE).
  void SendZrpos(bool mid = true);
  void CountError(const char* reason);
  std::size_t ExpectedBacklog() const;
  std::size_t GarbageLimit() const;
  // The time the line takes to carry as much as a wait for a header allows:
  // how much longer than the progress bound a recovery may take before the
  // data come again at the offset we asked for.
  std::uint32_t BacklogMs() const;
  void ShowProgress();
  // The caller's line per file: a file begins once its ZFILE has come whole,
  // and ends kept, refused or failed.
  void StartOfFile();
  void EndOfFile(bool ok, const std::string& path);
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }
  void Tell(const std::string& text) { line_.ShowInTerminal(text.c_str()); }

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it: the user's cancel ends it
  const ZmodemReceiveOptions options_;
  HeaderReader reader_;
  SubpacketReader subpacket_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> attn_;  // what the sender wants before a ZRPOS
  int tries_ = 0;                   // ZRINIT offers without an answer
  int errorsInRow_ = 0;
  std::uint32_t errorCount_ = 0;
  bool filesFailed_ = false;
  int filesKept_ = 0;

  // The file being received.
  IncomingFile file_;
  std::string name_;  // the name it is to be kept under
  bool resumed_ = false;
  std::uint32_t pos_ = 0;        // bytes of the file received and written
  std::uint32_t announced_ = 0;  // its length as the sender gave it (0: not given)
  std::size_t backlog_ = 0;      // the most the sender had on its way after a ZRPOS
  bool backlogKnown_ = false;
  std::size_t garbageSinceZrpos_ = 0;
  bool awaitingRecovery_ = false;  // a ZRPOS went out and its ZDATA has not come
  bool inFile_ = false;            // StartOfFile told, EndOfFile not yet
  // A file offered too often is skipped, so that a sender going round in
  // circles neither fills the directory with copies nor keeps the session alive.
  RepeatedOffers offers_;
  bool boundStarted_ = false;
};

bool ZmodemReceiver::Run() {
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, "Zmodem");
  SetLastMessage("Waiting for sender");
  Step step = Step::Invite;
  for (;;) {
    switch (step) {
      case Step::Invite:
        SendInvite();
        step = Step::AwaitFrame;
        break;
      case Step::AwaitFrame: step = AwaitFrame(); break;
      case Step::Data: step = ReceiveData(); break;
      case Step::EndSession: return EndSession();
      case Step::Fail: return Fail();
    }
  }
}

// ---- Between files --------------------------------------------------------------

ZmodemReceiver::Step ZmodemReceiver::AwaitFrame() {
  // Between files the line may carry anything (a shell's echo, "rz\r"): it
  // counts only as a wait for the sender, which is asked again after it, as
  // long as a silence would last however slowly it comes.
  const Incoming in = ReadHeader(static_cast<std::size_t>(line_.Baud()), DeadlineAfter(kSilenceMs));
  switch (in.kind) {
    case Incoming::Kind::Header:
      // The sender is there: from now on the session must move on, whatever
      // it sends (its ZRQINIT, a ZSINIT or a command, over and over).
      if (!boundStarted_) {
        boundStarted_ = true;
        watch_.StartProgressBound(BacklogMs());
      }
      break;
    case Incoming::Kind::Cancel: return CancelledBySender();
    case Incoming::Kind::UserCancel: return Stopped();
    case Incoming::Kind::LostCarrier: return LostCarrier();
    case Incoming::Kind::Bad:
    case Incoming::Kind::TimedOut:
    case Incoming::Kind::Garbage:
      if (++tries_ >= kInviteTries) {
        SetLastMessage(filesKept_ == 0 ? "No Sender" : "Timeout");
        SendCancelSequence(line_);
        filesFailed_ = true;
        return Step::Fail;
      }
      return Step::Invite;
  }
  switch (in.header.type) {
    case ZSINIT: return HandleSinit(in.format);
    case ZFILE: return HandleFile(in.header, in.format);
    case ZFIN: return Step::EndSession;
    case ZCOMMAND: return HandleCommand(in.format);
    case ZRQINIT:
      // The sender has not heard our ZRINIT yet.
    default:
      // ZDATA or ZEOF of a file already kept or skipped, or a header we have
      // no use for: the sender is told again what we can do.
      return Step::Invite;
  }
}

ZmodemReceiver::Step ZmodemReceiver::HandleSinit(HeaderFormat format) {
  const Packet got = ReadSubpacket(format);
  if (got == Packet::Cancel) return CancelledBySender();
  if (got == Packet::UserCancel) return Stopped();
  if (got == Packet::LostCarrier) return LostCarrier();
  if (got != Packet::Good) {
    // A damaged ZSINIT is sent again on our ZNAK.
    SendHex(Header::WithPosition(ZNAK, 0));
    return Step::AwaitFrame;
  }
  const auto data = subpacket_.data();
  attn_.clear();
  for (std::size_t i = 0; i < data.size() && data[i] != 0 && attn_.size() < kAttnSize - 1; ++i) {
    attn_.push_back(data[i]);
  }
  SendHex(Header::WithPosition(ZACK, 1));
  return Step::AwaitFrame;
}

// A sender's command is never run: it is read and answered as failed, so
// that the sender goes on.
ZmodemReceiver::Step ZmodemReceiver::HandleCommand(HeaderFormat format) {
  const Packet got = ReadSubpacket(format);
  if (got == Packet::Cancel) return CancelledBySender();
  if (got == Packet::UserCancel) return Stopped();
  if (got == Packet::LostCarrier) return LostCarrier();
  if (got == Packet::Good) {
    Tell("\rThe sender asked to run a command; it was not run.\r");
    SendHex(Header::WithPosition(ZCOMPL, 1));
  } else {
    SendHex(Header::WithPosition(ZNAK, 0));
  }
  return Step::AwaitFrame;
}

ZmodemReceiver::Step ZmodemReceiver::HandleFile(const Header& header, HeaderFormat format) {
  const Packet got = ReadSubpacket(format);
  if (got == Packet::Cancel) return CancelledBySender();
  if (got == Packet::UserCancel) return Stopped();
  if (got == Packet::LostCarrier) return LostCarrier();
  if (got != Packet::Good) {
    // The sender sends ZFILE again on our ZNAK.
    CountError("Bad File Header");
    if (errorsInRow_ > kMostErrors) return TooManyErrors();
    SendHex(Header::WithPosition(ZNAK, 0));
    return Step::AwaitFrame;
  }
  const BatchFileInfo info = DecodeBatchFileInfo(subpacket_.data());
  if (offers_.CountIsRepeat(subpacket_.data())) {
    SetLastMessage("File Offered Again");
    SendHex(Header::WithPosition(ZSKIP, 0));
    return Step::AwaitFrame;
  }
  watch_.Progressed(BacklogMs());
  tries_ = 0;
  StartOfFile();
  if (!OpenFile(header, format, info)) {
    // A file we cannot write is skipped; the batch goes on and ends failed.
    EndOfFile(false, name_);
    filesFailed_ = true;
    SendHex(Header::WithPosition(ZSKIP, 0));
    return Step::AwaitFrame;
  }
  SetLastMessage("Receiving");
  SendZrpos(false);
  return Step::Data;
}

// Opens the temporary file for the file the sender offers and decides where
// the receive starts: at 0, or where a partial file of that name ends when
// the sender offers resuming, the user allows it and the part matches.
bool ZmodemReceiver::OpenFile(const Header& header, HeaderFormat format, const BatchFileInfo& info) {
  name_ = IncomingFile::UsableName(info.name);
  if (name_.empty()) name_ = kFallbackName;
  announced_ = info.length.value_or(0);
  resumed_ = false;
  pos_ = 0;
  line_.ShowStatus(kFieldFilename, name_.c_str());
  line_.ShowStatus(kFieldBytes, "");
  line_.ShowStatus(kFieldBlocksInFile, "");
  if (info.length) {
    line_.ShowNumber(kFieldBytes, *info.length);
    line_.ShowNumber(kFieldBlocksInFile, StatusBlocks(*info.length));
    line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(BlockCount(*info.length), line_.Baud()));
  }
  const bool resumeOffered = (header.F0() & 0x7F) == ZCRESUM;
  const std::int64_t existing = IncomingFile::ExistingLength(name_);
  if (resumeOffered && options_.resume && existing > 0 && info.length &&
      static_cast<std::uint64_t>(existing) < *info.length && ResumeMatches(static_cast<std::uint32_t>(existing))) {
    if (file_.CreateFrom(kTempTemplate, name_, static_cast<std::uint32_t>(existing))) {
      resumed_ = true;
      pos_ = static_cast<std::uint32_t>(existing);
      char text[160];
      std::snprintf(text, sizeof text, "\r%s: resuming at byte %lu\r", name_.c_str(), static_cast<unsigned long>(pos_));
      Tell(text);
    }
  }
  if (!resumed_ && !file_.Create(kTempTemplate)) {
    Tell("\rCan't create a file for " + name_ + ": " + FileErrorText(file_.error()) + "\r");
    return false;
  }
  file_.SetModified(info.modified);
  line_.ShowStatus(kFieldBlockcheck, format == HeaderFormat::Binary32 ? "CRC-32" : "CRC-16");
  ShowProgress();
  return true;
}

// Asks the sender for the CRC-32 of the first length bytes of its file and
// compares it with that of the file here: resuming a different file would
// join two files into one.
bool ZmodemReceiver::ResumeMatches(std::uint32_t length) {
  const HFILE file = _lopen(name_.c_str(), READ);
  if (file == HFILE_ERROR) return false;
  const std::optional<std::uint32_t> ours = FileCrc32(file, length);
  _lclose(file);
  if (!ours) return false;
  for (int ask = 0; ask < 3; ++ask) {
    SendHex(Header::WithPosition(ZCRC, length));
    const Incoming in = ReadHeader(static_cast<std::size_t>(line_.Baud()));
    if (in.kind == Incoming::Kind::Header && in.header.type == ZCRC) return in.header.Position() == *ours;
    // A sender that answers something else cannot tell us; no resume then.
    if (in.kind == Incoming::Kind::Header) return false;
    if (in.kind != Incoming::Kind::Bad && in.kind != Incoming::Kind::TimedOut) return false;
  }
  return false;
}

// ---- A file's data ------------------------------------------------------------

ZmodemReceiver::Step ZmodemReceiver::ReceiveData() {
  const Incoming in = ReadHeader(GarbageLimit());
  switch (in.kind) {
    case Incoming::Kind::Header: break;
    case Incoming::Kind::Cancel: return CancelledBySender();
    case Incoming::Kind::UserCancel: return Stopped();
    case Incoming::Kind::LostCarrier: return LostCarrier();
    case Incoming::Kind::Bad:
      CountError("Bad Header");
      if (errorsInRow_ > kMostErrors) return TooManyErrors();
      SendZrpos();
      return Step::Data;
    case Incoming::Kind::TimedOut:
      CountError("Timeout");
      if (errorsInRow_ > kMostErrors) return TooManyErrors();
      SendZrpos();
      return Step::Data;
    case Incoming::Kind::Garbage:
      CountError("No Data");
      if (errorsInRow_ > kMostErrors) return TooManyErrors();
      SendZrpos();
      return Step::Data;
  }
  const Header& h = in.header;
  switch (h.type) {
    case ZDATA:
      // Data from further on would leave a hole: the sender goes back.
      if (h.Position() > pos_) {
        SendZrpos();
        return Step::Data;
      }
      if (awaitingRecovery_) {
        // What came between our request and the data asked for is what the
        // sender had on its way: the next wait allows for that much.
        backlog_ = std::max({backlog_, garbageSinceZrpos_, kBacklogFloor});
        backlogKnown_ = true;
        awaitingRecovery_ = false;
      }
      return ReceiveSubpackets(h.Position(), in.format);
    case ZEOF:
      if (h.Position() == pos_) return FinishFile();
      // The end of a pass that went on after a subpacket we refused. While
      // less has come since our ZRPOS than the sender had on its way, this
      // ZEOF was on its way too, and the ZRPOS will turn the sender round;
      // beyond that the ZRPOS was lost, and the sender, waiting after its
      // ZEOF, hears it again.
      if (!awaitingRecovery_ || garbageSinceZrpos_ >= ExpectedBacklog()) SendZrpos();
      return Step::Data;
    case ZFILE: {
      // The same file offered again: the sender had a second ZRINIT of ours
      // (one answered its ZRQINIT) and offered it once more, or it did not
      // hear our ZRPOS. A ZRPOS now would be a second one for the first case
      // and send it back to the start once more; for the second, the wait
      // for data ends in a ZRPOS anyway. Its subpacket is read and dropped.
      const Packet got = ReadSubpacket(in.format);
      if (got == Packet::Cancel) return CancelledBySender();
      if (got == Packet::UserCancel) return Stopped();
      if (got == Packet::LostCarrier) return LostCarrier();
      return Step::Data;
    }
    case ZFIN:
      // The session ends with the file unfinished: it is not kept.
      SetLastMessage("Sender Ended Early");
      Tell("\r" + name_ + ": the sender ended before the end of the file\r");
      SendHex(Header::WithPosition(ZFIN, 0));
      filesFailed_ = true;
      return Step::Fail;
    case ZRQINIT:
      // The sender began a new session: this file will not be finished.
      Tell("\r" + name_ + ": the sender began again\r");
      file_.Discard();
      EndOfFile(false, name_);
      filesFailed_ = true;
      return Step::Invite;
    default:
      // ZACK, ZNAK, ZSINIT... mean nothing for a file's data.
      return Step::Data;
  }
}

ZmodemReceiver::Step ZmodemReceiver::ReceiveSubpackets(std::uint32_t dataPosition, HeaderFormat format) {
  // Data the sender sends again from before our position (after a request it
  // heard twice) are dropped as far as we have them already.
  std::uint32_t skip = pos_ - dataPosition;
  line_.ShowStatus(kFieldBlockcheck, format == HeaderFormat::Binary32 ? "CRC-32" : "CRC-16");
  SetLastMessage("Receiving");
  for (bool first = true;; first = false) {
    if (watch_.Check() != LineWatch::Stop::kNone) return Stopped();
    // Only the first subpacket follows the header directly.
    const Packet got = ReadSubpacket(first ? format : format == HeaderFormat::Hex ? HeaderFormat::Binary16 : format);
    switch (got) {
      case Packet::Good: break;
      case Packet::Cancel: return CancelledBySender();
      case Packet::UserCancel: return Stopped();
      case Packet::LostCarrier: return LostCarrier();
      case Packet::Bad:
      case Packet::TooLong:
      case Packet::TimedOut:
        CountError(got == Packet::Bad ? "Bad CRC" : got == Packet::TooLong ? "Long Subpacket" : "Timeout");
        if (errorsInRow_ > kMostErrors) return TooManyErrors();
        SendZrpos();
        return Step::Data;
    }
    const auto data = subpacket_.data();
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    if (skip >= size) {
      skip -= size;
    } else {
      if (!file_.Write(data.data() + skip, size - skip)) {
        SetLastMessage("Write Error");
        Tell("\rWrite error " + name_ + ": " + FileErrorText(file_.error()) + "\r");
        SendCancelSequence(line_);
        filesFailed_ = true;
        return Step::Fail;
      }
      pos_ += size - skip;
      skip = 0;
      errorsInRow_ = 0;
      watch_.Progressed(BacklogMs());
      ShowProgress();
    }
    const std::uint8_t end = subpacket_.frameEnd();
    if (end == ZCRCQ || end == ZCRCW) SendHex(Header::WithPosition(ZACK, pos_));
    // After ZCRCE and ZCRCW a header follows; after ZCRCG and ZCRCQ more data.
    if (end == ZCRCE || end == ZCRCW) return Step::Data;
    line_.Pump();
  }
}

ZmodemReceiver::Step ZmodemReceiver::FinishFile() {
  const std::string kept = file_.Keep(name_, resumed_);
  if (kept.empty()) {
    SetLastMessage("Can't Keep File");
    Tell("\rCan't keep " + name_ + ": " + FileErrorText(file_.error()) + " (left as " + file_.temporaryName() + ")\r");
    filesFailed_ = true;
    EndOfFile(false, name_);
  } else {
    ++filesKept_;
    watch_.Progressed(BacklogMs());
    EndOfFile(true, kept);
    SetLastMessage("End Of File");
    if (kept != name_) Tell("\r" + name_ + " exists: received as " + kept + "\r");
  }
  tries_ = 0;
  errorsInRow_ = 0;
  return Step::Invite;
}

// ---- The end --------------------------------------------------------------------

bool ZmodemReceiver::EndSession() {
  SendHex(Header::WithPosition(ZFIN, 0));
  // The sender's "OO" ends it; a second ZFIN means ours was lost.
  int resent = 0;
  int os = 0;
  const std::int32_t deadline = DeadlineAfter(kOverAndOutMs);
  reader_.Reset();
  while (DeadlinePassed(deadline) == 0) {
    const std::int16_t c = line_.GetByte(MsUntil(deadline));
    if (c < 0) break;
    const auto byte = static_cast<std::uint8_t>(c);
    os = byte == 'O' ? os + 1 : 0;
    if (os == 2) break;
    if (reader_.Feed(byte) == HeaderReader::Result::Got && reader_.header().type == ZFIN && resent++ < 3) {
      SendHex(Header::WithPosition(ZFIN, 0));
    }
  }
  if (filesFailed_) {
    // The reason for the failed file is already in Last Message.
    return false;
  }
  SetLastMessage("Done");
  return true;
}

bool ZmodemReceiver::Fail() {
  file_.Discard();
  EndOfFile(false, name_);
  return false;
}

void ZmodemReceiver::StartOfFile() {
  if (options_.files != nullptr) options_.files->FileStarts();
  inFile_ = true;
}

void ZmodemReceiver::EndOfFile(bool ok, const std::string& path) {
  if (inFile_ && options_.files != nullptr) options_.files->FileEnded(ok, path);
  inFile_ = false;
}

ZmodemReceiver::Step ZmodemReceiver::Stopped() {
  if (!watch_.CancelRequested() && (watch_.Stopped() == LineWatch::Stop::kCarrierLost || !line_.CarrierPresent())) {
    return LostCarrier();
  }
  SendCancelSequence(line_);
  SetLastMessage(watch_.Stopped() == LineWatch::Stop::kNoProgress ? "No Progress in 60 s" : "Cancelled");
  filesFailed_ = true;
  return Step::Fail;
}

ZmodemReceiver::Step ZmodemReceiver::CancelledBySender() {
  SetLastMessage("Cancelled by Sender");
  return Step::Fail;
}

ZmodemReceiver::Step ZmodemReceiver::LostCarrier() {
  SetLastMessage("Lost Carrier");
  return Step::Fail;
}

ZmodemReceiver::Step ZmodemReceiver::TooManyErrors() {
  SetLastMessage("Too Many Errors");
  SendCancelSequence(line_);
  return Step::Fail;
}

// ---- Reading ----------------------------------------------------------------------

std::int16_t ZmodemReceiver::NextByte(std::uint16_t silenceMs) {
  const std::int32_t deadline = DeadlineAfter(silenceMs);
  for (;;) {
    const std::int16_t c = watch_.ReadByte(std::min(kLookMs, MsUntil(deadline)));
    if (c >= 0) return c;
    if (watch_.CancelRequested()) return kUserCancel;
    if (!line_.CarrierPresent()) return kLostCarrier;
    if (watch_.Stopping()) return kUserCancel;
    if (DeadlinePassed(deadline) != 0) return kTimedOut;
    // A long silence keeps the windows alive.
    line_.Pump();
  }
}

ZmodemReceiver::Incoming ZmodemReceiver::ReadHeader(std::size_t garbageLimit, std::optional<std::int32_t> deadline) {
  reader_.Reset();
  std::size_t seen = 0;
  for (;;) {
    const std::int16_t c = NextByte(kSilenceMs);
    if (c == kTimedOut) return {Incoming::Kind::TimedOut, {}};
    if (c == kLostCarrier) return {Incoming::Kind::LostCarrier, {}};
    if (c == kUserCancel) return {Incoming::Kind::UserCancel, {}};
    ++garbageSinceZrpos_;
    switch (reader_.Feed(static_cast<std::uint8_t>(c))) {
      case HeaderReader::Result::NeedMore: break;
      case HeaderReader::Result::Got: return {Incoming::Kind::Header, reader_.header(), reader_.format()};
      case HeaderReader::Result::Bad: return {Incoming::Kind::Bad, {}};
      case HeaderReader::Result::Cancel: return {Incoming::Kind::Cancel, {}};
    }
    // Endless bytes without a header end the wait as a silence would.
    if (++seen > garbageLimit || (deadline && DeadlinePassed(*deadline) != 0)) return {Incoming::Kind::Garbage, {}};
    if ((seen & 0x3FF) == 0) {
      if (watch_.Check() != LineWatch::Stop::kNone) return {Incoming::Kind::UserCancel, {}};
      line_.Pump();
    }
  }
}

ZmodemReceiver::Packet ZmodemReceiver::ReadSubpacket(HeaderFormat format) {
  subpacket_.Start(format == HeaderFormat::Binary32, format == HeaderFormat::Hex);
  for (;;) {
    const std::int16_t c = NextByte(kSilenceMs);
    if (c == kTimedOut) return Packet::TimedOut;
    if (c == kLostCarrier) return Packet::LostCarrier;
    if (c == kUserCancel) return Packet::UserCancel;
    switch (subpacket_.Feed(static_cast<std::uint8_t>(c))) {
      case SubpacketReader::Result::NeedMore: break;
      case SubpacketReader::Result::Good: return Packet::Good;
      case SubpacketReader::Result::BadCrc:
      case SubpacketReader::Result::BadEscape: return Packet::Bad;
      case SubpacketReader::Result::TooLong: return Packet::TooLong;
      case SubpacketReader::Result::Cancel: return Packet::Cancel;
    }
  }
}

// ---- Writing --------------------------------------------------------------------

void ZmodemReceiver::SendHex(const Header& header) {
  out_.clear();
  AppendHexHeader(header, out_);
  for (std::uint8_t b : out_) line_.PutByte(b);
}

void ZmodemReceiver::SendInvite() {
  // Full streaming: no buffer limit (ZP0, ZP1 zero), overlapped disk I/O.
  std::uint8_t flags = CANFDX | CANOVIO | CANFC32;
  if (options_.escapeControls) flags |= ESCCTL;
  SendHex(Header::WithFlags(ZRINIT, flags));
}

void ZmodemReceiver::SendZrpos(bool mid) {
  // The sender's attention string interrupts it where it stands; a pause in
  // it (0xDE) is a second, a break (0xDD) this line cannot send. A sender
  // that waits for the answer to its ZFILE has nothing to be interrupted in.
  if (mid) {
    for (std::uint8_t b : attn_) {
      if (b == kAttnPause) {
        DelayMs(1000);
      } else if (b != kAttnBreak) {
        line_.PutByte(b);
      }
    }
  }
  SendHex(Header::WithPosition(ZRPOS, pos_));
  // What comes between a ZRPOS sent in the middle of a stream and the data
  // it asks for measures what the sender has on its way.
  garbageSinceZrpos_ = 0;
  awaitingRecovery_ = mid;
}

void ZmodemReceiver::CountError(const char* reason) {
  ++errorCount_;
  ++errorsInRow_;
  line_.ShowNumber(kFieldErrorCount, errorCount_);
  SetLastMessage(reason);
}

std::size_t ZmodemReceiver::ExpectedBacklog() const { return backlogKnown_ ? 2 * backlog_ : kFirstBacklog; }

std::size_t ZmodemReceiver::GarbageLimit() const {
  // The sender's backlog, and ten seconds of the line beyond it.
  return ExpectedBacklog() + static_cast<std::size_t>(line_.Baud()) / 10 * kGarbageSeconds;
}

std::uint32_t ZmodemReceiver::BacklogMs() const {
  const std::uint64_t baud = std::max<std::uint32_t>(line_.Baud(), 300);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(GarbageLimit()) * 10 * 1000 / baud, 0x3FFFFFFF));
}

void ZmodemReceiver::ShowProgress() {
  line_.ShowNumber(kFieldBytesTransferred, pos_);
  line_.ShowNumber(kFieldBlocksTransferred, StatusBlocks(pos_));
}

}  // namespace

bool ReceiveZmodem(TransferLine& line, const ZmodemReceiveOptions& options) {
  ZmodemReceiver receiver(line, options);
  return receiver.Run();
}

void DownloadZmodem(HINSTANCE instance, HWND owner) {
  BeginTransfer(instance, owner);
  ProgramLine line;
  TransferReport report(line, "ZMODEM", TransferDirection::kDownload);
  ZmodemReceiveOptions options;
  options.resume = ZmodemPreferences.resume;
  options.files = &report.Files();
  report.BatchEnded(ReceiveZmodem(line, options), -1);
  EndTransfer();
}

}  // namespace kestrel
