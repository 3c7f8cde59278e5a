// The frame around every file transfer: BeginTransfer greys the menu, forces the
// line to 8 data bits, no parity, one stop bit and no Xon/Xoff, opens the
// modeless status window and makes Escape the transfer's interrupt key (the
// engines see it as their line's CancelRequested); EndTransfer puts everything
// back. In between the engines write their progress into the status window's
// fields, which the program's waits paint as they change. When the engine has
// returned, the menu command writes the transfer's outcome line into the
// terminal (transfer_outcome.h).
//
// Should the program end in between (a signal, the session's end), the frame's
// abandon step (core/program.h SetTransferAbandon) deletes what a receive has
// made and sends the cancel sequence before the port closes.
#pragma once

#include <cstdint>

#include "core/line_settings.h"
#include "platform/types.h"
#include "res/ids.h"  // the status window's fields, kFieldProtocol to kFieldBlocksAcknowledged

namespace kestrel {

// The user's line settings while a transfer runs.
extern LineSettings SavedLineSettings;

void BeginTransfer(platform::HINSTANCE instance, platform::HWND owner);
void EndTransfer();

// The transfer time in minutes for a count of blocks at baud, at least 1 (also
// for a rate of 0, which gives no estimate).
std::uint32_t EstimateMinutes(std::uint32_t blocks, std::uint32_t baud);
// The rate a transfer runs at: the live settings' baud rate, or when that is 0
// (a damaged settings file) the rate the port really runs at.
std::uint32_t TransferBaud();
// EstimateMinutes at TransferBaud().
std::uint32_t EstimateMinutes(std::uint32_t blocks);

platform::BOOL STATUSWINDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                                platform::LPARAM lParam);

// Writing the status fields (no effect while no status window exists).
void SetStatusText(std::int16_t field, const char* text);
void SetStatusNumber(std::int16_t field, std::uint32_t value);
void SetStatusMinutes(std::uint32_t minutes);  // "%u Minutes"

}  // namespace kestrel
