#include "platform/core/notes.h"

namespace platform {
namespace {

// Lives until the process ends: a port closed at exit may still leave a note.
std::string& Note() {
  static auto* note = new std::string;
  return *note;
}

unsigned version = 0;

}  // namespace

void SetMenuBarNote(const std::string& text) {
  Note() = text;
  ++version;
}

const std::string& MenuBarNote() { return Note(); }

unsigned MenuBarNoteVersion() { return version; }

}  // namespace platform
