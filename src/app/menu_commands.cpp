#include "app/menu_commands.h"

#include "app/capture.h"
#include "app/main_window.h"
#include "comm/port.h"
#include "core/comm_settings.h"
#include "platform/windows.h"
#include "res/ids.h"
#include "settings/directory_dialogs.h"
#include "settings/settings_dialogs.h"
#include "settings/settings_file.h"
#include "settings/terminal_dialog.h"
#include "settings/zmodem_dialog.h"
#include "term/terminal.h"
#include "xfer/sealink_receive.h"
#include "xfer/sealink_send.h"
#include "xfer/xmodem_receive.h"
#include "xfer/xmodem_send.h"
#include "xfer/ymodem_receive.h"
#include "xfer/ymodem_send.h"
#include "xfer/zmodem_receive.h"
#include "xfer/zmodem_send.h"

namespace kestrel {

using namespace platform;

namespace {

// Made once when the main window is created and kept for the life of the
// program. The entry editor's instance lives with the directory, which runs it.
DLGPROC AboutInstance = nullptr;
DLGPROC CommunicationInstance = nullptr;
DLGPROC ModemInstance = nullptr;
DLGPROC MacroInstance = nullptr;
DLGPROC DirectoryInstance = nullptr;
DLGPROC TerminalInstance = nullptr;
DLGPROC ZmodemInstance = nullptr;

}  // namespace

void MakeDialogInstances(HINSTANCE instance) {
  AboutInstance = MakeProcInstance<DLGPROC>(ABOUTDLGPROC, instance);
  CommunicationInstance = MakeProcInstance<DLGPROC>(SETPARMSDLGPROC, instance);
  ModemInstance = MakeProcInstance<DLGPROC>(SETMODEMDLGPROC, instance);
  MacroInstance = MakeProcInstance<DLGPROC>(SETMACRODLGPROC, instance);
  DirectoryInstance = MakeProcInstance<DLGPROC>(DIALDIRDLGPROC, instance);
  TerminalInstance = MakeProcInstance<DLGPROC>(SETTERMDLGPROC, instance);
  ZmodemInstance = MakeProcInstance<DLGPROC>(SETZMODEMDLGPROC, instance);
  EntryEditorInstance = MakeProcInstance<DLGPROC>(SETDIALCOMPARMSDLGPROC, instance);
}

bool RunMenuCommand(WPARAM id) {
  switch (id) {
    case kCmdSaveConfiguration: TellSaveOutcome(MainWindow, SaveSettings()); return true;
    case kCmdHangup: HangUp(); return true;
    case kCmdDownloadSealink: DownloadSealink(Instance, MainWindow); return true;
    case kCmdUploadSealink: UploadSealink(Instance, MainWindow); return true;
    case kCmdExit:
      ClosePort();
      SendMessage(MainWindow, WM_CLOSE, 0, 0);
      return true;
    case kCmdAbout: DialogBox(Instance, kAboutTemplate, MainWindow, AboutInstance); return true;
    case kCmdCommunication: DialogBox(Instance, kSetComParmsTemplate, MainWindow, CommunicationInstance); return true;
    case kCmdModem: DialogBox(Instance, kSetModemParmsTemplate, MainWindow, ModemInstance); return true;
    case kCmdKeyboardMacros: DialogBox(Instance, kMacroSetupTemplate, MainWindow, MacroInstance); return true;
    case kCmdDialNumber: DialogBox(Instance, kDialDirTemplate, MainWindow, DirectoryInstance); return true;
    case kCmdDownloadXmodem: DownloadXmodem(Instance, MainWindow); return true;
    case kCmdUploadXmodem: UploadXmodem(Instance, MainWindow); return true;
    case kCmdDownloadZmodem: DownloadZmodem(Instance, MainWindow); return true;
    case kCmdDownloadYmodem: DownloadYmodem(Instance, MainWindow); return true;
    case kCmdUploadZmodem: UploadZmodem(Instance, MainWindow); return true;
    case kCmdUploadYmodem: UploadYmodem(Instance, MainWindow); return true;
    case kCmdZmodemSettings: DialogBox(Instance, kSetZmodemTemplate, MainWindow, ZmodemInstance); return true;
    case kCmdCapture: CaptureCommand(Instance, MainWindow); return true;
    case kCmdTerminal:
      if (DialogBox(Instance, kSetTerminalTemplate, MainWindow, TerminalInstance) == 1) TerminalModeChanged();
      return true;
    case kCmdSendBreak: SendBreak(); return true;
    default: return false;
  }
}

}  // namespace kestrel
