// textout_bench: draws 1 MB of received text into the terminal the way the
// terminal screen does (one TextOut per byte, a ScrollWindow and an
// UpdateWindow per line, the message queue looked at every 82 bytes) and
// writes the rate to /tmp/textout_bench.txt. Run it in a terminal.
#include <chrono>
#include <cstdio>

#include "platform/win/api.h"
#include "platform/win/internal.h"
#include "platform/win/session.h"

namespace {

using namespace platform;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASS wc{};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "BENCH";
  RegisterClass(&wc);
  HWND main = CreateWindow("BENCH", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0, nullptr);
  ShowWindow(main, SW_SHOWNORMAL);
  HDC dc = GetDC(main);
  SelectObject(dc, GetStockObject(OEM_FIXED_FONT));
  RECT client;
  GetClientRect(main, &client);
  const long total = 1 << 20;
  const auto start = std::chrono::steady_clock::now();
  int col = 0, row = 0;
  MSG msg;
  for (long i = 0; i < total; ++i) {
    const char byte = static_cast<char>(0x20 + (i * 7) % 0x5F);
    TextOut(dc, static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), &byte, 1);
    if (++col == 80) {
      col = 0;
      if (++row >= client.bottom) {
        row = client.bottom - 1;
        ScrollWindow(main, 0, -1, nullptr, nullptr);
        UpdateWindow(main);
      }
    }
    if (i % 82 == 0)
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ReleaseDC(main, dc);
  win::RestoreTerminal();
  std::FILE* out = std::fopen("/tmp/textout_bench.txt", "w");
  std::fprintf(out ? out : stdout, "%ld bytes in %.3f s: %.2f MB/s\n", total, seconds, total / seconds / 1e6);
  if (out) std::fclose(out);
  return 0;
}
