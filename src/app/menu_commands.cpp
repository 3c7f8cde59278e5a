#include "app/menu_commands.h"

#include "app/main_window.h"
#include "comm/port.h"
#include "platform/windows.h"
#include "res/menu.h"
#include "settings/comm_settings.h"
#include "xfer/sealink_receive.h"
#include "xfer/sealink_send.h"

namespace kestrel {

using namespace platform;
using namespace kestrel::res;

void MakeDialogInstances(HINSTANCE) {}

bool RunMenuCommand(WPARAM id) {
  switch (id) {
    case kCmdSaveConfiguration:
      SaveSettings();
      return true;
    case kCmdHangup:
      HangUp();
      return true;
    case kCmdDownloadSealink:
      DownloadSealink(Instance, MainWindow);
      return true;
    case kCmdUploadSealink:
      UploadSealink(Instance, MainWindow);
      return true;
    case kCmdExit:
      ClosePort();
      SendMessage(MainWindow, WM_CLOSE, 0, 0);
      return true;
    case kCmdAbout:
    case kCmdCommunication:
    case kCmdModem:
    case kCmdKeyboardMacros:
    case kCmdDialNumber:
    case kCmdDownloadXmodem:
    case kCmdUploadXmodem:
      // Their dialogs and transfers are built on top of this shell.
      return true;
    default:
      return false;
  }
}

}  // namespace kestrel
