// The dialog templates, by name: ABOUT, SETCOMPARMS, SETMODEMPARMS, MACROSETUP,
// DIALDIR, SETDIALCOMPARMS, STATUSWIN, FILEOPEN, FILEMOPEN, FILESAVE, SETZMODEM (their names
// and the ids of their controls are in ids.h).
#pragma once

#include <cstddef>

#include "platform/win/resources.h"

namespace kestrel::res {

inline constexpr std::size_t kDialogCount = 12;
extern const platform::DialogTemplate kDialogs[kDialogCount];

}  // namespace kestrel::res
