#include "core/program.h"

#include <cstdlib>

#include "platform/windows.h"

namespace kestrel {

using namespace platform;

HWND MainWindow = 0;
HINSTANCE Instance = 0;
HWND StatusDialog = 0;

namespace {
QuitCleanup CleanupBeforeQuit = nullptr;
}  // namespace

void SetQuitCleanup(QuitCleanup cleanup) { CleanupBeforeQuit = cleanup; }

void PumpMessages() {
  MSG msg{};
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The transfer in progress is abandoned where it stands.
      if (CleanupBeforeQuit != nullptr) CleanupBeforeQuit();
      std::exit(static_cast<int>(msg.wParam));
    }
    if (StatusDialog != 0 && IsDialogMessage(StatusDialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

}  // namespace kestrel
