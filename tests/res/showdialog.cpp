// showdialog NAME: shows the dialog template NAME of the program's resources
// over an empty main window with the menu bar, as the program would, so that
// it can be looked at in a terminal. File lists show the current directory;
// the dialing directory shows sample lines. Enter or Escape closes it.
#include <strings.h>
#include <cstdio>
#include <cstring>

#include "platform/win/api.h"
#include "platform/win/session.h"
#include "res/ids.h"
#include "res/resources.h"

namespace {

using namespace platform;

LRESULT MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

BOOL ShowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    char filespec[96] = "*.*";
    if (GetDlgItem(dialog, kestrel::kFileList))
      DlgDirList(dialog, filespec, kestrel::kFileList, kestrel::kDirectoryText, DDL_DIRECTORY | DDL_DRIVES);
    else if (GetDlgItem(dialog, kestrel::kDirectoryText))
      DlgDirList(dialog, filespec, 0, kestrel::kDirectoryText, 0);
    if (GetDlgItem(dialog, kestrel::kNameField)) SetDlgItemText(dialog, kestrel::kNameField, "*.*");
    if (GetDlgItem(dialog, kestrel::kDirectoryList))
      for (int i = 1; i <= 50; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "%-2i) %-24s %18s %5u %u%c%u", i, i == 1 ? "Sample BBS" : "",
                      i == 1 ? "555-0100" : "", 1200u, 8u, 'N', i == 1 ? 2u : 1u);
        SendDlgItemMessage(dialog, kestrel::kDirectoryList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
      }
    using namespace kestrel;
    for (std::int16_t first :
         {kBaud9600Button, kDataBits8Button, kParityNoneButton, kXonXoffOn, kEchoOn, kOneStopBit, kPort1Button})
      CheckRadioButton(dialog, first, first + 4, first);
    return TRUE;
  }
  if (message == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL || wParam == kestrel::kDirCancel)) {
    EndDialog(dialog, static_cast<std::int16_t>(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: showdialog NAME\n");
    return 2;
  }
  SetResourceTable(&kestrel::res::Resources());
  if (FindDialogTemplate(argv[1]) == nullptr) {
    std::fprintf(stderr, "showdialog: no dialog template named %s\n", argv[1]);
    return 2;
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = MainProc;
  wc.lpszMenuName = kestrel::kMenuName;
  wc.lpszClassName = "SHOWDIALOG";
  RegisterClass(&wc);
  HWND main = CreateWindow("SHOWDIALOG", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0, nullptr);
  ShowWindow(main, SW_SHOWNORMAL);
  UpdateWindow(main);
  const int result = DialogBox(0, argv[1], main, ShowProc);
  win::RestoreTerminal();
  std::printf("%s ended with %d\n", argv[1], result);
  return 0;
}
