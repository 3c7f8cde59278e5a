// What the three file dialogs share: the one state record (only one of them
// runs at a time) and the steps of browsing and of taking a typed name that
// the two send dialogs have in common.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"
#include "res/ids.h"  // the dialogs' controls, kNameField to kPickList
#include "xfer/file_dialogs.h"

namespace kestrel {

// The name field takes 80 characters; 79 of them are read back, so that a
// directory with a separator and the longest pattern still fits `name`.
inline constexpr platform::WPARAM kNameFieldLimit = 80;
inline constexpr std::int16_t kNameReadSize = 80;
// The longest path the dialogs hand on: it must fit `name` and a FileListBlock.
inline constexpr std::size_t kLongestPath = kFileNameSize - 1;

struct FileDialogState {
  char pattern[kPatternSize];                    // e.g. "*.*"; what later listings use
  char defaultExtension[kDefaultExtensionSize];  // tried when a name is not found as typed
  platform::UINT listAttributes;                 // for DlgDirList of the file list
  platform::OFSTRUCT* openInfo;                  // the caller's; every OpenFile fills it
  char name[kFileNameSize];                      // work buffer, and finally the result
  std::int16_t exists;                           // FILESAVE: 1 the file was there, 0 created
  platform::HGLOBAL chainHead;                   // FILEMOPEN: first block of the chain, or 0
};

extern FileDialogState FileDialog;

// The dialogs beep at a name they cannot take; for a name that is there but
// is no regular file the menu bar note says why, since nothing in the dialog
// shows it.
void NoteNotAFile(const char* name);

// Copies the caller's arguments into the state and clears the results.
void PrepareFileDialog(const char* pattern, const char* defaultExtension, platform::UINT listAttributes,
                       platform::OFSTRUCT* openInfo);

// The opening steps: the name field limited, the directory listed (into the
// file list when listId is not 0) and shown, and the pattern in the name field.
void OpenFileDialog(platform::HWND dialog, std::int16_t listId, platform::UINT attributes);

// The action button is usable exactly while the name field holds text.
void UpdateActionButton(platform::HWND dialog, std::int16_t actionButton);

// LBN_SELCHANGE of the file list: the selection goes into the name field, a
// directory with the pattern appended.
void ShowFileListSelection(platform::HWND dialog);

// LBN_DBLCLK of the file list: a selected directory is listed and true is
// returned; for a file (or no selection) `name` holds the selection and false
// is returned.
bool OpenFileListDirectory(platform::HWND dialog);

// Takes the name field's text as the send dialogs do: a pattern or directory
// is listed (the dialog stays), a file name is looked for as typed and then
// with the default extension. True when a file was found: openInfo's
// szPathName then holds its full path, which fits `name`. Everything else that
// fails is answered with a beep.
bool AcceptTypedName(platform::HWND dialog);

}  // namespace kestrel
