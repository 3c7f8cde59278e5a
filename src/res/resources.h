// The program's resources: the menu "KESTREL", its dialog templates and its icon.
#pragma once

#include "platform/win/resources.h"

namespace kestrel::res {

// The table handed to the platform at start-up.
const platform::ResourceTable& Resources();

}  // namespace kestrel::res
