#include "core/zmodem_settings.h"

#include "core/extended_settings.h"

namespace kestrel {

// Bound to a global's field, so there is no order of initialisation to mind.
ZmodemSettings& ZmodemPreferences = ExtendedSettings.zmodem;

}  // namespace kestrel
