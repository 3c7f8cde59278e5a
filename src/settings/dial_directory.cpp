#include "settings/dial_directory.h"

#include <cstdio>

#include "app/main_window.h"
#include "platform/windows.h"
#include "settings/comm_settings.h"
#include "settings/line_choices.h"
#include "settings/text_field.h"

namespace kestrel {

using namespace platform;

DialEntry PresetEntry() {
  DialEntry entry{};
  // A public system that works well on an 80-column dumb terminal, reached
  // through a modem that dials "host:port" over the Internet.
  SetTextField(entry.service, "Telehack (telnet)");
  SetTextField(entry.phone, "telehack.com:23");
  entry.line = LineSettings{1200, 8, 0, 0, 1, 0};
  return entry;
}

DialEntry DialDirectory[kDirectoryEntries] = {PresetEntry()};
std::uint16_t SelectedIndex = 0;
DLGPROC EntryEditorInstance = nullptr;

void FormatDirectoryLine(int number, const DialEntry& entry, char (&line)[kDirectoryLineSize]) {
  char parity = 'N';
  switch (entry.line.parity) {
    case 1: parity = 'O'; break;
    case 2: parity = 'E'; break;
    case 3: parity = 'M'; break;
    case 4: parity = 'S'; break;
    default: break;
  }
  // The precisions keep the reading inside the fields whatever they hold.
  std::snprintf(line, sizeof line, "%-2i) %-24.24s %18.18s %5u %u%c%u", number, entry.service,
                entry.phone, static_cast<unsigned>(entry.line.baud),
                static_cast<unsigned>(entry.line.dataBits), parity,
                entry.line.stopBits == 0 ? 1u : 2u);
}

DirectoryImage EncodeDirectory() {
  DirectoryImage image{};
  for (int i = 0; i < kDirectoryEntries; ++i) {
    const DialEntryImage record = EncodeDialEntry(DialDirectory[i]);
    std::copy(record.begin(), record.end(), image.begin() + i * dir::kEntrySize);
  }
  return image;
}

void DecodeDirectory(const DirectoryImage& image) {
  for (int i = 0; i < kDirectoryEntries; ++i) {
    DialDirectory[i] = DecodeDialEntry(image.data() + i * dir::kEntrySize);
  }
}

bool ReadDirectoryFile() {
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.DIR", &info, OF_READ);
  if (file < 0) return false;
  // The file's bytes go over the table's own image, so what a short file does
  // not cover keeps what the table held.
  DirectoryImage image = EncodeDirectory();
  std::size_t have = 0;
  while (have < image.size()) {
    const UINT got = _lread(file, image.data() + have, static_cast<UINT>(image.size() - have));
    if (got == 0 || got == static_cast<UINT>(-1)) break;
    have += got;
  }
  _lclose(file);
  DecodeDirectory(image);
  return true;
}

void WriteDirectoryFile() {
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.DIR", &info, OF_CREATE);
  if (file < 0) return;
  const DirectoryImage image = EncodeDirectory();
  _lwrite(file, image.data(), static_cast<UINT>(image.size()));
  _lclose(file);
}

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
  static const char kNoText[] = "";
  SendDlgItemMessage(dialog, kDirectoryList, LB_SELECTSTRING, 0,
                     reinterpret_cast<LPARAM>(kNoText));
}

// Puts CurrentEntry's line in place of the selected one, and the entry into
// the table.
void ReplaceSelected(HWND dialog) {
  char line[kDirectoryLineSize];
  FormatDirectoryLine(SelectedIndex + 1, CurrentEntry, line);
  SendDlgItemMessage(dialog, kDirectoryList, LB_DELETESTRING, SelectedIndex, 0);
  SendDlgItemMessage(dialog, kDirectoryList, LB_INSERTSTRING, SelectedIndex,
                     reinterpret_cast<LPARAM>(line));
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
  DialogBox(Instance, "SETDIALCOMPARMS", dialog, EntryEditorInstance);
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
    case WM_INITDIALOG:
      FillDirectory(dialog);
      return TRUE;
    case WM_SETFOCUS:
      SetFocus(GetDlgItem(dialog, kDirectoryList));
      return TRUE;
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
        case kDirDial:
          Dial(dialog);
          return TRUE;
        case kDirSave:
          WriteDirectoryFile();
          return TRUE;
        case kDirEdit:
          Edit(dialog);
          return TRUE;
        case kDirDelete:
          Delete(dialog);
          return TRUE;
        case kDirCancel:
          EndDialog(dialog, 0);
          return TRUE;
        case kDirRedial:
          return TRUE;
        default:
          // Among them IDCANCEL from the Escape key: the directory stays open.
          return FALSE;
      }
    default:
      return FALSE;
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
        GetDlgItemText(dialog, kEntryServiceField, CurrentEntry.service,
                       static_cast<std::int16_t>(kServiceFieldSize));
        GetDlgItemText(dialog, kEntryPhoneField, CurrentEntry.phone,
                       static_cast<std::int16_t>(kPhoneFieldSize));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wParam == static_cast<WPARAM>(IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return ClickLineButton(dialog, wParam, WorkingEntry.line) ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

}  // namespace kestrel
