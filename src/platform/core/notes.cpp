#include "platform/core/notes.h"

namespace platform {
namespace {

// Both live until the process ends: a port closed at exit may still leave a note.
std::string& Note() {
  static auto* note = new std::string;
  return *note;
}

std::vector<std::string>& Recent() {
  static auto* recent = new std::vector<std::string>;
  return *recent;
}

unsigned version = 0;

}  // namespace

void SetMenuBarNote(const std::string& text) {
  Note() = text;
  ++version;
  auto& recent = Recent();
  // The same complaint made again (each time a port is configured) is one note.
  if (text.empty() || (!recent.empty() && recent.back() == text)) return;
  recent.push_back(text);
  if (recent.size() > kRecentNoteCount) recent.erase(recent.begin());
}

const std::string& MenuBarNote() { return Note(); }

unsigned MenuBarNoteVersion() { return version; }

const std::vector<std::string>& RecentMenuBarNotes() { return Recent(); }

}  // namespace platform
