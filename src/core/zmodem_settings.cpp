#include "core/zmodem_settings.h"

namespace kestrel {

ZmodemSettings ZmodemPreferences{};

}  // namespace kestrel
