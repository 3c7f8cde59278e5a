// Which device a COM port is. COM1 and COM2 are /dev/ttyS0 and /dev/ttyS1
// unless KESTREL_COM1 / KESTREL_COM2 name another device path, or the name of a
// registered target (a device that is not a path, such as a built-in modem).
// Tests put their own device behind a COM name with OverrideDevice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/comm/device.h"

namespace platform {

struct OpenResult {
  std::unique_ptr<SerialDevice> device;  // set when error is 0
  std::int16_t error = 0;                // IE_ error of api.h
  std::string note;                      // why it failed, in words a user can act on
};

// comName is "COM1" or "COM2".
using DeviceFactory = std::function<OpenResult(const std::string& comName)>;

// "KESTREL_COM1" for "COM1".
std::string DeviceVariableFor(const std::string& comName);
// The device assigned for this run, else what the environment variable says,
// else the default device path.
std::string DevicePathFor(const std::string& comName);

// From now on comName is device (a path or a target such as "modem"), over
// what the environment says; an empty device takes the assignment back. The
// command line's device goes here: it holds for the run and is kept nowhere.
void AssignDevice(const std::string& comName, const std::string& device);

// From now on, opening comName calls factory. An empty factory restores the default.
void OverrideDevice(const std::string& comName, DeviceFactory factory);

// When a COM port's variable holds target, factory opens the port.
void RegisterDeviceTarget(const std::string& target, DeviceFactory factory);

// The target that serves a port whose variable is unset and whose default device
// cannot be opened, when it is registered.
inline constexpr char kBuiltInModemTarget[] = "modem";

OpenResult OpenDevice(const std::string& comName);

}  // namespace platform
