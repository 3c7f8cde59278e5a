// Start-up of the program: for now the bare main window and its menu bar.
#include "platform/windows.h"

using namespace platform;

namespace {

// The menu until the application's resources take its place.
constexpr MenuItemTemplate kFileItems[] = {
    {"&Save Configuration", 6, 0, {}},
    {"&About...", 1, 0, {}},
    {"E&xit", 13, 0, {}},
};
constexpr MenuItemTemplate kSettingsItems[] = {
    {"&Communication", 2, 0, {}},
    {"&Modem", 3, 0, {}},
    {"&Keyboard Macros", 7, 0, {}},
};
constexpr MenuItemTemplate kPhoneItems[] = {
    {"&Dial A Number...", 4, 0, {}},
    {"&Hangup Phone", 5, 0, {}},
};
constexpr MenuItemTemplate kDownloadItems[] = {
    {"&Sealink", 9, 0, {}},
    {"&Xmodem", 10, 0, {}},
};
constexpr MenuItemTemplate kUploadItems[] = {
    {"&Sealink", 11, 0, {}},
    {"&Xmodem", 12, 0, {}},
};
constexpr MenuItemTemplate kBar[] = {
    {"&File", 0, MF_POPUP, kFileItems},
    {"&Settings", 0, MF_POPUP, kSettingsItems},
    {"&Phone", 0, MF_POPUP, kPhoneItems},
    {"&Download", 0, MF_POPUP, kDownloadItems},
    {"&Upload", 0, MF_POPUP, kUploadItems},
};
constexpr MenuTemplate kMenus[] = {{"KESTREL", kBar}};
const ResourceTable kResources{kMenus, {}, {}};

LRESULT MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (wParam == 13) {  // File > Exit
        SendMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, const char*, std::int16_t showCommand) {
  if (previousInstance != 0) return 0;
  SetResourceTable(&kResources);
  WNDCLASS wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszMenuName = "KESTREL";
  wc.lpszClassName = "KESTREL";
  if (!RegisterClass(&wc)) return 0;
  HWND hwnd = CreateWindow("KESTREL", "KESTREL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                           CW_USEDEFAULT, 0, 0, 0, instance, nullptr);
  if (hwnd == 0) return 0;
  ShowWindow(hwnd, showCommand);
  UpdateWindow(hwnd);
  MSG msg;
  for (;;) {
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  return msg.wParam;
}
