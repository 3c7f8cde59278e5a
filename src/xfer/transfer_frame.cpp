#include "xfer/transfer_frame.h"

#include <cstdio>

#include "comm/port.h"
#include "comm/timing.h"
#include "core/comm_settings.h"
#include "core/program.h"
#include "platform/windows.h"
#include "xfer/cancel_sequence.h"
#include "xfer/program_line.h"
#include "xfer/received_file.h"

namespace kestrel {

using namespace platform;

LineSettings SavedLineSettings{};

namespace {

DLGPROC StatusWindowProc = nullptr;

// Everything but Keyboard Macros: a transfer runs inside a menu command, so a
// second transfer, a settings change, a dial, a hang-up or Exit must not start
// from within it.
constexpr UINT kLockedCommands[] = {
    kCmdAbout,
    kCmdCommunication,
    kCmdModem,
    kCmdDialNumber,
    kCmdHangup,
    kCmdSaveConfiguration,
    kCmdDownloadSealink,
    kCmdDownloadXmodem,
    kCmdUploadSealink,
    kCmdUploadXmodem,
    kCmdExit,
    // and those beyond them: File > Capture, Settings > Terminal, Phone > Send
    // Break, the ZMODEM and YMODEM items and Settings > Zmodem.
    kCmdCapture,
    kCmdTerminal,
    kCmdSendBreak,
    kCmdDownloadZmodem,
    kCmdDownloadYmodem,
    kCmdUploadZmodem,
    kCmdUploadYmodem,
    kCmdZmodemSettings,
};

void SetLockedCommands(UINT flags) {
  const HMENU menu = GetMenu(MainWindow);
  for (UINT id : kLockedCommands) EnableMenuItem(menu, id, MF_BYCOMMAND | flags);
}

// Long enough for the cancel sequence to leave at 300 baud.
constexpr std::uint16_t kCancelDrainMs = 1000;

// The program ends in the middle of a transfer (a signal, the session's end):
// what a receive has made is deleted, so that no partial file is left under
// any name, and the far end hears the cancel sequence, so that it stops now
// rather than after minutes of time-outs.
void AbandonTransferInProgress() {
  DiscardUnfinishedReceivedFiles();
  ProgramLine line;
  SendCancelSequence(line);
  // The port's close drops DTR, and a modem ends the call with it: the
  // sequence must be on the line first. (These waits are the clock's own,
  // not the line's, which would end the program from within this step.)
  const std::int32_t deadline = DeadlineAfter(kCancelDrainMs);
  for (;;) {
    COMSTAT stat{};
    GetCommError(PortId, &stat);
    if (stat.cbOutQue == 0 || DeadlinePassed(deadline) != 0) break;
    WaitUntil(deadline);
  }
}

}  // namespace

BOOL STATUSWINDLGPROC(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

void BeginTransfer(HINSTANCE instance, HWND owner) {
  SetLockedCommands(MF_GRAYED);
  StatusWindowProc = MakeProcInstance(STATUSWINDLGPROC, instance);
  SavedLineSettings = CommSettings.line;
  CommSettings.line.dataBits = 8;
  CommSettings.line.parity = 0;
  CommSettings.line.stopBits = 0;
  CommSettings.line.xonXoff = 0;
  ConfigurePort(2);
  StatusDialog = CreateDialog(instance, kStatusWinTemplate, owner, StatusWindowProc);
  for (std::int16_t id = kFirstStatusField; id <= kLastStatusField; ++id) {
    SetDlgItemText(StatusDialog, id, "");
  }
  // Escape typed at the terminal stops the transfer instead of going down the
  // line (the status window says so); every other key still goes.
  SetInterruptKey(owner, VK_ESCAPE);
  SetTransferAbandon(AbandonTransferInProgress);
}

void EndTransfer() {
  SetTransferAbandon(nullptr);
  ClearInterruptKey();
  SetLockedCommands(MF_ENABLED);
  CommSettings.line = SavedLineSettings;
  ConfigurePort(2);
  DestroyWindow(StatusDialog);
  StatusDialog = 0;
  FreeProcInstance(StatusWindowProc);
  StatusWindowProc = nullptr;
}

std::uint32_t EstimateMinutes(std::uint32_t blocks, std::uint32_t baud) {
  if (baud == 0) return 1;
  // A block with its framing and reply is about 1500 bits on the line, so a
  // block takes 1500 / 60 = 25 "minute-bauds".
  const std::uint64_t minutes = 25ull * blocks / baud;
  return minutes == 0 ? 1u : static_cast<std::uint32_t>(minutes);
}

std::uint32_t TransferBaud() {
  std::uint32_t baud = BaudRate(CommSettings.line.baud);
  if (baud == 0) {
    DCB applied{};
    if (GetCommState(PortId, &applied) == 0) baud = applied.BaudRate;
  }
  return baud;
}

std::uint32_t EstimateMinutes(std::uint32_t blocks) { return EstimateMinutes(blocks, TransferBaud()); }

void SetStatusText(std::int16_t field, const char* text) {
  if (StatusDialog != 0) SetDlgItemText(StatusDialog, field, text);
}

void SetStatusNumber(std::int16_t field, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  SetStatusText(field, text);
}

void SetStatusMinutes(std::uint32_t minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "%u Minutes", static_cast<unsigned>(minutes));
  SetStatusText(kFieldTransferTime, text);
}

}  // namespace kestrel
