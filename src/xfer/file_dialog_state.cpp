#include "xfer/file_dialog_state.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/text_field.h"
#include "xfer/file_dialog_chars.h"

namespace kestrel {

using namespace platform;

FileDialogState FileDialog{};

namespace {

// Appends text to the NUL-terminated buffer when all of it fits; otherwise
// leaves the buffer as it was and returns false.
bool Append(char* buffer, std::size_t size, const char* text) {
  const std::size_t used = std::strlen(buffer);
  const std::size_t added = std::strlen(text);
  if (used + added >= size) return false;
  std::memcpy(buffer + used, text, added + 1);
  return true;
}

bool AppendToName(const char* text) { return Append(FileDialog.name, sizeof FileDialog.name, text); }

// After a successful listing `name` holds the pattern part alone: it becomes
// the pattern of every later listing, and the name field shows it.
void TakeListedPattern(HWND dialog) {
  SetTextField(FileDialog.pattern, FileDialog.name);
  SetDlgItemText(dialog, kNameField, FileDialog.pattern);
}

// A directory entry comes back with a separator and gets the pattern
// appended, so an entry is taken only when that still fits `name`.
bool SelectionFits(HWND dialog) {
  const LRESULT selected = SendDlgItemMessage(dialog, kFileList, LB_GETCURSEL, 0, 0);
  if (selected < 0) return true;
  const LRESULT length = SendDlgItemMessage(dialog, kFileList, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0);
  return length >= 0 && static_cast<std::size_t>(length) + std::strlen(FileDialog.pattern) <= kLongestPath;
}

bool FileExists(const char* name) {
  if (OpenFile(name, FileDialog.openInfo, OF_EXIST) != HFILE_ERROR) return true;
  if (FileDialog.openInfo->nErrCode == ENXIO) NoteNotAFile(name);
  return false;
}

// A typed pattern, perhaps with a directory part, is listed and becomes the
// pattern. A pattern part longer than the pattern field could hold is refused
// before anything is listed, since it could not be kept.
void ListTypedPattern(HWND dialog) {
  const char* separator = FindLastChar(FileDialog.name, '/');
  const char* patternPart = separator != nullptr ? AnsiNext(separator) : FileDialog.name;
  if (std::strlen(patternPart) >= sizeof FileDialog.pattern ||
      DlgDirList(dialog, FileDialog.name, kFileList, kDirectoryText, FileDialog.listAttributes) == 0) {
    MessageBeep(0);
    return;
  }
  TakeListedPattern(dialog);
}

}  // namespace

void NoteNotAFile(const char* name) {
  SetMenuBarNote(std::string(name) + ": " + FileErrorText(ENXIO) +
                 " (a FIFO, a device or a socket); transfers take only files");
}

void PrepareFileDialog(const char* pattern, const char* defaultExtension, UINT listAttributes, OFSTRUCT* openInfo) {
  SetTextField(FileDialog.pattern, pattern);
  SetTextField(FileDialog.defaultExtension, defaultExtension);
  FileDialog.listAttributes = listAttributes;
  FileDialog.openInfo = openInfo;
  FileDialog.name[0] = '\0';
  FileDialog.exists = 0;
  FileDialog.chainHead = 0;
}

void OpenFileDialog(HWND dialog, std::int16_t listId, UINT attributes) {
  SendDlgItemMessage(dialog, kNameField, EM_LIMITTEXT, kNameFieldLimit, 0);
  if (listId != 0) {
    DlgDirList(dialog, FileDialog.pattern, listId, kDirectoryText, attributes);
  } else {
    // Without a list only the directory is shown. The listing fills an empty
    // pattern in with its own, but the name field must start as the caller
    // gave it.
    char listing[kPatternSize];
    std::memcpy(listing, FileDialog.pattern, sizeof listing);
    DlgDirList(dialog, listing, 0, kDirectoryText, attributes);
  }
  // The field notifies its change, which sets the action button to match.
  SetDlgItemText(dialog, kNameField, FileDialog.pattern);
}

void UpdateActionButton(HWND dialog, std::int16_t actionButton) {
  const LRESULT length = SendDlgItemMessage(dialog, kNameField, WM_GETTEXTLENGTH, 0, 0);
  EnableWindow(GetDlgItem(dialog, actionButton), length != 0 ? TRUE : FALSE);
}

void ShowFileListSelection(HWND dialog) {
  if (!SelectionFits(dialog)) {
    MessageBeep(0);
    return;
  }
  if (DlgDirSelect(dialog, FileDialog.name, kFileList) != 0) AppendToName(FileDialog.pattern);
  SetDlgItemText(dialog, kNameField, FileDialog.name);
}

bool OpenFileListDirectory(HWND dialog) {
  if (!SelectionFits(dialog)) {
    MessageBeep(0);
    return true;
  }
  if (DlgDirSelect(dialog, FileDialog.name, kFileList) == 0) return false;
  AppendToName(FileDialog.pattern);
  if (DlgDirList(dialog, FileDialog.name, kFileList, kDirectoryText, FileDialog.listAttributes) == 0) {
    MessageBeep(0);
  }
  SetDlgItemText(dialog, kNameField, FileDialog.pattern);
  return true;
}

bool AcceptTypedName(HWND dialog) {
  char* const name = FileDialog.name;
  GetDlgItemText(dialog, kNameField, name, kNameReadSize);
  const std::size_t typed = std::strlen(name);
  // An empty name names nothing; with the separator and pattern appended
  // below it would list the root directory instead.
  if (typed == 0) {
    MessageBeep(0);
    return false;
  }

  if (*LastChar(name) == '/') AppendToName(FileDialog.pattern);
  if (FindChar(name, '*') != nullptr || FindChar(name, '?') != nullptr) {
    ListTypedPattern(dialog);
    return false;
  }

  // A directory typed without its trailing separator lists as well.
  if (AppendToName("/") && AppendToName(FileDialog.pattern) &&
      DlgDirList(dialog, name, kFileList, kDirectoryText, FileDialog.listAttributes) != 0) {
    TakeListedPattern(dialog);
    return false;
  }

  name[typed] = '\0';
  if (!FileExists(name)) {
    if (!AppendToName(FileDialog.defaultExtension) || !FileExists(name)) {
      MessageBeep(0);
      return false;
    }
  }
  // The caller gets the full path, which must fit its name buffer.
  if (std::strlen(FileDialog.openInfo->szPathName) > kLongestPath) {
    MessageBeep(0);
    return false;
  }
  return true;
}

}  // namespace kestrel
