#include "platform/comm/registry.h"

#include <cstdlib>
#include <map>

#include "platform/comm/tty_device.h"
#include "platform/core/notes.h"

namespace platform {
namespace {

std::map<std::string, DeviceFactory>& Overrides() {
  static std::map<std::string, DeviceFactory> overrides;
  return overrides;
}

std::map<std::string, DeviceFactory>& Targets() {
  static std::map<std::string, DeviceFactory> targets;
  return targets;
}

std::map<std::string, std::string>& Assigned() {
  static std::map<std::string, std::string> assigned;
  return assigned;
}

// The device named for the port by the run or the environment, or "".
std::string ConfiguredDevice(const std::string& comName) {
  if (auto it = Assigned().find(comName); it != Assigned().end()) return it->second;
  const char* value = std::getenv(DeviceVariableFor(comName).c_str());
  return value ? value : "";
}

}  // namespace

std::string DeviceVariableFor(const std::string& comName) { return "KESTREL_" + comName; }

void AssignDevice(const std::string& comName, const std::string& device) {
  if (device.empty()) {
    Assigned().erase(comName);
  } else {
    Assigned()[comName] = device;
  }
}

std::string DevicePathFor(const std::string& comName) {
  const std::string value = ConfiguredDevice(comName);
  if (!value.empty()) return value;
  if (comName == "COM2") return "/dev/ttyS1";
  return "/dev/ttyS0";
}

void OverrideDevice(const std::string& comName, DeviceFactory factory) {
  if (factory) {
    Overrides()[comName] = std::move(factory);
  } else {
    Overrides().erase(comName);
  }
}

void RegisterDeviceTarget(const std::string& target, DeviceFactory factory) {
  if (factory) {
    Targets()[target] = std::move(factory);
  } else {
    Targets().erase(target);
  }
}

OpenResult OpenDevice(const std::string& comName) {
  if (auto it = Overrides().find(comName); it != Overrides().end()) return it->second(comName);
  const std::string path = DevicePathFor(comName);
  if (auto it = Targets().find(path); it != Targets().end()) return it->second(comName);
  OpenResult opened = OpenTty(comName, path);
  if (opened.error == 0 || !ConfiguredDevice(comName).empty()) return opened;
  // Nothing configured and no serial port where the default says: the built-in
  // modem serves the port, and the user is told which device this is.
  if (auto it = Targets().find(kBuiltInModemTarget); it != Targets().end()) {
    OpenResult fallback = it->second(comName);
    if (fallback.error == 0) {
      SetMenuBarNote(comName + ": built-in modem (" + path + " cannot be opened)");
      return fallback;
    }
  }
  return opened;
}

}  // namespace platform
