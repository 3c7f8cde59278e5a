/*
 * Moves whole files between disk and memory by name, and turns a failure into words for the user.
 * Reading posts its own menu bar note when it fails; saving shows nothing itself but returns a
 * SaveOutcome, which the caller hands to TellSaveOutcome.
 */
#include "settings/program_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/core/notes.h"
#include "platform/sys/api.h"
#include "platform/sys/replace_file.h"
#include "platform/win/api.h"

namespace kestrel {

using namespace platform;

ReadOutcome ReadProgramFile(const char* name, std::uint8_t* image, std::size_t size, const char* instead) {
  OFSTRUCT info{};
  const HFILE file = OpenFile(name, &info, OF_READ);
  int error = 0;
  if (file < 0) {
    if (info.nErrCode == ENOENT) return ReadOutcome::Missing;
    error = static_cast<int>(info.nErrCode);
  } else {
    // Read into a copy, so that a file that fails half way changes nothing.
    std::vector<std::uint8_t> copy(image, image + size);
    std::size_t have = 0;
    while (have < size) {
      // Each request stays below the all-ones count that marks a failed _lread, even with a 16-bit
      // UINT: 40000 bytes are asked for as 32767, then 7233.
      const UINT want = static_cast<UINT>(std::min<std::size_t>(size - have, 0x7FFF));
      const UINT got = _lread(file, copy.data() + have, want);
      if (got == static_cast<UINT>(-1)) {
        // Taken before _lclose, which may set errno itself.
        error = errno;
        break;
      }
      // End of file before size is reached is no error: a 10-byte file replaces 10 bytes of a
      // larger image, an empty one none, and both give Read.
      if (got == 0) break;
      have += got;
    }
    _lclose(file);
    if (error == 0) {
      std::copy(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(have), image);
      return ReadOutcome::Read;
    }
  }
  SetMenuBarNote(std::string(name) + " cannot be read (" + FileErrorText(error) + "): " + instead);
  return ReadOutcome::Failed;
}

SaveOutcome SaveProgramFile(const char* name, const std::uint8_t* data, std::size_t size) {
  const ReplaceResult result = ReplaceFile(name, data, size);
  if (result.error == 0) return {};
  std::string step = result.step;
  if (!step.empty()) step[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(step[0])));
  SaveOutcome outcome;
  outcome.saved = false;
  outcome.message = std::string(name) + " was not saved.\n" + step + " failed: " + FileErrorText(result.error) +
                    ".\nNothing on the disk was changed.";
  return outcome;
}

void TellSaveOutcome(HWND owner, const SaveOutcome& outcome) {
  if (outcome.saved) return;
  MessageBox(owner, outcome.message.c_str(), "Kestrel", MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace kestrel
