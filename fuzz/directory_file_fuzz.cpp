// KESTREL.DIR as another program (or a damaged disk) may have left it: any
// bytes, any length. The file is read as the Phone Number Directory reads it,
// each entry's line is formatted, and the table is written and read back. For
// one input in four (by length, the full 2550-byte file among them) the
// directory itself is opened on the file (it lists every entry) and the entry
// editor on one entry: making their windows costs ten times what the rest does.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/menu_commands.h"
#include "fuzz_program.h"
#include "platform/windows.h"
#include "res/ids.h"
#include "settings/dial_directory.h"
#include "settings/directory_dialogs.h"

namespace {

using namespace kestrel;

bool IsLastByteOfTextField(std::size_t offset) {
  const std::size_t within = offset % dir::kEntrySize;
  return within == dir::kService + kServiceFieldSize - 1 || within == dir::kPhone + kPhoneFieldSize - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::WriteWholeFile("KESTREL.DIR", data, size);
  {
    fuzz::TheProgram();
    // The table as a process starts with it: entry 1 preset, the rest zero.
    for (auto& entry : DialDirectory) entry = DialEntry{};
    DialDirectory[0] = PresetEntry();
    SelectedIndex = 0;
    const DirectoryImage initial = EncodeDirectory();

    const bool withDialogs = size % 4 == kDirectoryFileSize % 4;
    if (withDialogs) {
      // The directory reads the file and lists it, then (no input) gives up.
      RunMenuCommand(kCmdDialNumber);
    } else {
      KESTREL_FUZZ_CHECK(ReadDirectoryFile(), "the directory file cannot be read");
    }

    // What the file covers replaces the table, the rest stays; only the
    // terminators the fields keep differ from the file.
    const DirectoryImage loaded = EncodeDirectory();
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      const std::uint8_t expected = IsLastByteOfTextField(i) ? 0 : i < size ? data[i] : initial[i];
      KESTREL_FUZZ_CHECK(loaded[i] == expected, "byte " + std::to_string(i) + " of the table");
    }

    for (int i = 0; i < kDirectoryEntries; ++i) {
      char line[kDirectoryLineSize];
      std::memset(line, 0x7E, sizeof line);
      FormatDirectoryLine(i + 1, DialDirectory[i], line);
      KESTREL_FUZZ_CHECK(std::memchr(line, '\0', sizeof line) != nullptr,
                         "directory line " + std::to_string(i + 1) + " unterminated");
    }

    // The entry editor on the entry the input's first byte picks.
    if (withDialogs) {
      SelectedIndex = static_cast<std::uint16_t>(size > 0 ? data[0] % kDirectoryEntries : 0);
      CurrentEntry = DialDirectory[SelectedIndex];
      platform::DialogBox(Instance, kSetDialComParmsTemplate, MainWindow, EntryEditorInstance);
    }

    const DirectoryImage before = EncodeDirectory();
    WriteDirectoryFile();
    KESTREL_FUZZ_CHECK(ReadDirectoryFile(), "the written directory cannot be read");
    KESTREL_FUZZ_CHECK(EncodeDirectory() == before, "writing and reading again changed the table");
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
