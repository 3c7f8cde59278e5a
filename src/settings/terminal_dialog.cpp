/*
 * Edits the terminal settings in one record that all messages of the dialog share. WM_INITDIALOG
 * fills it, a click changes one field and sets both button groups from it again, and only OK
 * copies it back. Cancel leaves its edits in the record, where the next WM_INITDIALOG overwrites
 * them.
 */
#include "settings/terminal_dialog.h"

#include "core/extended_settings.h"
#include "core/run_settings.h"
#include "platform/win/api.h"
#include "res/ids.h"

namespace kestrel {

using namespace platform;

namespace {

// Lives from WM_INITDIALOG to the end of the dialog.
ExtendedSettingsRecord Working{};

// CheckRadioButton clears the buttons from the first id to the last and checks one, so each
// group's ids must form a range with no other group's button in it.
void CheckButtons(HWND dialog) {
  CheckRadioButton(dialog, kModeDumbButton, kModeAnsiButton,
                   Working.terminalMode == TerminalMode::kAnsi ? kModeAnsiButton : kModeDumbButton);
  CheckRadioButton(dialog, kCp437Button, kUtf8Button,
                   Working.characterSet == CharacterSet::kUtf8 ? kUtf8Button : kCp437Button);
}

}  // namespace

BOOL SETTERMDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Working = ExtendedSettings;
      CheckButtons(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (wParam) {
        case kModeDumbButton:
        case kModeAnsiButton:
          Working.terminalMode = wParam == kModeAnsiButton ? TerminalMode::kAnsi : TerminalMode::kDumb;
          CheckButtons(dialog);
          return TRUE;
        case kCp437Button:
        case kUtf8Button:
          Working.characterSet = wParam == kUtf8Button ? CharacterSet::kUtf8 : CharacterSet::kCp437;
          CheckButtons(dialog);
          return TRUE;
        case IDOK: {
          // Compared before the assignment below, which makes the two records equal and would turn
          // the result into 0 every time. A choice changed and then changed back also ends with 0.
          const bool changed = !(Working == ExtendedSettings);
          // A mode the user chooses here is his, also in a run that set one.
          if (Working.terminalMode != ExtendedSettings.terminalMode) KeepLiveTerminalMode();
          ExtendedSettings = Working;
          EndDialog(dialog, changed ? 1 : 0);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace kestrel
