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
TransferAbandon AbandonStep = nullptr;

// As a shell reports a program that a signal ended.
int SignalExitCode(int signal) { return 128 + signal; }
}  // namespace

void SetQuitCleanup(QuitCleanup cleanup) { CleanupBeforeQuit = cleanup; }

void SetTransferAbandon(TransferAbandon abandon) { AbandonStep = abandon; }

void AbandonTransfer() {
  // Taken first, so that nothing it calls can run it a second time.
  const TransferAbandon step = AbandonStep;
  AbandonStep = nullptr;
  if (step != nullptr) step();
}

void EndProgram(int exitCode) {
  // The transfer in progress is abandoned where it stands.
  AbandonTransfer();
  if (CleanupBeforeQuit != nullptr) CleanupBeforeQuit();
  std::exit(exitCode);
}

void EndIfSignalled() {
  if (const int signal = QuitSignal(); signal != 0) EndProgram(SignalExitCode(signal));
}

void PumpMessages() {
  // Before the messages: the window system would turn the signal into a
  // closing of the main window, in order, which a transfer has no use for.
  EndIfSignalled();
  MSG msg{};
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      const int signal = QuitSignal();
      EndProgram(signal != 0 ? SignalExitCode(signal) : static_cast<int>(msg.wParam));
    }
    if (StatusDialog != 0 && IsDialogMessage(StatusDialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

}  // namespace kestrel
