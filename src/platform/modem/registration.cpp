// Makes the built-in modem the device target "modem" (KESTREL_COM1=modem), and
// the port's device when no serial port is there. The library is linked whole,
// so that this runs in every program that has the platform.
#include "platform/comm/registry.h"
#include "platform/modem/modem_device.h"

namespace platform::modem {
namespace {

const bool registered = [] {
  RegisterDeviceTarget(kBuiltInModemTarget, OpenBuiltInModem);
  return true;
}();

}  // namespace
}  // namespace platform::modem
