// The main window's menu, kMenuName; its command ids are in ids.h.
#pragma once

#include "platform/win/resources.h"

namespace kestrel::res {

extern const platform::MenuTemplate kMainMenu;

}  // namespace kestrel::res
