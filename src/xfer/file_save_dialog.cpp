// FILESAVE: the name of the file to receive into. The file is made (empty)
// here when it does not exist, so the caller knows whether it replaces one.
#include <cerrno>
#include <cstring>

#include "res/ids.h"
#include "xfer/file_dialog_chars.h"
#include "xfer/file_dialog_state.h"
#include "xfer/file_dialogs.h"

namespace kestrel {

using namespace platform;

namespace {

bool PathFits() { return std::strlen(FileDialog.openInfo->szPathName) <= kLongestPath; }

// Takes the typed name: qualified, given the default extension when its last
// part has none, then opened for writing or else created. False, after a beep,
// when the name cannot be used; nothing on the disk changes then.
bool TakeSaveName(HWND dialog) {
  char* const name = FileDialog.name;
  OFSTRUCT* const info = FileDialog.openInfo;
  GetDlgItemText(dialog, kNameField, name, kNameReadSize);
  if (OpenFile(name, info, OF_PARSE) == HFILE_ERROR) {
    MessageBeep(0);
    return false;
  }
  const char* separator = FindLastChar(info->szPathName, '/');
  const char* lastPart = separator != nullptr ? AnsiNext(separator) : info->szPathName;
  if (FindChar(lastPart, '.') == nullptr && FileDialog.defaultExtension[0] != '\0') {
    // The name field gives at most 79 characters, so the extension fits.
    const std::size_t used = std::strlen(name);
    const std::size_t added = strnlen(FileDialog.defaultExtension, kDefaultExtensionSize - 1);
    std::memcpy(name + used, FileDialog.defaultExtension, added);
    name[used + added] = '\0';
    if (OpenFile(name, info, OF_PARSE) == HFILE_ERROR) {
      MessageBeep(0);
      return false;
    }
  }
  // Refused before the disk is touched: the caller could not be given it.
  if (!PathFits()) {
    MessageBeep(0);
    return false;
  }

  if (OpenFile(name, info, OF_EXIST | OF_WRITE) != HFILE_ERROR) {
    FileDialog.exists = 1;
  } else if (OpenFile(name, info, OF_EXIST | OF_CREATE) != HFILE_ERROR) {
    FileDialog.exists = 0;
  } else {
    if (info->nErrCode == ENXIO) NoteNotAFile(name);
    MessageBeep(0);
    return false;
  }
  // The opened file's path is the kernel's, which is longer than the typed
  // one when a symbolic link lies on the way.
  if (!PathFits()) {
    if (FileDialog.exists == 0) DosDelete(name);
    MessageBeep(0);
    return false;
  }
  std::memcpy(name, info->szPathName, kFileNameSize - 1);
  name[kFileNameSize - 1] = '\0';
  OemToAnsi(name, name);
  return true;
}

}  // namespace

BOOL FILESAVEDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    OpenFileDialog(dialog, 0, 0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (static_cast<std::int16_t>(wParam)) {
    case IDOK:
      if (TakeSaveName(dialog)) EndDialog(dialog, 1);
      break;
    case IDCANCEL: EndDialog(dialog, 0); break;
    case kNameField:
      if (HIWORD(lParam) == EN_CHANGE) UpdateActionButton(dialog, IDOK);
      break;
    default: break;
  }
  return FALSE;
}

std::int16_t RunFileSaveDialog(HINSTANCE instance, HWND owner, const char* pattern, const char* defaultExtension,
                               std::int16_t* existsOut, char* resultName, OFSTRUCT* openInfo) {
  PrepareFileDialog(pattern, defaultExtension, 0, openInfo);
  const DLGPROC proc = MakeProcInstance(FILESAVEDLGPROC, instance);
  const std::int16_t result = DialogBox(instance, kFileSaveTemplate, owner, proc);
  FreeProcInstance(proc);
  std::memcpy(resultName, FileDialog.name, kFileNameSize);
  *existsOut = FileDialog.exists;
  return result == 1 ? 1 : 0;
}

}  // namespace kestrel
