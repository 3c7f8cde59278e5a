// The Phone Number Directory dialog and its entry editor. Dial hands the chosen
// entry to the main window through CurrentEntry and the dial request.
#pragma once

#include "platform/types.h"

namespace kestrel {

// The entry editor's procedure instance, made with the others when the main
// window is created; the directory runs the editor with it.
extern platform::DLGPROC EntryEditorInstance;

platform::BOOL DIALDIRDLGPROC(platform::HWND dialog, platform::UINT message,
                              platform::WPARAM wParam, platform::LPARAM lParam);
platform::BOOL SETDIALCOMPARMSDLGPROC(platform::HWND dialog, platform::UINT message,
                                      platform::WPARAM wParam, platform::LPARAM lParam);

// Control ids of the two dialogs.
inline constexpr int kDirectoryList = 190;
inline constexpr int kDirSave = 191;
inline constexpr int kDirDelete = 192;
inline constexpr int kDirEdit = 193;
inline constexpr int kDirDial = 194;
inline constexpr int kDirCancel = 195;
inline constexpr int kDirRedial = 197;
inline constexpr int kEntryServiceField = 202;
inline constexpr int kEntryPhoneField = 203;

}  // namespace kestrel
