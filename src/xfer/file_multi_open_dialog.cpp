// FILEMOPEN: a list of files to send. Found files are collected with their
// full paths in the pick list; Send hands them on as a chain of FileListBlocks
// in the list's order. The dialog has no default button: Enter is taken by the
// subclassed file list, pick list and name field.
#include <cstring>

#include "core/program.h"
#include "res/ids.h"
#include "xfer/file_dialog_state.h"
#include "xfer/file_dialogs.h"

namespace kestrel {

using namespace platform;

namespace {

WNDPROC ListProcInstance = nullptr;
WNDPROC PickProcInstance = nullptr;
WNDPROC NameProcInstance = nullptr;
WNDPROC PreviousListProc = nullptr;
WNDPROC PreviousPickProc = nullptr;
WNDPROC PreviousNameProc = nullptr;

WNDPROC Subclass(HWND dialog, std::int16_t id, WNDPROC proc) {
  const std::intptr_t previous =
      SetWindowLong(GetDlgItem(dialog, id), GWL_WNDPROC, reinterpret_cast<std::intptr_t>(proc));
  return reinterpret_cast<WNDPROC>(previous);
}

void SubclassControls(HWND dialog) {
  ListProcInstance = MakeProcInstance(FLISTPROC, Instance);
  PickProcInstance = MakeProcInstance(FPICKPROC, Instance);
  NameProcInstance = MakeProcInstance(FNAMEPROC, Instance);
  PreviousListProc = Subclass(dialog, kFileList, ListProcInstance);
  PreviousPickProc = Subclass(dialog, kPickList, PickProcInstance);
  PreviousNameProc = Subclass(dialog, kNameField, NameProcInstance);
}

void ReleaseSubclassProcs() {
  FreeProcInstance(ListProcInstance);
  FreeProcInstance(PickProcInstance);
  FreeProcInstance(NameProcInstance);
  ListProcInstance = PickProcInstance = NameProcInstance = nullptr;
  PreviousListProc = PreviousPickProc = PreviousNameProc = nullptr;
}

// Enter on a control of the dialog acts as a double-click on list `id`.
LRESULT TakeEnter(HWND control, std::int16_t id, WNDPROC previous, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYUP && wParam == VK_RETURN) {
    SendMessage(GetParent(control), WM_COMMAND, static_cast<WPARAM>(id), MAKELONG(control, LBN_DBLCLK));
  }
  return CallWindowProc(previous, control, message, wParam, lParam);
}

void PickTypedName(HWND dialog) {
  if (!AcceptTypedName(dialog)) return;
  std::memcpy(FileDialog.name, FileDialog.openInfo->szPathName, kFileNameSize - 1);
  FileDialog.name[kFileNameSize - 1] = '\0';
  SendDlgItemMessage(dialog, kPickList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FileDialog.name));
}

// Removing the last entry selects the new last one, so that repeated removal
// from the end goes on; removing any other entry selects nothing new.
void RemovePicked(HWND dialog) {
  const LRESULT selected = SendDlgItemMessage(dialog, kPickList, LB_GETCURSEL, 0, 0);
  if (selected < 0) return;
  SendDlgItemMessage(dialog, kPickList, LB_DELETESTRING, static_cast<WPARAM>(selected), 0);
  const LRESULT count = SendDlgItemMessage(dialog, kPickList, LB_GETCOUNT, 0, 0);
  if (selected == count && count > 0) {
    SendDlgItemMessage(dialog, kPickList, LB_SETCURSEL, static_cast<WPARAM>(selected - 1), 0);
  }
}

// Builds the chain from the last entry back to the first, so that it begins
// with the first. When a block cannot be had, the blocks made so far are
// freed and false is returned.
bool BuildChain(HWND dialog) {
  const LRESULT count = SendDlgItemMessage(dialog, kPickList, LB_GETCOUNT, 0, 0);
  HGLOBAL head = 0;
  for (LRESULT k = count - 1; k >= 0; --k) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(FileListBlock));
    auto* link = block != 0 ? static_cast<FileListBlock*>(GlobalLock(block)) : nullptr;
    if (link == nullptr) {
      if (block != 0) GlobalFree(block);
      FreeFileChain(head);
      return false;
    }
    link->next = head;
    link->path[0] = '\0';
    // Entries are paths that passed the length check when they were added.
    SendDlgItemMessage(dialog, kPickList, LB_GETTEXT, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(link->path));
    GlobalUnlock(block);
    head = block;
  }
  FileDialog.chainHead = head;
  return true;
}

void FileListNotified(HWND dialog, WORD notification) {
  if (notification == LBN_SELCHANGE) {
    ShowFileListSelection(dialog);
  } else if (notification == LBN_DBLCLK) {
    // A file is taken from the name field, which the selection has set.
    if (!OpenFileListDirectory(dialog)) PickTypedName(dialog);
  }
}

}  // namespace

void FreeFileChain(HGLOBAL head) {
  while (head != 0) {
    const auto* link = static_cast<const FileListBlock*>(GlobalLock(head));
    const HGLOBAL next = link != nullptr ? link->next : 0;
    GlobalUnlock(head);
    GlobalFree(head);
    head = next;
  }
}

LRESULT FLISTPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return TakeEnter(hwnd, kFileList, PreviousListProc, message, wParam, lParam);
}

LRESULT FPICKPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return TakeEnter(hwnd, kPickList, PreviousPickProc, message, wParam, lParam);
}

LRESULT FNAMEPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return TakeEnter(hwnd, kFileList, PreviousNameProc, message, wParam, lParam);
}

BOOL FILEMOPENDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SubclassControls(dialog);
    OpenFileDialog(dialog, kFileList, FileDialog.listAttributes);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (static_cast<std::int16_t>(wParam)) {
    case kMultiSendButton:
      if (BuildChain(dialog)) {
        EndDialog(dialog, 1);
      } else {
        MessageBeep(0);
      }
      break;
    case IDCANCEL: EndDialog(dialog, 0); break;
    case kNameField:
      if (HIWORD(lParam) == EN_CHANGE) UpdateActionButton(dialog, kMultiSendButton);
      break;
    case kFileList: FileListNotified(dialog, HIWORD(lParam)); break;
    case kPickList:
      if (HIWORD(lParam) == LBN_DBLCLK) RemovePicked(dialog);
      break;
    default: break;
  }
  return FALSE;
}

std::int16_t RunFileMultiOpenDialog(HINSTANCE instance, HWND owner, const char* pattern, const char* defaultExtension,
                                    UINT listAttributes, HGLOBAL* chainHeadOut, OFSTRUCT* openInfo) {
  PrepareFileDialog(pattern, defaultExtension, listAttributes, openInfo);
  const DLGPROC proc = MakeProcInstance(FILEMOPENDLGPROC, instance);
  const std::int16_t result = DialogBox(instance, kFileMOpenTemplate, owner, proc);
  FreeProcInstance(proc);
  ReleaseSubclassProcs();
  *chainHeadOut = result == 1 ? FileDialog.chainHead : 0;
  return result == 1 ? 1 : 0;
}

}  // namespace kestrel
