#include "xfer/transfer_frame.h"

#include <cstdio>

#include "comm/port.h"
#include "core/comm_settings.h"
#include "core/program.h"
#include "platform/windows.h"

namespace kestrel {

using namespace platform;

LineSettings SavedLineSettings{};

namespace {

DLGPROC StatusWindowProc = nullptr;

// Everything but Keyboard Macros: a transfer runs inside a menu command, so a
// second transfer, a settings change, a dial, a hang-up or Exit must not start
// from within it.
constexpr UINT kLockedCommands[] = {
    kCmdAbout,           kCmdCommunication,  kCmdModem,
    kCmdDialNumber,      kCmdHangup,         kCmdSaveConfiguration,
    kCmdDownloadSealink, kCmdDownloadXmodem, kCmdUploadSealink,
    kCmdUploadXmodem,    kCmdExit,           kCmdDownloadZmodem,
    kCmdDownloadYmodem,  kCmdUploadZmodem,   kCmdUploadYmodem,
    kCmdZmodemSettings,
};

void SetLockedCommands(UINT flags) {
  const HMENU menu = GetMenu(MainWindow);
  for (UINT id : kLockedCommands) EnableMenuItem(menu, id, MF_BYCOMMAND | flags);
}

}  // namespace

BOOL STATUSWINDLGPROC(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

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
}

void EndTransfer() {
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
