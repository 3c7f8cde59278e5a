// Command ids of the main window's menu.
#pragma once

#include "platform/types.h"
#include "platform/win/resources.h"

namespace kestrel::res {

inline constexpr platform::UINT kCmdAbout = 1;
inline constexpr platform::UINT kCmdCommunication = 2;
inline constexpr platform::UINT kCmdModem = 3;
inline constexpr platform::UINT kCmdDialNumber = 4;
inline constexpr platform::UINT kCmdHangup = 5;
inline constexpr platform::UINT kCmdSaveConfiguration = 6;
inline constexpr platform::UINT kCmdKeyboardMacros = 7;
inline constexpr platform::UINT kCmdDownloadSealink = 9;
inline constexpr platform::UINT kCmdDownloadXmodem = 10;
inline constexpr platform::UINT kCmdUploadSealink = 11;
inline constexpr platform::UINT kCmdUploadXmodem = 12;
inline constexpr platform::UINT kCmdExit = 13;

extern const platform::MenuTemplate kMainMenu;

}  // namespace kestrel::res
