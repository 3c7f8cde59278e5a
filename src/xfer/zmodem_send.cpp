#include "xfer/zmodem_send.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "comm/timing.h"
#include "core/zmodem_settings.h"
#include "platform/windows.h"
#include "xfer/batch_file_info.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/file_dialogs.h"
#include "xfer/line_watch.h"
#include "xfer/outgoing_file.h"
#include "xfer/program_line.h"
#include "xfer/transfer_frame.h"
#include "xfer/transfer_outcome.h"
#include "xfer/zmodem_frame.h"

namespace kestrel {

using namespace platform;
using namespace zmodem;

namespace {

// The longest wait for a reply before the sender asks again.
constexpr std::uint16_t kReplyWaitMs = 10000;
constexpr std::uint16_t kLookMs = 1000;
// ZRQINIT is sent this many times, kReplyWaitMs apart: a minute for the far
// end's receiver to start.
constexpr int kStartTries = 6;
// ZFILE, ZSINIT, ZEOF and ZFIN are sent again this often before the sender
// gives up on them.
constexpr int kHeaderTries = 10;
// ZRPOS requests in a row that bring no new data through.
constexpr int kMostErrors = 10;
// A ZRINIT this soon after our ZFILE is the answer to our ZRQINIT that the
// receiver sent once more, not news that the ZFILE was lost: a receiver
// that missed it asks again only after its own wait.
constexpr std::int32_t kStaleZrinitMs = 2000;
// Subpackets: 1 KiB, the most every receiver takes. Each ZRPOS halves them
// (down to 64 bytes), so that on a noisy line some get through whole; after
// kGrowAfter subpackets without a ZRPOS they double again.
constexpr std::size_t kSubpacket = 1024;
constexpr std::size_t kLeastSubpacket = 64;
constexpr int kGrowAfter = 8;
// In a stream a ZCRCQ now and then brings a ZACK, which shows the user how far
// the receiver has got; it costs no time on the forward line.
constexpr int kAckEvery = 16;
constexpr std::uint32_t kStatusBlock = 1024;
// What the sender lets get ahead of the line: before each subpacket it waits
// until no more than this much of the line's time (and never less than
// kLeastAheadBytes) is still on its way. A ZRPOS can call back only what the
// port still holds, not what a device or a line beyond it has taken; a
// stream that ran far ahead would keep reaching the receiver long after it
// asked to go back, and the receiver, finding no ZDATA for its position in
// that, asks again, and again.
constexpr std::int64_t kAheadMs = 100;
constexpr std::int64_t kLeastAheadBytes = 256;
// A port may be set to a rate slower than its line runs (a pty whose far end
// is paced by something else): there the line's rate would hold the stream
// back for nothing. A subpacket that leaves more than kAskAheadMs of the line
// ahead asks for a ZACK (ZCRCQ), and what the receiver has by its ZACK bounds
// what can still be on its way. On a line that runs at its rate the ZACK
// comes as the line carries the subpacket and changes nothing (on a slow one
// it shows the progress); at 9600 baud and above the most the sender lets
// get ahead is under kAskAheadMs, and no ZACK is asked for this.
constexpr std::int64_t kAskAheadMs = 2000;
// A request for the position of the restart that comes before the receiver
// can have seen anything of the restart (its header and the reply, two
// headers of the line's time, and kTurnMs for the receiver to act, even if
// the flush called back all that was ahead of it) is the same request, sent
// again: going back once more would only call back the restart. A request
// that comes later is answered, though the restart may still be behind what
// the port could not call back: taking a new request for an old one would
// leave the receiver to wait for its own time-out (rz's are of 10 s and
// more), where answering it costs a restart.
constexpr std::int64_t kHeaderBytes = 24;
constexpr std::int64_t kTurnMs = 100;

constexpr std::int16_t kTimedOut = -1;
constexpr std::int16_t kLostCarrier = -2;
constexpr std::int16_t kUserCancel = -3;  // or any other stop of the watch

std::uint32_t StatusBlocks(std::uint32_t bytes) { return (bytes + kStatusBlock - 1) / kStatusBlock; }

class ZmodemSender {
 public:
  ZmodemSender(TransferLine& line, const ZmodemSendOptions& options)
      : line_(line), watch_(line), options_(options), encoder_(options.escapeControls) {}
  bool Run(const std::vector<std::string>& paths);

 private:
  // How a file or a wait ended.
  enum class Outcome { Sent, Skipped, NotRead, Fatal };
  struct Incoming {
    enum class Kind { Header, Bad, Cancel, TimedOut, LostCarrier, UserCancel } kind;
    Header header;
  };

  bool Start();
  bool SendInit();
  Outcome SendFile(const std::string& path, std::uint32_t filesLeft, std::uint64_t bytesLeft);
  Outcome SendData(std::uint32_t from);
  bool Finish();

  // Handles a header that came in the middle of a stream. Returns false when
  // the stream must stop (outcome_ says why); a ZRPOS sets restartAt_.
  bool HandleReverse(const Header& header);
  bool ReadReverseChannel();
  Incoming ReadHeader(std::uint16_t waitMs);
  std::int16_t NextByte(std::int32_t deadline);
  bool Answered(const Incoming& in);  // ZCHALLENGE and ZCRC answered on the spot

  void SendHex(const Header& header);
  void SendBinary(const Header& header);
  void SendSubpacket(std::span<const std::uint8_t> data, std::uint8_t end);
  void Flush();
  // Waits, reading the reverse channel, until what was written has gone out
  // far enough for the next subpacket. False when the stream must stop
  // (outcome_ says why); a ZRPOS read meanwhile sets restart_.
  bool WaitForRoom();
  std::int64_t ByteMicros();
  // Bytes written that the line cannot have carried yet, at its rate.
  std::int64_t BytesAhead();
  // A pass is what is written without a reply between: its start and the
  // bytes written until then, for the wait that follows it.
  void StartPass();
  std::uint16_t ReplyWaitMs();
  bool CountError(const char* reason);
  void Fatal(const char* reason, bool cancel);
  void ShowSent();
  void SetLastMessage(const char* text) { line_.ShowStatus(kFieldLastMessage, text); }
  void Tell(const std::string& text) { line_.ShowInTerminal(text.c_str()); }

  TransferLine& line_;
  LineWatch watch_;  // every wait goes through it: the user's cancel ends it
  const ZmodemSendOptions options_;
  ZdleEncoder encoder_;
  HeaderReader reader_;
  std::vector<std::uint8_t> out_;

  // What the receiver told us in its ZRINIT.
  bool crc32_ = false;
  std::uint32_t frameLimit_ = 0;  // bytes after which a ZCRCW waits for ZACK; 0 streams

  OutgoingFile file_;
  std::uint32_t pos_ = 0;          // the next byte to send
  std::uint32_t acked_ = 0;        // the receiver's last ZACK or ZRPOS
  std::uint32_t furthest_ = 0;     // the furthest position sent this file
  std::uint32_t lastRequest_ = 0;  // where the last ZRPOS (or the file's start) sent us
  bool restart_ = false;
  std::uint32_t restartAt_ = 0;
  Outcome outcome_ = Outcome::Sent;
  int errorsInRow_ = 0;
  std::uint32_t errorCount_ = 0;
  std::uint32_t subpackets_ = 0;
  std::size_t subpacket_ = kSubpacket;  // the length of the next subpacket
  int clean_ = 0;                       // subpackets sent since the last ZRPOS
  const char* notSent_ = "";            // why the last file left out was
  std::uint64_t written_ = 0;           // bytes put on the line
  std::uint64_t passWritten_ = 0;
  std::int32_t passStartMs_ = 0;
  // When, at the line's rate, the last byte written will have gone out
  // (microseconds on the ElapsedMs clock).
  std::int64_t lineClearUs_ = 0;
  // The restart on its way: its position, and until when a request for it
  // is the same request.
  std::optional<std::uint32_t> restartOnWay_;
  std::int32_t restartOnWayUntilMs_ = 0;
  // The last ZCRCQ: the position its ZACK names, and the bytes written by
  // its end.
  struct AckAsked {
    std::uint32_t pos;
    std::uint64_t written;
  };
  std::optional<AckAsked> ackAsked_;
};

bool ZmodemSender::Run(const std::vector<std::string>& paths) {
  line_.Pump();
  line_.ShowStatus(kFieldProtocol, "Zmodem");
  SetLastMessage("Waiting for receiver");
  line_.Pump();
  if (!Start()) return false;
  // The receiver is there: from now on the session must move on, whatever it
  // answers.
  watch_.StartProgressBound();
  if (options_.escapeControls && !SendInit()) return false;

  // The counts the receiver is told: files and bytes from each file on.
  std::uint64_t bytesLeft = 0;
  for (const std::string& path : paths) bytesLeft += LengthOfFile(path.c_str()).value_or(0);
  bool allSent = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (options_.files != nullptr) options_.files->FileStarts();
    const Outcome outcome = SendFile(paths[i], static_cast<std::uint32_t>(paths.size() - i), bytesLeft);
    if (options_.files != nullptr) options_.files->FileEnded(outcome == Outcome::Sent, paths[i]);
    bytesLeft -= std::min<std::uint64_t>(bytesLeft, LengthOfFile(paths[i].c_str()).value_or(0));
    if (outcome == Outcome::Fatal) return false;
    if (outcome != Outcome::Sent) allSent = false;
  }
  if (!Finish()) return false;
  // A batch with a file left out ends with the reason for the last one.
  SetLastMessage(allSent ? "Done" : notSent_);
  return allSent;
}

// "rz\r" starts a receiver on a far shell; ZRQINIT asks it for its ZRINIT.
bool ZmodemSender::Start() {
  const char start[] = "rz\r";
  for (const char* c = start; *c != '\0'; ++c) line_.PutByte(static_cast<std::uint8_t>(*c));
  SendHex(Header::WithPosition(ZRQINIT, 0));
  // Whatever comes meanwhile (an echo, ZNAKs, other headers), the receiver
  // has as long as its tries take to answer with ZRINIT.
  const std::int32_t deadline = DeadlineAfter(kStartTries * kReplyWaitMs);
  for (int tries = 1;;) {
    if (DeadlinePassed(deadline) != 0) {
      Fatal("No Receiver", true);
      return false;
    }
    const Incoming in = ReadHeader(std::min(kReplyWaitMs, std::max<std::uint16_t>(MsUntil(deadline), 1)));
    switch (in.kind) {
      case Incoming::Kind::Header: break;
      case Incoming::Kind::Cancel: Fatal("Cancelled by Receiver", false); return false;
      case Incoming::Kind::UserCancel: Fatal("Cancelled", true); return false;
      case Incoming::Kind::LostCarrier: Fatal("Lost Carrier", false); return false;
      case Incoming::Kind::Bad:
      case Incoming::Kind::TimedOut:
        if (tries++ >= kStartTries) {
          Fatal("No Receiver", true);
          return false;
        }
        SendHex(Header::WithPosition(ZRQINIT, 0));
        continue;
    }
    if (Answered(in)) continue;
    if (in.header.type == ZRINIT) {
      const Header& h = in.header;
      crc32_ = (h.F0() & CANFC32) != 0;
      if ((h.F0() & ESCCTL) != 0) encoder_.SetEscapeControls(true);
      // A receiver's buffer limit, or one that cannot write while it
      // receives, is served a frame at a time, each waiting for its ZACK.
      frameLimit_ = static_cast<std::uint32_t>(h.p[0] | h.p[1] << 8);
      if (frameLimit_ == 0 && (h.F0() & CANOVIO) == 0) frameLimit_ = kSubpacket;
      line_.ShowStatus(kFieldBlockcheck, crc32_ ? "CRC-32" : "CRC-16");
      return true;
    }
    // Our own ZRQINIT echoed by the line, a ZNAK, or anything else: ask again.
    if (in.header.type != ZRQINIT) SendHex(Header::WithPosition(ZRQINIT, 0));
  }
}

// ZSINIT asks the receiver to escape every control character too.
bool ZmodemSender::SendInit() {
  const std::uint8_t attn[1] = {0};
  for (int tries = 0; tries < kHeaderTries; ++tries) {
    SendBinary(Header::WithFlags(ZSINIT, TESCCTL));
    SendSubpacket(attn, ZCRCW);
    Flush();
    const std::int32_t sentAt = ElapsedMs();
    for (;;) {
      const Incoming in = ReadHeader(kReplyWaitMs);
      if (in.kind == Incoming::Kind::Header && in.header.type == ZACK) {
        watch_.Progressed();
        return true;
      }
      if (in.kind == Incoming::Kind::Cancel) {
        Fatal("Cancelled by Receiver", false);
        return false;
      }
      if (in.kind == Incoming::Kind::UserCancel || in.kind == Incoming::Kind::LostCarrier) {
        Fatal(in.kind == Incoming::Kind::UserCancel ? "Cancelled" : "Lost Carrier",
              in.kind == Incoming::Kind::UserCancel);
        return false;
      }
      // A second answer to our ZRQINIT is no answer to the ZSINIT.
      if (in.kind == Incoming::Kind::Header && in.header.type == ZRINIT && ElapsedMs() - sentAt < kStaleZrinitMs) {
        continue;
      }
      break;
    }
  }
  Fatal("No ZACK for ZSINIT", true);
  return false;
}

ZmodemSender::Outcome ZmodemSender::SendFile(const std::string& path, std::uint32_t filesLeft,
                                             std::uint64_t bytesLeft) {
  line_.Pump();
  if (!file_.Open(path.c_str())) {
    Tell(" Can't read " + path + ": " + FileErrorText(file_.error()) + "\n");
    notSent_ = "Can't Read File";
    return Outcome::NotRead;
  }
  const std::uint32_t length = file_.Length();
  line_.ShowStatus(kFieldFilename, file_.Name().c_str());
  line_.ShowNumber(kFieldBytes, length);
  line_.ShowNumber(kFieldBlocksInFile, StatusBlocks(length));
  line_.ShowMinutes(kFieldTransferTime, EstimateMinutes(BlockCount(length), line_.Baud()));
  line_.ShowNumber(kFieldBytesTransferred, 0);
  line_.ShowNumber(kFieldBytesAcknowledged, 0);
  line_.ShowNumber(kFieldBlocksTransferred, 0);
  SetLastMessage("Offering file");
  const std::vector<std::uint8_t> info = EncodeBatchFileInfo(file_.Describe(filesLeft, bytesLeft));
  const Header offer = Header::WithFlags(ZFILE, options_.resume ? ZCRESUM : ZCBIN);
  errorsInRow_ = 0;
  furthest_ = 0;
  acked_ = 0;
  for (int tries = 0; tries < kHeaderTries;) {
    StartPass();
    SendBinary(offer);
    SendSubpacket(info, ZCRCW);
    Flush();
    const std::int32_t offeredAt = ElapsedMs();
    ++tries;
    for (;;) {
      const Incoming in = ReadHeader(ReplyWaitMs());
      if (in.kind == Incoming::Kind::Cancel) {
        Fatal("Cancelled by Receiver", false);
        return Outcome::Fatal;
      }
      if (in.kind == Incoming::Kind::UserCancel || in.kind == Incoming::Kind::LostCarrier) {
        Fatal(in.kind == Incoming::Kind::UserCancel ? "Cancelled" : "Lost Carrier",
              in.kind == Incoming::Kind::UserCancel);
        return Outcome::Fatal;
      }
      if (in.kind != Incoming::Kind::Header) break;  // offered again
      if (Answered(in)) continue;
      const Header& h = in.header;
      if (h.type == ZRPOS) {
        watch_.Progressed();  // the file is taken
        const Outcome outcome = SendData(h.Position());
        file_.Close();
        return outcome;
      }
      if (h.type == ZSKIP) {
        watch_.Progressed();
        SetLastMessage("Skipped");
        notSent_ = "Skipped";
        Tell(" " + file_.Name() + ": skipped by the receiver\n");
        file_.Close();
        return Outcome::Skipped;
      }
      if (h.type == ZABORT || h.type == ZFERR || h.type == ZFIN || h.type == ZCAN) {
        Fatal(h.type == ZFERR ? "Receiver Error" : "Aborted by Receiver", false);
        return Outcome::Fatal;
      }
      if (h.type == ZRINIT && ElapsedMs() - offeredAt < kStaleZrinitMs) continue;
      // ZRINIT (our ZFILE was lost), ZNAK (it was damaged) and the rest: the
      // file is offered again.
      break;
    }
  }
  Fatal("No Answer to File", true);
  return Outcome::Fatal;
}

// Streams the file from position from on until the receiver confirms its
// end. Every ZRPOS restarts the stream where it says.
ZmodemSender::Outcome ZmodemSender::SendData(std::uint32_t from) {
  const std::uint32_t length = file_.Length();
  std::uint8_t buffer[kSubpacket];
  pos_ = std::min(from, length);
  acked_ = pos_;
  lastRequest_ = pos_;
  restartOnWay_.reset();
  ackAsked_.reset();
  SetLastMessage("Sending");
  for (int eofTries = 0;;) {
    restart_ = false;
    StartPass();
    if (pos_ < length) {
      // Each frame's ZDATA goes with its first subpacket, once there is room
      // for it: a ZRPOS read while waiting leaves no header behind.
      bool headerDue = true;
      std::uint32_t frameBytes = 0;
      while (pos_ < length && !restart_) {
        if (watch_.Check() != LineWatch::Stop::kNone) {
          Fatal("Cancelled", true);  // told as what stopped the watch
          return Outcome::Fatal;
        }
        if (!line_.CarrierPresent()) {
          Fatal("Lost Carrier", false);
          return Outcome::Fatal;
        }
        if (!WaitForRoom()) return outcome_;
        if (restart_) break;
        if (headerDue) {
          SendBinary(Header::WithPosition(ZDATA, pos_));
          headerDue = false;
        }
        const std::size_t want = std::min<std::size_t>(subpacket_, length - pos_);
        const std::optional<std::size_t> got = file_.ReadAt(pos_, buffer, want);
        if (!got || *got != want) {
          Tell(" Can't read " + file_.Name() + ": " + FileErrorText(file_.error()) + "\n");
          Fatal("Read Error", true);
          return Outcome::Fatal;
        }
        pos_ += static_cast<std::uint32_t>(want);
        frameBytes += static_cast<std::uint32_t>(want);
        std::uint8_t end = ZCRCG;
        if (pos_ == length) {
          end = ZCRCE;  // ZEOF follows at once
        } else if (frameLimit_ != 0 && frameBytes + subpacket_ > frameLimit_) {
          end = ZCRCW;
        } else if (++subpackets_ % kAckEvery == 0 ||
                   (BytesAhead() + static_cast<std::int64_t>(out_.size() + want)) * ByteMicros() / 1000 >
                       kAskAheadMs) {
          end = ZCRCQ;
        }
        SendSubpacket({buffer, want}, end);
        Flush();
        if (end == ZCRCQ) ackAsked_ = AckAsked{pos_, written_};
        if (++clean_ >= kGrowAfter && subpacket_ < kSubpacket) {
          subpacket_ *= 2;
          clean_ = 0;
        }
        furthest_ = std::max(furthest_, pos_);
        ShowSent();
        line_.Pump();
        if (end == ZCRCW) {
          // The receiver's buffer is full: its ZACK lets the next frame go.
          bool acked = false;
          for (int tries = 0; tries < kHeaderTries && !acked && !restart_; ++tries) {
            const Incoming in = ReadHeader(ReplyWaitMs());
            if (in.kind == Incoming::Kind::Header) {
              if (Answered(in)) continue;
              if (in.header.type == ZACK && in.header.Position() == pos_) {
                acked = true;
                // The receiver has all that was written: nothing is on its way.
                lineClearUs_ = std::min<std::int64_t>(lineClearUs_, static_cast<std::int64_t>(ElapsedMs()) * 1000);
                if (pos_ > acked_) watch_.Progressed();
                acked_ = pos_;
              } else if (!HandleReverse(in.header)) {
                return outcome_;
              }
            } else if (in.kind == Incoming::Kind::Cancel) {
              Fatal("Cancelled by Receiver", false);
              return Outcome::Fatal;
            } else if (in.kind == Incoming::Kind::UserCancel || in.kind == Incoming::Kind::LostCarrier) {
              Fatal(in.kind == Incoming::Kind::UserCancel ? "Cancelled" : "Lost Carrier",
                    in.kind == Incoming::Kind::UserCancel);
              return Outcome::Fatal;
            }
          }
          if (!acked && !restart_) {
            Fatal("No ZACK", true);
            return Outcome::Fatal;
          }
          if (acked && pos_ < length) {
            StartPass();
            headerDue = true;
            frameBytes = 0;
          }
        } else if (!ReadReverseChannel()) {
          return outcome_;
        }
      }
      if (restart_) {
        pos_ = restartAt_;
        continue;
      }
    }
    // The whole file is out: ZEOF, and the receiver's ZRINIT confirms it.
    SendBinary(Header::WithPosition(ZEOF, length));
    Flush();
    SetLastMessage("Sent ZEOF");
    for (;;) {
      const Incoming in = ReadHeader(ReplyWaitMs());
      if (in.kind == Incoming::Kind::Cancel) {
        Fatal("Cancelled by Receiver", false);
        return Outcome::Fatal;
      }
      if (in.kind == Incoming::Kind::UserCancel || in.kind == Incoming::Kind::LostCarrier) {
        Fatal(in.kind == Incoming::Kind::UserCancel ? "Cancelled" : "Lost Carrier",
              in.kind == Incoming::Kind::UserCancel);
        return Outcome::Fatal;
      }
      if (in.kind != Incoming::Kind::Header) {
        if (++eofTries >= kHeaderTries) {
          Fatal("No Answer to ZEOF", true);
          return Outcome::Fatal;
        }
        break;  // ZEOF again
      }
      if (Answered(in)) continue;
      if (in.header.type == ZRINIT) {
        watch_.Progressed();
        acked_ = length;
        ShowSent();
        SetLastMessage("End Of File");
        return Outcome::Sent;
      }
      if (in.header.type == ZACK) continue;  // a late answer to a ZCRCQ
      if (!HandleReverse(in.header)) return outcome_;
      if (restart_) {
        // The receiver answered: the ZEOF of the next pass has its own tries.
        eofTries = 0;
        break;
      }
    }
    // A ZRPOS goes back into the file; a silence sends ZEOF again.
    if (restart_) pos_ = restartAt_;
  }
}

bool ZmodemSender::HandleReverse(const Header& header) {
  switch (header.type) {
    case ZRPOS: {
      const std::uint32_t to = std::min(header.Position(), file_.Length());
      if (restartOnWay_ == to && ElapsedMs() - restartOnWayUntilMs_ < 0) return true;
      // Errors in a row are requests with no data taken between them: a
      // request from further on than the last one follows progress, even
      // when a ZACK told of that progress first.
      if (to > lastRequest_) errorsInRow_ = 0;
      lastRequest_ = to;
      if (to > acked_) watch_.Progressed();
      acked_ = std::max(acked_, to);
      if (!CountError("ZRPOS")) return false;
      // What is queued is of no use to a receiver that asks to go back.
      line_.FlushOutput();
      out_.clear();
      ackAsked_.reset();
      restartOnWay_ = to;
      restartOnWayUntilMs_ =
          static_cast<std::int32_t>(ElapsedMs() + 2 * kHeaderBytes * ByteMicros() / 1000 + kTurnMs);
      subpacket_ = std::max(kLeastSubpacket, subpacket_ / 2);
      clean_ = 0;
      restart_ = true;
      restartAt_ = to;
      char text[40];
      std::snprintf(text, sizeof text, "Resent from %lu", static_cast<unsigned long>(to));
      SetLastMessage(text);
      return true;
    }
    case ZACK:
      if (ackAsked_ && header.Position() == ackAsked_->pos) {
        // Only what was written after the subpacket that asked can still be
        // on its way.
        const std::int64_t bound = static_cast<std::int64_t>(ElapsedMs()) * 1000 +
                                   static_cast<std::int64_t>(written_ - ackAsked_->written) * ByteMicros();
        lineClearUs_ = std::min(lineClearUs_, bound);
        ackAsked_.reset();
      }
      if (std::min(header.Position(), furthest_) > acked_) watch_.Progressed();
      acked_ = std::max(acked_, std::min(header.Position(), furthest_));
      line_.ShowNumber(kFieldBytesAcknowledged, acked_);
      return true;
    case ZSKIP:
      SetLastMessage("Skipped");
      notSent_ = "Skipped";
      Tell(" " + file_.Name() + ": skipped by the receiver\n");
      outcome_ = Outcome::Skipped;
      return false;
    case ZABORT:
    case ZFERR:
    case ZFIN:
    case ZCAN: Fatal(header.type == ZFERR ? "Receiver Error" : "Aborted by Receiver", false); return false;
    default: return true;
  }
}

bool ZmodemSender::ReadReverseChannel() {
  while (line_.BytesWaiting()) {
    const std::int16_t c = line_.GetByte(0);
    if (c < 0) break;
    switch (reader_.Feed(static_cast<std::uint8_t>(c))) {
      case HeaderReader::Result::Got:
        if (reader_.header().type == ZCHALLENGE) {
          SendHex(Header::WithPosition(ZACK, reader_.header().Position()));
        } else if (!HandleReverse(reader_.header())) {
          return false;
        }
        break;
      case HeaderReader::Result::Cancel: Fatal("Cancelled by Receiver", false); return false;
      default: break;
    }
  }
  return true;
}

bool ZmodemSender::Finish() {
  SetLastMessage("Ending");
  for (int tries = 0; tries < kHeaderTries; ++tries) {
    SendHex(Header::WithPosition(ZFIN, 0));
    const Incoming in = ReadHeader(kReplyWaitMs);
    if (in.kind == Incoming::Kind::Header && in.header.type == ZFIN) {
      line_.PutByte('O');
      line_.PutByte('O');
      return true;
    }
    if (in.kind == Incoming::Kind::Cancel || in.kind == Incoming::Kind::LostCarrier) break;
    if (in.kind == Incoming::Kind::UserCancel && !watch_.CancelRequested()) break;
    if (in.kind == Incoming::Kind::UserCancel) {
      Fatal("Cancelled", true);
      return false;
    }
  }
  // Every file was confirmed already; only the goodbye went unanswered.
  SetLastMessage("No ZFIN");
  return true;
}

// ---- Waiting and reading --------------------------------------------------------

// ZCHALLENGE and ZCRC are answered wherever they come. True when in was one.
bool ZmodemSender::Answered(const Incoming& in) {
  if (in.kind != Incoming::Kind::Header) return false;
  if (in.header.type == ZCHALLENGE) {
    SendHex(Header::WithPosition(ZACK, in.header.Position()));
    return true;
  }
  if (in.header.type == ZCRC && file_.IsOpen()) {
    // The CRC-32 of the file's first bytes as many as asked, or of all of it.
    const std::uint32_t asked = in.header.Position();
    const std::uint32_t length = asked == 0 ? file_.Length() : std::min(asked, file_.Length());
    const std::uint32_t crc = file_.Crc32Of(length).value_or(0);
    SendHex(Header::WithPosition(ZCRC, crc));
    return true;
  }
  return false;
}

std::int16_t ZmodemSender::NextByte(std::int32_t deadline) {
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

ZmodemSender::Incoming ZmodemSender::ReadHeader(std::uint16_t waitMs) {
  const std::int32_t deadline = DeadlineAfter(waitMs);
  for (;;) {
    const std::int16_t c = NextByte(deadline);
    if (c == kTimedOut) return {Incoming::Kind::TimedOut, {}};
    if (c == kLostCarrier) return {Incoming::Kind::LostCarrier, {}};
    if (c == kUserCancel) return {Incoming::Kind::UserCancel, {}};
    switch (reader_.Feed(static_cast<std::uint8_t>(c))) {
      case HeaderReader::Result::NeedMore: break;
      case HeaderReader::Result::Got: return {Incoming::Kind::Header, reader_.header()};
      case HeaderReader::Result::Bad: return {Incoming::Kind::Bad, {}};
      case HeaderReader::Result::Cancel: return {Incoming::Kind::Cancel, {}};
    }
  }
}

// ---- Writing --------------------------------------------------------------------

void ZmodemSender::SendHex(const Header& header) {
  AppendHexHeader(header, out_);
  Flush();
}

void ZmodemSender::SendBinary(const Header& header) { AppendBinaryHeader(header, crc32_, encoder_, out_); }

void ZmodemSender::SendSubpacket(std::span<const std::uint8_t> data, std::uint8_t end) {
  AppendSubpacket(data, end, crc32_, encoder_, out_);
}

void ZmodemSender::Flush() {
  for (std::uint8_t b : out_) line_.PutByte(b);
  written_ += out_.size();
  const std::int64_t nowUs = static_cast<std::int64_t>(ElapsedMs()) * 1000;
  lineClearUs_ = std::max(lineClearUs_, nowUs) + static_cast<std::int64_t>(out_.size()) * ByteMicros();
  out_.clear();
}

std::int64_t ZmodemSender::ByteMicros() {
  // Ten bits a byte: the transfer runs 8N1.
  return 10'000'000 / std::max<std::int64_t>(line_.Baud(), 300);
}

std::int64_t ZmodemSender::BytesAhead() {
  const std::int64_t nowUs = static_cast<std::int64_t>(ElapsedMs()) * 1000;
  return std::max<std::int64_t>(lineClearUs_ - nowUs, 0) / ByteMicros();
}

bool ZmodemSender::WaitForRoom() {
  const std::int64_t mark = std::max(kAheadMs * 1000 / ByteMicros(), kLeastAheadBytes);
  for (;;) {
    const std::int64_t ahead = BytesAhead();
    if (ahead <= mark) return true;
    const std::int64_t waitMs = ((ahead - mark) * ByteMicros() + 999) / 1000;
    watch_.WaitUntil(DeadlineAfter(static_cast<std::uint16_t>(std::clamp<std::int64_t>(waitMs, 1, kLookMs))));
    if (watch_.Check() != LineWatch::Stop::kNone) {
      Fatal("Cancelled", true);  // told as what stopped the watch
      return false;
    }
    if (!line_.CarrierPresent()) {
      Fatal("Lost Carrier", false);
      return false;
    }
    if (!ReadReverseChannel()) return false;
    if (restart_) return true;
    line_.Pump();
  }
}

std::uint16_t ZmodemSender::ReplyWaitMs() {
  // The device and the line may still hold much of what was written (a pty
  // holds some 20 KiB, which takes 20 s at 9600 baud): the wait for the reply
  // starts once that has gone, at the line's rate, from the start of the pass.
  const std::uint32_t baud = std::max<std::uint32_t>(line_.Baud(), 300);
  const std::int64_t lineMs = static_cast<std::int64_t>(written_ - passWritten_) * 10 * 1000 / baud;
  const std::int64_t drained = passStartMs_ + lineMs - ElapsedMs();
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(drained, 0, 50000) + kReplyWaitMs);
}

void ZmodemSender::StartPass() {
  passStartMs_ = ElapsedMs();
  passWritten_ = written_;
}

// False when the errors in a row end the session.
bool ZmodemSender::CountError(const char* reason) {
  ++errorCount_;
  ++errorsInRow_;
  line_.ShowNumber(kFieldErrorCount, errorCount_);
  SetLastMessage(reason);
  if (errorsInRow_ > kMostErrors) {
    Fatal("Too Many Errors", true);
    return false;
  }
  return true;
}

void ZmodemSender::Fatal(const char* reason, bool cancel) {
  // Once the watch has stopped, every wait ends at once: whatever the wait
  // reported, the stop is the reason.
  if (watch_.Stopped() == LineWatch::Stop::kNoProgress) {
    reason = "No Progress in 60 s";
    cancel = true;
  } else if (watch_.Stopped() == LineWatch::Stop::kCarrierLost) {
    reason = "Lost Carrier";
    cancel = false;
  }
  outcome_ = Outcome::Fatal;
  out_.clear();
  if (cancel) SendCancelSequence(line_);
  SetLastMessage(reason);
  file_.Close();
}

void ZmodemSender::ShowSent() {
  line_.ShowNumber(kFieldBytesTransferred, pos_);
  line_.ShowNumber(kFieldBlocksTransferred, StatusBlocks(pos_));
  line_.ShowNumber(kFieldBytesAcknowledged, acked_);
  line_.ShowNumber(kFieldBlocksAcknowledged, StatusBlocks(acked_));
}

}  // namespace

bool SendZmodem(TransferLine& line, const std::vector<std::string>& paths, const ZmodemSendOptions& options) {
  ZmodemSender sender(line, options);
  return sender.Run(paths);
}

std::vector<std::string> TakeFileChain(HGLOBAL chain) {
  std::vector<std::string> paths;
  while (chain != 0) {
    auto* link = static_cast<FileListBlock*>(GlobalLock(chain));
    HGLOBAL next = 0;
    if (link != nullptr) {
      char path[kFileNameSize];
      std::memcpy(path, link->path, sizeof path);
      path[sizeof path - 1] = '\0';
      paths.emplace_back(path);
      next = link->next;
    }
    GlobalUnlock(chain);
    GlobalFree(chain);
    chain = next;
  }
  return paths;
}

void UploadZmodem(HINSTANCE instance, HWND owner) {
  OFSTRUCT openInfo{};
  HGLOBAL chain = 0;
  const std::int16_t accepted =
      RunFileMultiOpenDialog(instance, owner, "*.*", ".*", DDL_DIRECTORY | DDL_DRIVES, &chain, &openInfo);
  const std::vector<std::string> paths = TakeFileChain(chain);
  if (accepted == 0 || paths.empty()) return;
  BeginTransfer(instance, owner);
  ProgramLine line;
  TransferReport report(line, "ZMODEM", TransferDirection::kUpload);
  ZmodemSendOptions options;
  options.resume = ZmodemPreferences.resume;
  options.files = &report.Files();
  report.BatchEnded(SendZmodem(line, paths, options), static_cast<int>(paths.size()));
  EndTransfer();
}

}  // namespace kestrel
