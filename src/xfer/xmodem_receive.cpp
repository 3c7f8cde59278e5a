#include "xfer/xmodem_receive.h"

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

XmodemReceiveState XmodemReceive{};

namespace {

XmodemReceiveState& R = XmodemReceive;

constexpr std::uint16_t kByteWaitMs = 15000;  // each byte of a block, and between blocks
constexpr std::int16_t kMostErrors = 10;
constexpr std::int16_t kSkipAfterNak = 4;     // the rest of a WXmodem sender's window
constexpr std::uint16_t kCrcBlockLength = 130;
constexpr std::uint16_t kChecksumBlockLength = 129;

// One phase of the start: the character offered, how long an answer is
// awaited, how often, and the bytes that end it.
struct StartPhase {
  std::uint8_t offer;
  std::uint16_t waitMs;
  int tries;
};
constexpr StartPhase kWxmodemPhase{WXMODEM_START, 4000, 3};
constexpr StartPhase kCrcPhase{CRC_START, 12000, 3};
constexpr StartPhase kChecksumPhase{NAK, 10000, 4};

void SendBare(std::uint8_t b) { WriteComm(PortId, &b, 1); }

void FlushReceiveQueue() { FlushComm(PortId, 1); }

void SetLastMessage(const char* text) { SetStatusText(kFieldLastMessage, text); }

void ShowInTerminal(const char* text) {
  DisplayReceived(text, static_cast<std::int16_t>(std::strlen(text)));
}

void ShowWriteError(const char* path) {
  char text[320];
  std::snprintf(text, sizeof text, "\rWrite error %s (disk full?)\r", path);
  ShowInTerminal(text);
}

void ShowFileName(const char* path) {
  char name[MAX_FNAME];
  char ext[MAX_EXT];
  DosSplitPath(path, nullptr, nullptr, name, ext);
  char shown[MAX_FNAME + MAX_EXT];
  std::snprintf(shown, sizeof shown, "%s%s", name, ext);
  SetStatusText(kFieldFilename, shown);
}

// A NAK in WXmodem names the block wanted next and lets the rest of the
// sender's window, which follows it with wrong numbers, pass without a reply.
void SendNak() {
  SendBare(NAK);
  if (R.wxmodem) {
    SendBare(static_cast<std::uint8_t>((R.lastGood + 1) & 3));
    R.skip = kSkipAfterNak;
  }
}

void CountError() {
  R.errors += 1;
  SetStatusNumber(kFieldErrorCount, static_cast<std::uint32_t>(R.errors));
}

void BlockError(const char* text) {
  SetLastMessage(text);
  CountError();
  FlushReceiveQueue();
  SendNak();
}

enum class Step { kNextPass, kFail };

// Offers a phase's start character until an answer ends it or its tries are
// used up. Returns the byte that ended it (or the last try's result), in
// current; false when the carrier went between tries.
bool OfferStart(const StartPhase& phase, std::uint8_t endA, std::uint8_t endB, bool* ended) {
  *ended = false;
  for (int tries = 0;;) {
    SendBare(phase.offer);
    R.current = ReadByteTimed(phase.waitMs);
    ++tries;
    if (R.current == endA || R.current == endB) {
      *ended = true;
      return true;
    }
    if (tries >= phase.tries) return true;
    if (!CarrierPresent()) return false;
  }
}

// The start: WXmodem, then CRC, then checksum. Returns false when the receive
// fails here (a CAN answered 'W' or 'C', or the carrier went).
bool Negotiate() {
  bool ended = false;
  if (!OfferStart(kWxmodemPhase, SYN, CAN, &ended)) return false;
  if (ended) return R.current != CAN;

  R.wxmodem = false;
  SetLastMessage("Trying Xmodem CRC");
  if (!OfferStart(kCrcPhase, SOH, CAN, &ended)) return false;
  if (ended) return R.current != CAN;

  // A CAN here goes on into the block loop, which fails on it as a cancel.
  R.crc = false;
  R.blockLength = kChecksumBlockLength;
  SetLastMessage("Trying Xmodem Checksum");
  return OfferStart(kChecksumPhase, SOH, CAN, &ended);
}

// Between blocks: EOT pairs, CAN pairs and time-outs.
Step ByteStep() {
  if (R.previous == EOT && R.current == EOT) {
    R.eotDone = true;
    SendBare(ACK);
  } else if (R.previous == CAN && R.current == CAN) {
    return Step::kFail;
  }
  if (R.eotDone) return Step::kNextPass;
  // The first EOT is refused, so that a stray EOT is not taken for the end.
  if (R.current == EOT) {
    SendBare(NAK);
    SetLastMessage("First EOT Received");
  }
  R.previous = R.current;
  R.current = ReadByteTimed(kByteWaitMs);
  if (R.current < 0) {
    if (R.previous == CAN || R.previous == EOT) {
      // A sender that said EOT or CAN once and then fell silent meant it.
      R.current = R.previous;
    } else {
      SetLastMessage("Timeout");
      CountError();
      SendBare(XON);  // frees a sender held by an XOFF it should not have seen
      SendNak();
    }
  }
  if (!CarrierPresent()) return Step::kFail;
  return Step::kNextPass;
}

bool WriteBlock() {
  if (R.file == HFILE_ERROR) return false;
  return _lwrite(R.file, R.buffer, sizeof R.buffer) == sizeof R.buffer;
}

// current has just been found to be the SOH of a block.
Step BlockStep(const char* path) {
  R.current = -1;
  R.previous = -1;
  const std::int16_t n = ReadByteDecoded(kByteWaitMs);
  const std::int16_t m = ReadByteDecoded(kByteWaitMs);
  if (n < 0 || m < 0 || m != (n ^ 0xFF)) {
    BlockError("Sequence Compliment error");
    return Step::kNextPass;
  }
  // A plain XMODEM sender whose ACK was lost sends the block just accepted
  // again, and a NAK would only bring it once more: one lost ACK would end the
  // transfer at the error limit. The repeat is read, acknowledged if sound,
  // and not written twice. (WXmodem's NAK names the block wanted next instead.)
  const bool repeat = !R.wxmodem && R.accepted > 0 && n == R.lastGood;
  if (n != ((R.lastGood + 1) & 0xFF) && !repeat) {
    if (R.skip > 0) {
      // The rest of this block is taken up by the byte steps that follow.
      R.skip -= 1;
      return Step::kNextPass;
    }
    BlockError("Out of Sequence");
    return Step::kNextPass;
  }

  R.check = 0;
  std::uint16_t count = 0;
  std::int16_t last = -1;
  while (count < R.blockLength) {
    const std::int16_t c = ReadByteDecoded(kByteWaitMs);
    if (c < 0) break;
    const auto b = static_cast<std::uint8_t>(c);
    if (count < sizeof R.buffer) R.buffer[count] = b;
    if (R.crc) {
      R.check = UpdateCrc16(R.check, b);
    } else if (count < sizeof R.buffer) {
      R.check = static_cast<std::uint16_t>((R.check + b) & 0xFF);
    }
    last = c;
    ++count;
  }
  PumpMessages();
  if (count < R.blockLength) {
    BlockError("Short Block Error");
    return Step::kNextPass;
  }
  const bool good = R.crc ? R.check == 0 : last == static_cast<std::int16_t>(R.check);
  if (!good) {
    BlockError("CRC/Checksum Error");
    return Step::kNextPass;
  }

  if (repeat) {
    SendBare(ACK);
    return Step::kNextPass;
  }

  R.lastGood = static_cast<std::uint8_t>(n);
  R.accepted += 1;
  SendBare(ACK);
  if (R.wxmodem) SendBare(static_cast<std::uint8_t>(n & 3));
  SetStatusNumber(kFieldBlocksTransferred, R.accepted);
  SetStatusNumber(kFieldBytesTransferred, R.accepted * 128u);
  if (R.errors != 0) {
    R.errors = 0;
    SetStatusNumber(kFieldErrorCount, 0);
  }
  if (!WriteBlock()) {
    ShowWriteError(path);
    return Step::kFail;
  }
  return Step::kNextPass;
}

// Reports why, closes and deletes the file. Only a file this receive created
// is deleted: when creating failed, whatever has that name is not ours.
std::int16_t Fail(const char* path) {
  if (!CarrierPresent()) SetLastMessage("Lost Carrier...");
  if (R.errors >= kMostErrors) SetLastMessage("Max Errors Exceeded");
  if (R.current == CAN) SetLastMessage("Cancel Received");
  if (R.file != HFILE_ERROR) {
    _lclose(R.file);
    R.file = HFILE_ERROR;
    DosDelete(path);
  }
  return 0;
}

// After the second EOT every accepted block is in the file already. A file
// that could not be created holds nothing, not even an empty transfer, so
// that is a failure the user must see, not a success.
std::int16_t Finish(const char* path) {
  if (R.file == HFILE_ERROR) {
    ShowWriteError(path);
    return 0;
  }
  _lclose(R.file);
  R.file = HFILE_ERROR;
  return 1;
}

}  // namespace

std::int16_t ReadByteDecoded(std::uint16_t ms) {
  const std::int16_t c = ReadByteTimed(ms);
  if (!R.wxmodem) return c;
  if (c == SYN) return -2;
  if (c == DLE) {
    const std::int16_t escaped = ReadByteTimed(ms);
    return escaped < 0 ? escaped : static_cast<std::int16_t>(DecodeEscaped(static_cast<std::uint8_t>(escaped)));
  }
  return c;
}

std::int16_t ReceiveXmodem(const char* path) {
  PumpMessages();
  SetStatusText(kFieldProtocol, "WXmodem");
  R.wxmodem = true;
  R.crc = true;
  R.blockLength = kCrcBlockLength;
  R.lastGood = 0;
  R.accepted = 0;
  R.errors = 0;
  R.skip = 0;
  R.eotDone = false;
  R.current = -1;
  R.previous = -1;
  R.check = 0;
  // Not tested here: a file that cannot be created still lets the start go
  // through, and the first accepted block then fails to be written.
  R.file = _lcreat(path, 0);
  ShowFileName(path);
  SetLastMessage("Trying WXmodem");
  FlushReceiveQueue();

  if (!Negotiate()) return Fail(path);

  SetStatusText(kFieldProtocol, R.wxmodem ? "WXmodem" : "Xmodem");
  SetStatusText(kFieldBlockcheck, R.crc ? "CRC" : "Checksum");
  R.previous = R.current;
  SetLastMessage("Receiving...");

  for (;;) {
    if (R.eotDone) return Finish(path);
    if (R.errors >= kMostErrors) return Fail(path);
    const bool blockStarts = R.current == SOH && (!R.wxmodem || R.previous == SYN);
    const Step step = blockStarts ? BlockStep(path) : ByteStep();
    if (step == Step::kFail) return Fail(path);
  }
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
  ReceiveXmodem(name);
  EndTransfer();
}

}  // namespace kestrel
