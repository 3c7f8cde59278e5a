#include "comm/port.h"

#include <cstdio>
#include <string>

#include "comm/modem.h"
#include "comm/timing.h"
#include "core/comm_settings.h"
#include "platform/comm/api.h"
#include "platform/comm/device_line_settings.h"
#include "platform/comm/parity.h"
#include "platform/core/notes.h"

namespace kestrel {

using namespace platform;

std::int16_t PortId = IE_NOPEN;

namespace {

// Kept for the life of the program and rebuilt from the settings on every
// configuration. When the settings give a mode the driver rejects (a baud rate
// of 0 from a damaged file, say), the fields it held stay: the port keeps its
// last good rate. Before any good mode it holds the defaults.
DCB PortDcb{};
bool dcbBuilt = false;

// The MS-DOS MODE command's baud field: the rates below 1200 in tens (110 as
// 11, 300 as 30), the others in hundreds (115200 as 1152, which the driver
// takes). A rate no port has is written as 0, which BuildCommDCB refuses: in
// hundreds it could read as a rate the record never named (1900 as 19, which
// is 19200).
unsigned BaudField(std::uint32_t baud) {
  if (!IsStandardBaud(baud)) return 0;
  return baud < 1200 ? baud / 10u : baud / 100u;
}

}  // namespace

void BuildModeString(char* out, std::size_t size) {
  const LineSettings& line = CommSettings.line;
  std::snprintf(out, size, "COM%i:%u,%c,%i,%i", static_cast<int>(CommSettings.port), BaudField(BaudRate(line.baud)),
                ParityLetter(line.parity), static_cast<int>(line.dataBits), line.stopBits == 0 ? 1 : 2);
}

void ConfigurePort(std::uint16_t mode) {
  char device[16];
  std::snprintf(device, sizeof device, "COM%i", static_cast<int>(CommSettings.port));
  char modeString[48];
  BuildModeString(modeString, sizeof modeString);

  if (mode == 1) PortId = OpenComm(device, kInputQueueSize, kOutputQueueSize);

  if (BuildCommDCB(modeString, &PortDcb) == 0) {
    dcbBuilt = true;
  } else if (!dcbBuilt) {
    char fallback[48];
    std::snprintf(fallback, sizeof fallback, "%s:12,N,8,1", device);
    dcbBuilt = BuildCommDCB(fallback, &PortDcb) == 0;
  }
  // The rejected mode may name the other port; the record goes to the open one.
  if (PortId >= 0) PortDcb.Id = static_cast<BYTE>(PortId);

  const bool xonXoff = CommSettings.line.xonXoff != 0;
  PortDcb.TxDelay = 10;
  PortDcb.fOutX = xonXoff;
  PortDcb.fInX = xonXoff;
  PortDcb.XonLim = kInputQueueSize / 4;
  PortDcb.XoffLim = kInputQueueSize * 3 / 4;
  PortDcb.XonChar = 0x11;
  PortDcb.XoffChar = 0x13;
  PortDcb.fBinary = true;
  PortDcb.fParity = true;
  PortDcb.PeChar = '~';
  SetCommState(&PortDcb);
  SetCommEventMask(PortId, EV_CTS);

  if (mode == 1) {
    SendModemString(CommSettings.initString);
    DelayMs(1000);
  }
}

void ClosePort() {
  EscapeCommFunction(PortId, CLRDTR);
  CloseComm(PortId);
}

void HangUp() {
  EscapeCommFunction(PortId, CLRDTR);
  DelayMs(2000);
  EscapeCommFunction(PortId, SETDTR);
}

bool SendBreak() {
  const std::int16_t result = SetCommBreak(PortId);
  if (result != 0) {
    const std::string port = "Send Break: COM" + std::to_string(CommSettings.port);
    SetMenuBarNote(result == IE_NOPEN ? port + " is not open"
                                      : port +
                                            " cannot send a break now (the built-in modem sends one only "
                                            "in a telnet call)");
    return false;
  }
  DelayMs(kBreakMs);
  ClearCommBreak(PortId);
  return true;
}

std::uint16_t CarrierPresent() {
  const WORD base = CommSettings.port == 1 ? 0x3F8 : 0x2F8;
  return (ReadIoPort(static_cast<WORD>(base + 6)) & 0x80) != 0 ? 1 : 0;
}

}  // namespace kestrel
