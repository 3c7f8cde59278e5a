// Looking back through the lines that have scrolled off the terminal's screen,
// in either mode. While the view is back, it fills the client area in place of
// the live screen; what arrives meanwhile is taken in and stored as always,
// and the view stays on the lines it shows. Returning shows the live screen as
// it now is.
//
// Lines of the view: the lines stored, then the live screen's (in Dumb mode
// the line being built is the last; in ANSI mode the grid's rows). The view
// shows as many as the live screen does, `LinesBack()` above its bottom.
#pragma once

#include "term/scrollback.h"

namespace kestrel {

// Every line the Dumb terminal has ended, newest last (the live screen's
// lines above the one being built are among the newest).
Scrollback& DumbScrollback();
// Keeps a line the Dumb terminal ended: its text up to the terminator, as the
// code page's glyphs.
void KeepDumbLine(const char* text);

bool ViewingScrollback();
// The status line's mark of how far back the view is ("back 120"), none while
// live; kept up to date as the view moves and lines arrive.
void ShowScrollbackMark();
// How many lines above the live screen's bottom the view's bottom is; 0 on the
// live screen.
int ScrollbackLinesBack();

// Moves the view back (positive) or forward by whole screens, less one line
// that stays in sight, or by lines. Forward past the live screen returns to
// it. False when the view cannot move that way (nothing stored, or already at
// the oldest line, or already live).
bool ScrollBackPages(int pages);
bool ScrollBackLines(int lines);
void ReturnToLiveScreen();

// The main window's WM_PAINT while the view is back.
void PaintScrollbackView();

// Forgets the view and the Dumb store (tests: a new run).
void ResetScrollbackView();

}  // namespace kestrel
