#include "settings/settings_dialogs.h"

#include <cstring>

#include "comm/port.h"
#include "core/comm_settings.h"
#include "core/run_settings.h"
#include "platform/win/api.h"
#include "res/ids.h"
#include "settings/line_choices.h"
#include "settings/settings_file.h"

namespace kestrel {

using namespace platform;

namespace {

// The nine string fields of Modem Setup, in the order of their controls from
// kModemStringFirstId on.
char* ModemString(int index) {
  switch (index) {
    case 0: return CommSettings.initString;
    case 1: return CommSettings.dialCommand;
    case 2: return CommSettings.dialSuffix;
    case 3: return CommSettings.connectString;
    case 4:
    case 5:
    case 6:
    case 7: return CommSettings.noConnect[index - 4];
    default: return CommSettings.hangupString;
  }
}

// Lives from WM_INITDIALOG to the end of the Communications Parameters dialog.
LineSettings WorkingLine{};

// Lives from WM_INITDIALOG to the end of the Modem Setup dialog.
std::uint8_t WorkingPort = 1;

void ReadRedialValue(HWND dialog, int id, std::uint16_t& value) {
  BOOL translated = FALSE;
  const UINT number = GetDlgItemInt(dialog, static_cast<std::int16_t>(id), &translated, FALSE);
  if (translated) value = number;
}

void AcceptModemSetup(HWND dialog) {
  char initBefore[kTextFieldSize];
  std::memcpy(initBefore, CommSettings.initString, sizeof initBefore);
  for (int i = 0; i < kModemStringCount; ++i) {
    GetDlgItemText(dialog, static_cast<std::int16_t>(kModemStringFirstId + i), ModemString(i), kStringFieldReadLimit);
  }
  // An init string typed here is the user's own, also in a run that had none.
  if (std::strcmp(initBefore, CommSettings.initString) != 0) KeepLiveInitString();
  ReadRedialValue(dialog, kRedialTimeoutId, CommSettings.redialTimeout);
  ReadRedialValue(dialog, kRedialPauseId, CommSettings.redialPause);
  if (WorkingPort == CommSettings.port) {
    ConfigurePort(2);
  } else {
    // The other port is opened afresh, and its modem gets the init string.
    ClosePort();
    CommSettings.port = WorkingPort;
    ConfigurePort(1);
  }
}

}  // namespace

BOOL ABOUTDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  // Only OK closes the box; the cancel command that Escape sends is left alone.
  if (message == WM_COMMAND && wParam == static_cast<WPARAM>(IDOK)) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

BOOL SETPARMSDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      WorkingLine = CommSettings.line;
      CheckLineButtons(dialog, WorkingLine);
      return TRUE;
    case WM_COMMAND:
      if (wParam == static_cast<WPARAM>(IDOK)) {
        // The port takes the new values at its next configuration; echo is
        // read for every typed character and so acts at once. A rate or echo
        // the user changes here is his, also in a run that set them.
        if (WorkingLine.baud != CommSettings.line.baud) KeepLiveBaud();
        if (WorkingLine.echo != CommSettings.line.echo) KeepLiveEcho();
        CommSettings.line = WorkingLine;
        EndDialog(dialog, 0);
        return TRUE;
      }
      if (wParam == static_cast<WPARAM>(IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return ClickLineButton(dialog, wParam, WorkingLine) ? TRUE : FALSE;
    default: return FALSE;
  }
}

BOOL SETMODEMDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      WorkingPort = CommSettings.port;
      CheckRadioButton(dialog, kPort1Button, kPort2Button, CommSettings.port == 1 ? kPort1Button : kPort2Button);
      for (int i = 0; i < kModemStringCount; ++i) {
        SetDlgItemText(dialog, static_cast<std::int16_t>(kModemStringFirstId + i), ModemString(i));
      }
      SetDlgItemInt(dialog, kRedialTimeoutId, CommSettings.redialTimeout, FALSE);
      SetDlgItemInt(dialog, kRedialPauseId, CommSettings.redialPause, FALSE);
      return TRUE;
    case WM_COMMAND:
      switch (wParam) {
        case kPort1Button:
        case kPort2Button:
          WorkingPort = wParam == kPort1Button ? 1 : 2;
          CheckRadioButton(dialog, kPort1Button, kPort2Button, static_cast<std::int16_t>(wParam));
          return TRUE;
        case IDOK:
          AcceptModemSetup(dialog);
          EndDialog(dialog, 0);
          return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

BOOL SETMACRODLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      for (int i = 0; i < kMacroCount; ++i) {
        SetDlgItemText(dialog, static_cast<std::int16_t>(kMacroFirstId + i), CommSettings.macros[i]);
      }
      return TRUE;
    case WM_COMMAND:
      switch (wParam) {
        case IDOK:
          for (int i = 0; i < kMacroCount; ++i) {
            GetDlgItemText(dialog, static_cast<std::int16_t>(kMacroFirstId + i), CommSettings.macros[i],
                           kStringFieldReadLimit);
          }
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        case kMacroSaveButton:
          // Writes the live record: what is typed in the fields counts only
          // after OK.
          TellSaveOutcome(dialog, SaveSettings());
          return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace kestrel
