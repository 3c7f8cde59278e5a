#include "xfer/xmodem_send.h"

#include <cstdio>
#include <cstring>

#include "comm/port.h"
#include "comm/timing.h"
#include "core/program.h"
#include "platform/windows.h"
#include "term/terminal.h"
#include "xfer/block_format.h"
#include "xfer/file_dialogs.h"
#include "xfer/transfer_frame.h"

namespace kestrel {

using namespace platform;

XmodemSendState XmodemSend{};

namespace {

XmodemSendState& S = XmodemSend;

// Time limits of the send, in milliseconds.
constexpr std::uint16_t kStartWaitMs = 20000;    // for the receiver's start character
constexpr int kMostStartBytes = 10;              // bytes without a start character
constexpr std::uint16_t kWindowWaitMs = 24000;   // for the window to open before a block
constexpr std::uint16_t kXoffHoldMs = 10000;     // XOFF while a block is going out
constexpr std::uint16_t kXoffBeforeSynMs = 1500; // XOFF before the SYN of a block
constexpr std::uint16_t kEotSilenceMs = 15000;   // no byte at all after an EOT
constexpr std::int16_t kMostLoopErrors = 10;     // the send loop stops above this
constexpr std::int16_t kMostEotErrors = 10;
constexpr std::int32_t kWxmodemSlack = 3;        // four blocks in flight

void SendBare(std::uint8_t b) { WriteComm(PortId, &b, 1); }

void FlushReceiveQueue() { FlushComm(PortId, 1); }

bool BytesWaiting() {
  COMSTAT stat{};
  GetCommError(PortId, &stat);
  return stat.cbInQue != 0;
}

void ShowInTerminal(const char* text) {
  DisplayReceived(text, static_cast<std::int16_t>(std::strlen(text)));
}

void SetLastMessage(const char* text) { SetStatusText(kFieldLastMessage, text); }

void ShowFileName(const char* path) {
  char name[MAX_FNAME];
  char ext[MAX_EXT];
  DosSplitPath(path, nullptr, nullptr, name, ext);
  char shown[MAX_FNAME + MAX_EXT];
  std::snprintf(shown, sizeof shown, "%s%s", name, ext);
  SetStatusText(kFieldFilename, shown);
}

// The earlier reply byte completes a CAN pair: two CAN in a row cancel.
void NoteCan() {
  if (S.lastReply == CAN) S.cancelled = true;
  S.lastReply = CAN;
}

void ActOnXmodemReply(std::uint8_t b) {
  switch (b) {
    case ACK:
      // Only a block that is out can be acknowledged: a second ACK for the same
      // block (line noise, a peer that repeats itself) must not count a block
      // that has not been sent as received.
      if (S.lastAcked < S.lastSent) S.lastAcked += 1;
      S.errors = 0;
      break;
    case NAK:
      // Going back past the last acknowledged block would send a block the
      // receiver already has.
      if (S.lastSent > S.lastAcked) S.lastSent -= 1;
      S.errors += 1;
      break;
    case CAN:
      NoteCan();
      break;
    default:
      S.lastReply = b;
      break;
  }
}

// A WXmodem sequence byte names the first block after lastAcked whose low two
// bits it carries: 1 to 4 blocks ahead.
std::int32_t BlockOfSequence(std::uint8_t s) {
  std::int32_t d = static_cast<std::int32_t>(s) - (S.lastAcked & 3);
  if (d <= 0) d += 4;
  return S.lastAcked + d;
}

void ActOnSequenceByte(std::uint8_t s) {
  const std::int32_t t = BlockOfSequence(s);
  if (S.lastReply == ACK) {
    if (t <= S.lastSent) {
      S.lastAcked = t;
      SetStatusNumber(kFieldBlocksAcknowledged, static_cast<std::uint32_t>(S.lastAcked));
      SetStatusNumber(kFieldBytesAcknowledged, static_cast<std::uint32_t>(S.lastAcked) * 128u);
      if (S.errors != 0) {
        S.errors = 0;
        SetStatusNumber(kFieldErrorCount, 0);
      }
    }
    S.lastReply = -1;
  } else if (S.lastReply == NAK) {
    if (t > S.lastSent) {
      SetLastMessage("Invalid NAK Seq");
    } else {
      S.errors += 1;
      S.lastSent = t - 1;
      // The receiver names the block it wants next, so while that is close
      // enough to be unambiguous the blocks before it have arrived.
      if (S.lastSent - S.lastAcked <= 2) S.lastAcked = S.lastSent;
      SetStatusNumber(kFieldBlocksTransferred, static_cast<std::uint32_t>(S.lastSent));
      SetStatusNumber(kFieldBytesTransferred, static_cast<std::uint32_t>(S.lastSent) * 128u);
      SetStatusNumber(kFieldErrorCount, static_cast<std::uint32_t>(S.errors));
    }
    S.lastReply = -1;
  }
  // After a CAN, or with no ACK or NAK before it, the byte means nothing.
}

void ActOnWxmodemReply(std::uint8_t b) {
  switch (b) {
    case ACK:
    case NAK:
      S.lastReply = b;  // completed by the sequence byte that follows
      break;
    case CAN:
      NoteCan();
      break;
    case XON:
      S.paused = false;
      SetLastMessage("Received Xon");
      break;
    case XOFF:
      S.paused = true;
      SetLastMessage("Received Xoff");
      break;
    case 0:
    case 1:
    case 2:
    case 3:
      ActOnSequenceByte(b);
      break;
    default:
      S.lastReply = -1;
      break;
  }
}

// Waits for the receiver's start character. Returns true when the send loop is
// to start; false when the send goes to its end.
bool DetectStart() {
  const std::int32_t deadline = DeadlineAfter(kStartWaitMs);
  int received = 0;
  bool sawCan = false;
  for (;;) {
    const std::int16_t c = ReadByteTimed(1);
    if (c >= 0) {
      ++received;
      switch (c) {
        case NAK:
          S.wxmodem = false;
          S.crc = false;
          S.slack = 0;
          SetStatusText(kFieldBlockcheck, "Checksum");
          return true;
        case CRC_START:
          S.wxmodem = false;
          S.crc = true;
          S.slack = 0;
          SetStatusText(kFieldBlockcheck, "CRC");
          return true;
        case WXMODEM_START:
          S.wxmodem = true;
          S.crc = true;
          S.slack = kWxmodemSlack;
          SetStatusText(kFieldBlockcheck, "CRC");
          SetStatusText(kFieldProtocol, "WXmodem");
          return true;
        case CAN:
          if (sawCan) {
            S.cancelled = true;
            return false;
          }
          sawCan = true;
          break;
        default:
          break;
      }
    }
    if (received > kMostStartBytes || DeadlinePassed(deadline)) {
      SetLastMessage("Not Able to Initiate");
      FlushReceiveQueue();
      return false;
    }
  }
}

// Puts block k into the buffer unless it is there already. A seek or read
// failure is written into the terminal and cancels the send: a block must
// never go out with what an earlier block left in the buffer.
bool BufferBlock(std::int32_t k) {
  if (S.bufferedBlock == k) return true;
  std::memset(S.buffer, SUB, sizeof S.buffer);
  S.bufferedBlock = 0;
  const LONG offset = static_cast<LONG>(k - 1) * 128;
  if (_llseek(S.file, offset, SEEK_FROM_START) != offset) {
    ShowInTerminal("ERROR on SEEK");
    S.cancelled = true;
    return false;
  }
  if (_lread(S.file, S.buffer, sizeof S.buffer) == static_cast<UINT>(-1)) {
    ShowInTerminal("ERROR on READ");
    S.cancelled = true;
    return false;
  }
  S.bufferedBlock = k;
  return true;
}

void SendBlock(std::int32_t k) {
  SetStatusNumber(kFieldBlocksTransferred, static_cast<std::uint32_t>(k));
  SetStatusNumber(kFieldBytesTransferred, static_cast<std::uint32_t>(k) * 128u);
  S.check = 0;
  if (S.wxmodem) {
    if (S.paused) {
      ReadReplies(kXoffBeforeSynMs);
      S.paused = false;
    }
    SendBare(SYN);
  }
  const auto number = static_cast<std::uint8_t>(k & 0xFF);
  SendBlockByte(SOH);
  SendBlockByte(number);
  SendBlockByte(static_cast<std::uint8_t>(number ^ 0xFF));
  for (std::uint8_t b : S.buffer) {
    S.check = S.crc ? UpdateCrc16(S.check, b) : static_cast<std::uint16_t>((S.check + b) & 0xFF);
    SendBlockByte(b);
  }
  if (S.crc) {
    SendBlockByte(static_cast<std::uint8_t>(S.check >> 8));
    SendBlockByte(static_cast<std::uint8_t>(S.check & 0xFF));
  } else {
    SendBare(static_cast<std::uint8_t>(S.check));
  }
}

// The send loop. Returns true when it ends by going to the EOT phase.
bool RunSendLoop() {
  SetLastMessage("Transmitting...");
  S.errors = 0;
  for (;;) {
    if (S.lastAcked >= S.blocksInFile) return true;
    if (S.errors > kMostLoopErrors) {
      // Blocks are still unacknowledged: an EOT now would make the receiver
      // keep a file with its end missing as if it had all arrived.
      S.cancelled = true;
      return false;
    }
    const std::int32_t deadline = DeadlineAfter(kWindowWaitMs);
    PumpMessages();
    while (S.lastSent - S.lastAcked > S.slack) {
      ReadReplies(0);
      if (S.cancelled || !CarrierPresent()) return false;
      if (DeadlinePassed(deadline)) {
        SetLastMessage("Timeout for ACK");
        S.errors += 1;
        SetStatusNumber(kFieldErrorCount, static_cast<std::uint32_t>(S.errors));
        S.lastSent = S.lastAcked;  // back to the first unacknowledged block
        break;
      }
    }
    if (S.lastSent >= S.blocksInFile) {
      // Every block is out: shrink the window one acknowledgement at a time so
      // that the wait above collects the rest under its time limit.
      if (S.wxmodem) {
        S.slack = S.lastSent - S.lastAcked - 1;
        SetLastMessage("Closing...");
      }
      continue;
    }
    S.slack = S.wxmodem ? kWxmodemSlack : 0;
    S.lastSent += 1;
    const std::int32_t k = S.lastSent;
    if (!BufferBlock(k)) return false;
    SendBlock(k);
    if (S.cancelled) return false;
  }
}

// Sends EOT until the receiver acknowledges it. Each silence of 15 s counts as
// an error like a NAK, so a receiver that has gone away cannot hold the
// program here for ever on a line whose carrier never drops.
void RunEotPhase() {
  for (;;) {
    SendBare(EOT);
    std::int16_t reply = -1;
    const std::int32_t silenceEnds = DeadlineAfter(kEotSilenceMs);
    for (;;) {
      reply = ReadByteTimed(15);
      if (!CarrierPresent()) return;
      if (reply >= 0) break;
      if (DeadlinePassed(silenceEnds)) break;
    }
    if (reply == NAK || reply < 0) {
      S.errors += 1;
      if (reply < 0) SetStatusNumber(kFieldErrorCount, static_cast<std::uint32_t>(S.errors));
    }
    if (reply != ACK && S.errors < kMostEotErrors) continue;
    if (S.errors >= kMostEotErrors) SetLastMessage("No ACK at EOT");
    return;
  }
}

void EndSend() {
  if (S.file != HFILE_ERROR) {
    _lclose(S.file);
    S.file = HFILE_ERROR;
  }
  if (S.cancelled) {
    SetLastMessage("Cancelled");
    // Until the line is quiet, so that a receiver still sending hears it.
    do {
      SendBare(CAN);
      SendBare(CAN);
      FlushReceiveQueue();
    } while (ReadByteTimed(1) >= 0);
  }
  if (!CarrierPresent()) SetLastMessage("Lost Carrier...");
}

}  // namespace

void ReadReplies(std::uint16_t ms) {
  const std::int32_t deadline = DeadlineAfter(ms);
  for (;;) {
    const std::int16_t c = ReadByteTimed(0);
    if (c >= 0) {
      const auto b = static_cast<std::uint8_t>(c);
      if (S.wxmodem) {
        ActOnWxmodemReply(b);
      } else {
        ActOnXmodemReply(b);
      }
    }
    if (c < 0 && DeadlinePassed(deadline)) return;
    if (!CarrierPresent()) {
      S.paused = false;
      S.cancelled = true;
      return;
    }
  }
}

void SendBlockByte(std::uint8_t b) {
  if (!S.wxmodem) {
    SendBare(b);
    return;
  }
  if (BytesWaiting()) ReadReplies(0);
  if (S.paused) {
    const std::int32_t deadline = DeadlineAfter(kXoffHoldMs);
    while (S.paused && !DeadlinePassed(deadline)) ReadReplies(0);
    if (S.paused) {
      S.paused = false;
      SetLastMessage("Timed Out");
    }
  }
  if (IsEscapedInBlock(b)) {
    SendBare(DLE);
    b = static_cast<std::uint8_t>(b ^ ESCAPE_XOR);
  }
  SendBare(b);
}

void SendXmodem(const char* path) {
  PumpMessages();
  SetStatusText(kFieldProtocol, "XMODEM");
  S.lastAcked = 0;
  S.lastSent = 0;
  S.bufferedBlock = 0;
  S.errors = 0;
  S.slack = 0;
  S.blocksInFile = 0;
  S.lastReply = -1;
  S.paused = false;
  S.cancelled = false;
  S.wxmodem = false;
  S.crc = false;
  S.check = 0;
  S.file = HFILE_ERROR;

  S.file = _lopen(path, READ);
  if (S.file == HFILE_ERROR) {
    char text[320];
    std::snprintf(text, sizeof text, " Can't read %s\n", path);
    ShowInTerminal(text);
    EndSend();
    return;
  }
  ShowFileName(path);

  const LONG length = _llseek(S.file, 0, SEEK_FROM_END);
  _llseek(S.file, 0, SEEK_FROM_START);
  const std::uint32_t bytes = length > 0 ? static_cast<std::uint32_t>(length) : 0u;
  S.blocksInFile = static_cast<std::int32_t>((bytes + 127u) / 128u);
  SetStatusNumber(kFieldBlocksInFile, static_cast<std::uint32_t>(S.blocksInFile));
  SetStatusNumber(kFieldBytes, bytes);
  SetStatusMinutes(EstimateMinutes(static_cast<std::uint32_t>(S.blocksInFile)));

  if (DetectStart() && RunSendLoop()) RunEotPhase();
  EndSend();
}

void UploadXmodem(HINSTANCE instance, HWND mainWindow) {
  OFSTRUCT openInfo{};
  char name[kFileNameSize] = {};
  if (RunFileOpenDialog(instance, mainWindow, "*.*", ".*", DDL_DIRECTORY | DDL_DRIVES, name,
                        &openInfo) != 1) {
    return;
  }
  BeginTransfer(instance, mainWindow);
  SendXmodem(name);
  EndTransfer();
}

}  // namespace kestrel
