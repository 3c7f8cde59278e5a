// The serial port: opening and configuring it from the live settings, hang-up
// by DTR, closing, and the carrier-detect line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// The driver's id of the open port, or its negative error when opening failed.
// Kept after ClosePort.
extern std::int16_t PortId;

inline constexpr std::uint16_t kInputQueueSize = 2048;
inline constexpr std::uint16_t kOutputQueueSize = 1024;

// mode 1: open the port named by the settings, configure it, type the modem
// initialisation string and wait one second. mode 2: re-apply the settings to
// the open port.
void ConfigurePort(std::uint16_t mode);
// Drops DTR and closes the port; harmless when it is already closed.
void ClosePort();
// DTR low for 2000 ms, then high again; the port stays open.
void HangUp();
// A break of kBreakMs on the line (in a telnet call of the built-in modem,
// IAC BRK). False, with a note saying so, when the port cannot send one.
inline constexpr std::uint16_t kBreakMs = 300;
bool SendBreak();
// 1 while the selected port's carrier-detect line is active.
std::uint16_t CarrierPresent();

// The mode string for the live settings, e.g. "COM1:12,N,8,1".
void BuildModeString(char* out, std::size_t size);

}  // namespace kestrel
