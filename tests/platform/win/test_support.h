// A main window for the window system's tests: it records the messages it gets
// and paints its client area with a fill character, one TextOut per row.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/api.h"
#include "platform/win/resources.h"
#include "platform/win/testing.h"

namespace wintest {

using namespace platform;

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

inline std::vector<Seen> g_log;
inline char g_fill = '.';
inline std::vector<RECT> g_paints;  // rcPaint of each WM_PAINT of the main window

inline LRESULT TestMainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_log.push_back({hwnd, message, wParam, lParam});
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      g_paints.push_back(ps.rcPaint);
      RECT client;
      GetClientRect(hwnd, &client);
      std::string row(static_cast<std::size_t>(client.right), g_fill);
      for (int y = ps.rcPaint.top; y < ps.rcPaint.bottom; ++y)
        TextOut(dc, 0, static_cast<std::int16_t>(y), row.c_str(), static_cast<std::int16_t>(row.size()));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

inline int Count(UINT message) {
  int n = 0;
  for (const Seen& s : g_log) n += s.message == message;
  return n;
}

// A fresh memory screen and a shown main window with an optional menu.
inline HWND MakeMainWindow(const char* menuName = nullptr, int cols = 80, int rows = 24) {
  platform::testing::UseMemoryScreen(cols, rows);
  g_log.clear();
  g_paints.clear();
  g_fill = '.';
  WNDCLASS wc{};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = TestMainProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszMenuName = menuName;
  wc.lpszClassName = "TESTMAIN";
  EXPECT_TRUE(RegisterClass(&wc));
  HWND main =
      CreateWindow("TESTMAIN", "Test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0, nullptr);
  ShowWindow(main, SW_SHOWNORMAL);
  UpdateWindow(main);
  platform::testing::RunUntilIdle();
  return main;
}

}  // namespace wintest
