#include "platform/core/notes.h"

namespace platform {
namespace {

std::string& Note() {
  static std::string note;
  return note;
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
