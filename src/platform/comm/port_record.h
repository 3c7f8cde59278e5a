// What the driver knows of an open port beyond the Windows-style calls: the
// settings last asked for and those the device applied. A pty, for one, keeps
// 8 data bits without parity whatever it is told, so this record, not the
// device, says what the program asked; the menu bar and the tests read it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/comm/device_line_settings.h"

namespace platform {

struct PortRecord {
  std::string comName;           // "COM1"
  std::string device;            // "/dev/ttyS0"
  bool settingsApplied = false;  // false until the first successful SetCommState
  DeviceLineSettings asked;
  DeviceLineSettings applied;
};

// False when id is not an open port.
bool GetPortRecord(std::int16_t id, PortRecord* out);

}  // namespace platform
