// FILEOPEN: one file to send.
#include <cstring>

#include "res/ids.h"
#include "xfer/file_dialog_state.h"
#include "xfer/file_dialogs.h"

namespace kestrel {

using namespace platform;

namespace {

// The found file's full path becomes the result. File names and dialog text
// share one character set, so the conversion keeps the name as it is.
void TakeFoundFile() {
  std::memcpy(FileDialog.name, FileDialog.openInfo->szPathName, kFileNameSize - 1);
  FileDialog.name[kFileNameSize - 1] = '\0';
  OemToAnsi(FileDialog.name, FileDialog.name);
}

void SendTypedName(HWND dialog) {
  if (!AcceptTypedName(dialog)) return;
  TakeFoundFile();
  EndDialog(dialog, 1);
}

void FileListNotified(HWND dialog, WORD notification) {
  if (notification == LBN_SELCHANGE) {
    ShowFileListSelection(dialog);
  } else if (notification == LBN_DBLCLK) {
    if (OpenFileListDirectory(dialog)) return;
    SetDlgItemText(dialog, kNameField, FileDialog.name);
    SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(IDOK), 0);
  }
}

}  // namespace

BOOL FILEOPENDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    OpenFileDialog(dialog, kFileList, FileDialog.listAttributes);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (static_cast<std::int16_t>(wParam)) {
    case IDOK: SendTypedName(dialog); break;
    case IDCANCEL: EndDialog(dialog, 0); break;
    case kNameField:
      if (HIWORD(lParam) == EN_CHANGE) UpdateActionButton(dialog, IDOK);
      break;
    case kFileList: FileListNotified(dialog, HIWORD(lParam)); break;
    default: break;
  }
  return FALSE;
}

std::int16_t RunFileOpenDialog(HINSTANCE instance, HWND owner, const char* pattern, const char* defaultExtension,
                               UINT listAttributes, char* resultName, OFSTRUCT* openInfo) {
  PrepareFileDialog(pattern, defaultExtension, listAttributes, openInfo);
  const DLGPROC proc = MakeProcInstance(FILEOPENDLGPROC, instance);
  const std::int16_t result = DialogBox(instance, kFileOpenTemplate, owner, proc);
  FreeProcInstance(proc);
  std::memcpy(resultName, FileDialog.name, kFileNameSize);
  return result == 1 ? 1 : 0;
}

}  // namespace kestrel
