/*
 * Checks windows on a simulated terminal: layering, repainting, scrolling, glyphs, focus, keys,
 * the message queue and the signals that end a program. Most tests start with MakeMainWindow,
 * which gives a new screen and clears the shared g_log, g_paints and g_fill. They then act on the
 * window and let RunUntilIdle or their own PeekMessage loop deliver messages, before reading cells
 * back or looking through the logs. Clearing a log just before the step under test matters, since
 * creating and showing a window fills both.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "platform/core/cp437.h"
#include "test_support.h"

namespace {

using namespace wintest;
using namespace platform;
namespace t = platform::testing;

// Fills the whole client area with X, whatever part needs painting. It writes to neither g_log nor
// g_paints, so tests can count the main window's messages while a box is open.
LRESULT BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    std::string row(static_cast<std::size_t>(c.right), 'X');
    for (int y = 0; y < c.bottom; ++y)
      TextOut(dc, 0, static_cast<std::int16_t>(y), row.c_str(), static_cast<std::int16_t>(row.size()));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The box is a popup without a caption or border, so x, y, w and h are exactly the cells it
// covers. Registration is repeated on each call and its result ignored, because a test may make
// several boxes. The closing RunUntilIdle puts the X cells on the screen before the caller looks
// at them.
HWND MakeBox(HWND owner, int x, int y, int w, int h) {
  WNDCLASS wc{};
  wc.lpfnWndProc = BoxProc;
  wc.lpszClassName = "BOX";
  RegisterClass(&wc);
  HWND box = CreateWindow("BOX", "", WS_POPUP | WS_VISIBLE, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::int16_t>(w), static_cast<std::int16_t>(h), owner, 0, 0, nullptr);
  t::RunUntilIdle();
  return box;
}

TEST(Windows, MainWindowFillsTheTerminalBelowItsMenuRowAndGetsItsSize) {
  HWND main = MakeMainWindow();
  RECT client;
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 80);
  EXPECT_EQ(client.bottom, 24);  // no menu: the whole terminal
  t::ResizeTerminal(100, 30);
  // Cleared after the resize and before the loop runs, so the one WM_SIZE counted below must come
  // from handling the resize in the loop.
  g_log.clear();
  t::RunUntilIdle();
  ASSERT_EQ(Count(WM_SIZE), 1);
  for (const Seen& s : g_log) {
    if (s.message == WM_SIZE) {
      // The low word holds the new width and the high word the new height, in cells.
      EXPECT_EQ(s.lParam, MAKELONG(100, 30));
    }
  }
  EXPECT_EQ(t::Row(29), std::string(100, '.'));
}

TEST(Windows, DrawingNeverOverwritesAWindowAboveAndUncoveredCellsAreRepainted) {
  HWND main = MakeMainWindow();
  // Covers columns 10 to 15 of rows 5 to 7. Ten cells read from column 8 therefore show two dots,
  // six X and two dots.
  HWND box = MakeBox(main, 10, 5, 6, 3);
  EXPECT_EQ(t::CellText(8, 6, 10), "..XXXXXX..");
  // The main window draws across the whole row: the box stays on top.
  HDC dc = GetDC(main);
  // The letters k to p fall on columns 10 to 15 and are clipped away, so q follows the box at
  // column 16.
  TextOut(dc, 0, 6, "abcdefghijklmnopqrstuvwxyz", 26);
  ReleaseDC(main, dc);
  EXPECT_EQ(t::CellText(0, 6, 20), "abcdefghijXXXXXXqrst");
  // Closing the box repaints what it covered, and only that, erased first.
  g_fill = '#';
  g_paints.clear();
  DestroyWindow(box);
  t::RunUntilIdle();
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].left, 10);
  EXPECT_EQ(g_paints[0].top, 5);
  EXPECT_EQ(g_paints[0].right, 16);
  EXPECT_EQ(g_paints[0].bottom, 8);
  // TestMainProc writes rows of 80 characters from column 0, yet only columns 10 to 15 turn into
  // the new fill. The paint's clipping keeps the letters on both sides.
  EXPECT_EQ(t::CellText(0, 6, 20), "abcdefghij######qrst");
  EXPECT_EQ(t::CellText(8, 5, 10), "..######..");
}

TEST(Windows, ScrollWindowMovesCellsAndInvalidatesTheUncoveredStrip) {
  HWND main = MakeMainWindow();
  HDC dc = GetDC(main);
  for (int y = 0; y < 24; ++y) {
    const std::string line = "line " + std::to_string(y);
    TextOut(dc, 0, static_cast<std::int16_t>(y), line.c_str(), static_cast<std::int16_t>(line.size()));
  }
  g_paints.clear();
  ScrollWindow(main, 0, -1, nullptr, nullptr);
  EXPECT_EQ(t::CellText(0, 0, 7), "line 1.");
  EXPECT_EQ(t::CellText(0, 22, 7), "line 23");
  UpdateWindow(main);
  ASSERT_EQ(g_paints.size(), 1u);
  // Scrolling up by one leaves only the last row, 23, without a source. The bottom edge of a RECT
  // is exclusive, hence 24.
  EXPECT_EQ(g_paints[0].top, 23);
  EXPECT_EQ(g_paints[0].bottom, 24);
  EXPECT_EQ(t::CellText(0, 23, 7), ".......");
  ReleaseDC(main, dc);
}

TEST(Windows, ScrollWindowDoesNotCopyCellsFromUnderAnotherWindow) {
  HWND main = MakeMainWindow();
  HDC dc = GetDC(main);
  TextOut(dc, 0, 10, "0123456789ABCDEF", 16);
  MakeBox(main, 4, 9, 4, 1);  // covers cells 4..7 of row 9
  g_fill = '*';
  g_paints.clear();
  ScrollWindow(main, 0, -1, nullptr, nullptr);
  // Row 10 moves up to row 9, except where the box is; the box's own cells stay.
  EXPECT_EQ(t::CellText(0, 9, 12), "0123XXXX89AB");
  // Row 10's cells below the box have no valid source (it lay under the box).
  UpdateWindow(main);
  ASSERT_FALSE(g_paints.empty());
  EXPECT_LE(g_paints[0].top, 10);
  EXPECT_EQ(t::CellText(4, 10, 4), "****");
  ReleaseDC(main, dc);
}

// The terminal scrolls the same area at every new line; a window opened over
// it since the last scroll is not scrolled over, and once it is gone again
// the area scrolls whole.
TEST(Windows, AScrollAfterAWindowOpensOverTheAreaLeavesTheWindowAlone) {
  HWND main = MakeMainWindow();
  HDC dc = GetDC(main);
  TextOut(dc, 0, 11, "abcdefghijklmnop", 16);
  // This first scroll runs with nothing above the window. The later ones pass the same arguments,
  // so anything remembered about the area from here would be out of date once the box opens.
  ScrollWindow(main, 0, -1, nullptr, nullptr);
  EXPECT_EQ(t::CellText(0, 10, 12), "abcdefghijkl");
  TextOut(dc, 0, 10, "0123456789ABCDEF", 16);
  HWND box = MakeBox(main, 4, 9, 4, 1);  // covers cells 4..7 of row 9
  ScrollWindow(main, 0, -1, nullptr, nullptr);
  EXPECT_EQ(t::CellText(0, 9, 12), "0123XXXX89AB");
  DestroyWindow(box);
  // Lets the main window repaint the cells the box covered before the last scroll, which must then
  // move all ten letters, columns 4 to 7 included.
  t::RunUntilIdle();
  TextOut(dc, 0, 10, "qrstuvwxyz", 10);
  ScrollWindow(main, 0, -1, nullptr, nullptr);
  EXPECT_EQ(t::CellText(0, 9, 10), "qrstuvwxyz");
  ReleaseDC(main, dc);
}

TEST(Windows, OemFontShowsEveryByteAsItsCodePage437Glyph) {
  HWND main = MakeMainWindow();
  HDC dc = GetDC(main);
  SelectObject(dc, GetStockObject(OEM_FIXED_FONT));
  // The array holds a zero byte in the middle and has no terminator, so the length 5 must be
  // passed by hand. The zero byte shows as a blank.
  const char bytes[] = {'\x01', '\xb3', '\xdb', '\x00', 'A'};
  TextOut(dc, 0, 0, bytes, 5);
  ReleaseDC(main, dc);
  EXPECT_EQ(t::CellText(0, 0, 5), "☺│█ A");
  // CS_OWNDC: the font stays selected for the next GetDC.
  dc = GetDC(main);
  TextOut(dc, 0, 1, "\x02", 1);
  EXPECT_EQ(t::CellText(0, 1, 1), "☻");
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  EXPECT_EQ(tm.tmAveCharWidth, 1);
  EXPECT_EQ(tm.tmHeight + tm.tmExternalLeading, 1);
}

// Answers WM_USER with the nesting depth reached at the innermost call. Each level sends itself
// the message with wParam one lower and hands the result back unchanged. The static depth is back
// at 0 once the outermost call returns.
LRESULT ReentrantProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  static int depth = 0;
  if (message == WM_USER) {
    ++depth;
    LRESULT below = wParam > 0 ? SendMessage(hwnd, WM_USER, static_cast<WPARAM>(wParam - 1), 0) : depth;
    --depth;
    return below;
  }
  if (message == WM_USER + 1) {
    DestroyWindow(hwnd);  // the window goes away inside its own message
    return 7;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(Windows, SendMessageIsSynchronousAndReentrant) {
  t::UseMemoryScreen();
  WNDCLASS wc{};
  wc.lpfnWndProc = ReentrantProc;
  wc.lpszClassName = "R";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND w = CreateWindow("R", "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // wParam runs 5, 4, 3, 2, 1, 0, which makes six nested calls, so the innermost one returns 6.
  EXPECT_EQ(SendMessage(w, WM_USER, 5, 0), 6);
  // The procedure's result must still reach the sender although the window was destroyed before it
  // returned.
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 0, 0), 7);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);  // a dead handle answers 0
}

TEST(Windows, FocusMovesWithKillAndSetFocusAndTheCaretIsTheCursor) {
  HWND main = MakeMainWindow();
  HWND box = MakeBox(main, 0, 0, 1, 1);
  ShowWindow(box, SW_HIDE);
  SetFocus(main);
  g_log.clear();
  CreateCaret(main, 0, 1, 1);
  SetCaretPos(5, 3);
  EXPECT_FALSE(t::CursorVisible());  // hidden until shown
  ShowCaret(main);
  EXPECT_TRUE(t::CursorVisible());
  // The main window has no menu and starts at the top left, so the caret's client position is also
  // its position on the screen.
  EXPECT_EQ(t::CursorPosition().x, 5);
  EXPECT_EQ(t::CursorPosition().y, 3);
  HideCaret(main);
  HideCaret(main);
  // Two hides need two shows: after this one a single hide is still outstanding.
  ShowCaret(main);
  EXPECT_FALSE(t::CursorVisible());  // hides nest
  ShowCaret(main);
  EXPECT_TRUE(t::CursorVisible());
  // SetFocus returns the window that had the focus before.
  EXPECT_EQ(SetFocus(box), main);
  EXPECT_FALSE(t::CursorVisible());  // the caret's window lost the focus
  ASSERT_GE(g_log.size(), 1u);
  // WM_KILLFOCUS is last in the log because the box's own WM_SETFOCUS goes to BoxProc, which
  // records nothing. Its wParam names the window gaining the focus; in WM_SETFOCUS below, wParam
  // names the one losing it.
  EXPECT_EQ(g_log.back().message, WM_KILLFOCUS);
  EXPECT_EQ(g_log.back().wParam, box);
  SetFocus(main);
  EXPECT_EQ(g_log.back().message, WM_SETFOCUS);
  EXPECT_EQ(g_log.back().wParam, box);
  EXPECT_TRUE(t::CursorVisible());
}

TEST(Windows, TypedKeysBecomeKeyDownCharAndKeyUpInThatOrder) {
  HWND main = MakeMainWindow();
  SetFocus(main);
  // One typed key and the messages it must cause. An expectedChar of -2 means that no key message
  // at all may arrive, and expectedVk is then not looked at.
  struct KeyCase {
    const char* name;
    std::function<void()> type;
    int expectedChar;  // -1: no WM_CHAR
    WPARAM expectedVk;
  };
  const std::vector<KeyCase> cases = {
      {"letter", [] { t::TypeChar(U'a'); }, 'a', 'A'},
      {"enter", [] { t::PressKey(VK_RETURN); }, 0x0D, VK_RETURN},
      {"backspace", [] { t::PressKey(VK_BACK); }, 0x08, VK_BACK},
      {"escape", [] { t::PressKey(VK_ESCAPE); }, 0x1B, VK_ESCAPE},
      {"ctrl c", [] { t::TypeChar(U'\x03'); }, 0x03, 'C'},
      {"e acute to its OEM byte", [] { t::TypeChar(U'é'); }, 0x82, 0xFF},
      {"box drawing to its OEM byte", [] { t::TypeChar(U'│'); }, 0xB3, 0xFF},
      {"no OEM byte: nothing", [] { t::TypeChar(U'€'); }, -2, 0},
      {"F1 has no character", [] { t::PressKey(VK_F1); }, -1, VK_F1},
  };
  for (const KeyCase& c : cases) {
    g_log.clear();
    c.type();
    t::RunUntilIdle();
    std::vector<UINT> order;
    for (const Seen& s : g_log)
      if (s.message == WM_KEYDOWN || s.message == WM_CHAR || s.message == WM_KEYUP) order.push_back(s.message);
    if (c.expectedChar == -2) {
      EXPECT_TRUE(order.empty()) << c.name;
      continue;
    }
    std::vector<UINT> expected = {WM_KEYDOWN, WM_KEYUP};
    if (c.expectedChar >= 0) expected = {WM_KEYDOWN, WM_CHAR, WM_KEYUP};
    EXPECT_EQ(order, expected) << c.name;
    for (const Seen& s : g_log) {
      if (s.message == WM_CHAR) {
        EXPECT_EQ(s.wParam, c.expectedChar) << c.name;
      }
      if (s.message == WM_KEYDOWN) {
        EXPECT_EQ(s.wParam, c.expectedVk) << c.name;
      }
    }
  }
}

TEST(Windows, QueueKeepsOrderAndQuitComesAfterQueuedMessages) {
  HWND main = MakeMainWindow();
  PostMessage(main, WM_USER, 1, 0);
  // Posted between the two user messages on purpose: the quit is held back until both have been
  // taken out, and it carries the exit code 3 in wParam.
  PostQuitMessage(3);
  PostMessage(main, WM_USER, 2, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

// PeekMessage hands out WM_PAINT for every window with something to paint,
// also after looks that found nothing: one for every window, and one for a
// single window (which says nothing of the others).
TEST(Windows, PeekMessageFindsAPaintAfterLooksThatFoundNone) {
  HWND main = MakeMainWindow();
  HWND box = MakeBox(main, 10, 5, 6, 3);
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  InvalidateRect(main, nullptr, TRUE);
  // Asks for the box alone, so the main window's pending paint must be neither returned nor
  // forgotten. The next look, without a filter, has to find it.
  EXPECT_FALSE(PeekMessage(&msg, box, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  EXPECT_EQ(msg.hwnd, main);
  DispatchMessage(&msg);
  // Dispatching ran BeginPaint, which marks the area as painted; otherwise WM_PAINT would be
  // handed out again here.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  InvalidateRect(box, nullptr, TRUE);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  EXPECT_EQ(msg.hwnd, box);
  DispatchMessage(&msg);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

// The chain runs from the signal to WM_CLOSE, whose default handling destroys the window;
// TestMainProc then answers WM_DESTROY with PostQuitMessage, which ends the loop.
TEST(Windows, TerminateClosesTheMainWindowInOrder) {
  HWND main = MakeMainWindow();
  g_log.clear();
  t::RaiseTerminate();
  MSG msg;
  int quits = 0;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    // PeekMessage returns true for WM_QUIT as for other messages, so the loop has to test for it
    // itself.
    if (msg.message == WM_QUIT) {
      ++quits;
      break;
    }
    DispatchMessage(&msg);
  }
  EXPECT_EQ(quits, 1);
  std::vector<UINT> order;
  for (const Seen& s : g_log)
    if (s.message == WM_CLOSE || s.message == WM_DESTROY) order.push_back(s.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(main));
}

// Reports on stderr because a death test runs its statement in a child process, whose g_log the
// parent could not read.
LRESULT EndSessionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENDSESSION) std::fprintf(stderr, "endsession %d\n", wParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(WindowsDeathTest, HangupSendsEndSessionAndEndsTheProgram) {
  // In this style the child runs the test binary anew up to this test, rather than going on from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The PeekMessage call is expected not to return. If it does, abort ends the child by a signal
  // and not by an exit code, so the test fails. SIGHUP is 1, which makes the expected code 129.
  EXPECT_EXIT(
      {
        t::UseMemoryScreen();
        WNDCLASS wc{};
        wc.lpfnWndProc = EndSessionProc;
        wc.lpszClassName = "E";
        RegisterClass(&wc);
        CreateWindow("E", "", WS_OVERLAPPED, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0, nullptr);
        t::RaiseHangup();
        MSG msg;
        PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
        std::fprintf(stderr, "still running\n");
        std::abort();
      },
      // As a shell reports a program that SIGHUP ended.
      ::testing::ExitedWithCode(128 + SIGHUP), "endsession 1");
}

// The first signal that asks the program to end is kept for its exit status
// and for the waits that look for it; later ones do not change it.
TEST(Windows, TheQuitSignalIsTheFirstOneThatCame) {
  MakeMainWindow();
  EXPECT_EQ(QuitSignal(), 0);
  t::RaiseQuitSignal(SIGINT);
  t::RaiseTerminate();
  EXPECT_EQ(QuitSignal(), SIGINT);
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(QuitSignal(), SIGINT) << "handling the messages does not forget it";
  // A new memory screen also clears the kept signal, so one raised in an earlier test does not
  // show up at the start of the next.
  t::UseMemoryScreen();
  EXPECT_EQ(QuitSignal(), 0);
}

}  // namespace
