#include "platform/comm/registry.h"

#include <cstdlib>
#include <map>

#include "platform/comm/tty_device.h"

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

}  // namespace

std::string DeviceVariableFor(const std::string& comName) { return "KESTREL_" + comName; }

std::string DevicePathFor(const std::string& comName) {
  const char* value = std::getenv(DeviceVariableFor(comName).c_str());
  if (value && *value) return value;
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
  return OpenTty(comName, path);
}

}  // namespace platform
