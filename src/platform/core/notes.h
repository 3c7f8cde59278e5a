// Notes the platform has for the user: why a port could not be opened, that a
// device could not do what was asked. The window system shows the latest note
// on the menu bar line when it fits there whole, else in a box of its own, and
// shows the last few again on request; tests read them here.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Replaces the note; an empty text clears it (the ones before stay among the
// recent notes).
void SetMenuBarNote(const std::string& text);
const std::string& MenuBarNote();

// Bumped on every change, so that the menu bar knows when to redraw.
unsigned MenuBarNoteVersion();

// The last notes of this run that were not empty, oldest first; at most
// kRecentNoteCount of them.
inline constexpr std::size_t kRecentNoteCount = 8;
const std::vector<std::string>& RecentMenuBarNotes();

}  // namespace platform
