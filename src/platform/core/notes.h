// Notes the platform has for the user: why a port could not be opened, that a
// device could not do what was asked. The window system shows the latest note
// on the menu bar line; tests read it here.
#pragma once

#include <string>

namespace platform {

// Replaces the note; an empty text clears it.
void SetMenuBarNote(const std::string& text);
const std::string& MenuBarNote();

// Bumped on every change, so that the menu bar knows when to redraw.
unsigned MenuBarNoteVersion();

}  // namespace platform
