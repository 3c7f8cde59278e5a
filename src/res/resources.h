// The program's resources: the menu, the dialog templates and the icon, by the
// names in ids.h.
#pragma once

#include "platform/win/resources.h"

namespace kestrel::res {

// The table handed to the platform at start-up.
const platform::ResourceTable& Resources();

}  // namespace kestrel::res
