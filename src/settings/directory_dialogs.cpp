#include "settings/directory_dialogs.h"

#include "core/comm_settings.h"
#include "core/program.h"
#include "core/text_field.h"
#include "platform/win/api.h"
#include "res/ids.h"
#include "settings/dial_directory.h"
#include "settings/line_choices.h"

namespace kestrel {

using namespace platform;

DLGPROC EntryEditorInstance = nullptr;

namespace {

void AddLine(HWND dialog, int number, const DialEntry& entry) {
  char line[kDirectoryLineSize];
  FormatDirectoryLine(number, entry, line);
  SendDlgItemMessage(dialog, kDirectoryList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
}

void FillDirectory(HWND dialog) {
  if (ReadDirectoryFile()) {
    for (int i = 0; i < kDirectoryEntries; ++i) AddLine(dialog, i + 1, DialDirectory[i]);
  } else {
    // Without a file, entry 1 stays as this run left it, and the others are
    // blank entries with the live line settings.
    AddLine(dialog, 1, DialDirectory[0]);
    DialEntry blank{};
    blank.line = CommSettings.line;
    for (int i = 1; i < kDirectoryEntries; ++i) {
      AddLine(dialog, i + 1, blank);
      DialDirectory[i] = blank;
    }
  }
  SendDlgItemMessage(dialog, kDirectoryList, LB_SELECTSTRING, 0, 0);
  // The prefix search names no text and so selects nothing; the list shows
  // the entry that Dial, Edit and Delete act on.
  SendDlgItemMessage(dialog, kDirectoryList, LB_SETCURSEL, SelectedIndex, 0);
}

// Puts CurrentEntry's line in place of the selected one, and the entry into
// the table. The new line is selected again and scrolled into view, so that
// the user still sees the entry that Dial, Edit and Delete act on.
void ReplaceSelected(HWND dialog) {
  char line[kDirectoryLineSize];
  FormatDirectoryLine(SelectedIndex + 1, CurrentEntry, line);
  SendDlgItemMessage(dialog, kDirectoryList, LB_DELETESTRING, SelectedIndex, 0);
  SendDlgItemMessage(dialog, kDirectoryList, LB_INSERTSTRING, SelectedIndex, reinterpret_cast<LPARAM>(line));
  SendDlgItemMessage(dialog, kDirectoryList, LB_SETCURSEL, SelectedIndex, 0);
  DialDirectory[SelectedIndex] = CurrentEntry;
}

void TakeSelection(HWND dialog) {
  const LRESULT index = SendDlgItemMessage(dialog, kDirectoryList, LB_GETCURSEL, 0, 0);
  // A list with no selection answers LB_ERR; the last good index stays.
  if (index >= 0 && index < kDirectoryEntries) SelectedIndex = static_cast<std::uint16_t>(index);
}

void Dial(HWND dialog) {
  CurrentEntry = DialDirectory[SelectedIndex];
  EndDialog(dialog, 0);
  // The main window sets the line, configures the port and dials before this
  // returns; the dialog goes away only afterwards.
  const auto owner = static_cast<HWND>(GetWindowWord(dialog, GWW_HWNDPARENT));
  SendMessage(owner, WM_USER, kDialRequest, 0);
}

void Edit(HWND dialog) {
  CurrentEntry = DialDirectory[SelectedIndex];
  DialogBox(Instance, kSetDialComParmsTemplate, dialog, EntryEditorInstance);
  ReplaceSelected(dialog);
}

void Delete(HWND dialog) {
  CurrentEntry = DialDirectory[SelectedIndex];
  SetTextField(CurrentEntry.service, "");
  SetTextField(CurrentEntry.phone, "");
  ReplaceSelected(dialog);
}

// Lives from WM_INITDIALOG to the end of the entry editor.
DialEntry WorkingEntry{};

}  // namespace

BOOL DIALDIRDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: FillDirectory(dialog); return TRUE;
    case WM_SETFOCUS: SetFocus(GetDlgItem(dialog, kDirectoryList)); return TRUE;
    case WM_COMMAND:
      switch (wParam) {
        case kDirectoryList:
          if (HIWORD(lParam) == LBN_SELCHANGE) {
            TakeSelection(dialog);
          } else if (HIWORD(lParam) == LBN_DBLCLK) {
            TakeSelection(dialog);
            Dial(dialog);
          }
          return TRUE;
        case kDirDial: Dial(dialog); return TRUE;
        case kDirSave: TellSaveOutcome(dialog, WriteDirectoryFile()); return TRUE;
        case kDirEdit: Edit(dialog); return TRUE;
        case kDirDelete: Delete(dialog); return TRUE;
        case kDirCancel: EndDialog(dialog, 0); return TRUE;
        case kDirRedial: return TRUE;
        default:
          // Among them IDCANCEL from the Escape key: the directory stays open.
          return FALSE;
      }
    default: return FALSE;
  }
}

BOOL SETDIALCOMPARMSDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      WorkingEntry = CurrentEntry;
      SetDlgItemText(dialog, kEntryServiceField, WorkingEntry.service);
      SetDlgItemText(dialog, kEntryPhoneField, WorkingEntry.phone);
      CheckLineButtons(dialog, WorkingEntry.line);
      return TRUE;
    case WM_COMMAND:
      if (wParam == static_cast<WPARAM>(IDOK)) {
        CurrentEntry = WorkingEntry;
        GetDlgItemText(dialog, kEntryServiceField, CurrentEntry.service, static_cast<std::int16_t>(kServiceFieldSize));
        GetDlgItemText(dialog, kEntryPhoneField, CurrentEntry.phone, static_cast<std::int16_t>(kPhoneFieldSize));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wParam == static_cast<WPARAM>(IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return ClickLineButton(dialog, wParam, WorkingEntry.line) ? TRUE : FALSE;
    default: return FALSE;
  }
}

}  // namespace kestrel
