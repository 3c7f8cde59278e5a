/*
 * Shows the Zmodem choices as two check boxes and stores them on OK. The boxes themselves hold the
 * pending choices, so there is no working copy and Cancel has nothing to undo.
 */
#include "settings/zmodem_dialog.h"

#include "core/zmodem_settings.h"
#include "platform/windows.h"
#include "res/ids.h"

namespace kestrel {

using namespace platform;

BOOL SETZMODEMDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CheckDlgButton(dialog, kZmodemAutoStartBox, ZmodemPreferences.autoStart ? 1 : 0);
      CheckDlgButton(dialog, kZmodemResumeBox, ZmodemPreferences.resume ? 1 : 0);
      return TRUE;
    case WM_COMMAND:
      if (wParam == IDOK) {
        const ZmodemSettings chosen{IsDlgButtonChecked(dialog, kZmodemAutoStartBox) != 0,
                                    IsDlgButtonChecked(dialog, kZmodemResumeBox) != 0};
        // Judged against the old values, so it must come before the assignment: ticking an empty
        // resume box gives 1, ticking and clearing it again gives 0.
        const bool changed =
            chosen.autoStart != ZmodemPreferences.autoStart || chosen.resume != ZmodemPreferences.resume;
        ZmodemPreferences = chosen;
        EndDialog(dialog, changed ? 1 : 0);
        return TRUE;
      }
      if (wParam == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace kestrel
