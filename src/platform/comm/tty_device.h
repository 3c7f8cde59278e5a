// A COM port on a Linux tty: a real serial port, a USB serial adapter, or the
// slave side of a pty.
//
// The device is opened the way Linux serial programs open one: read-write,
// without becoming the controlling terminal, non-blocking, with an exclusive
// advisory lock and TIOCEXCL, so that two programs never share a port. The
// settings found at open are restored when the device is closed.
//
// Where the device reports modem lines (TIOCMGET works), carrier is its DCD
// line. A pty has none: there carrier is present while the other end is open,
// and gone once it has hung up.
#pragma once

#include <string>

#include "platform/comm/registry.h"

namespace platform {

OpenResult OpenTty(const std::string& comName, const std::string& path);

}  // namespace platform
