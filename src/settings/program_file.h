// The program's own files, KESTREL.CFG and KESTREL.DIR, kept by their bare
// names in the current directory: read over an image of the record they hold,
// saved whole so that a failed save keeps the old file, and what the user is
// told when either fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace kestrel {

inline constexpr char kSettingsFileName[] = "KESTREL.CFG";
inline constexpr char kDirectoryFileName[] = "KESTREL.DIR";

enum class ReadOutcome : std::uint8_t {
  Read,     // the file's bytes replaced the image's from the start, as far as it goes
  Missing,  // there is no such file; nothing is told, the image is unchanged
  Failed,   // the file is there but could not be read; the image is unchanged
};

// Reads the file over the first bytes of image. A failure other than a missing
// file is put on the menu bar note, naming the file, the cause and `instead`,
// what the program does without it ("the default settings are in use"). A name
// that is no regular file (a FIFO, a device, a directory) is refused without
// being opened, so reading never waits.
ReadOutcome ReadProgramFile(const char* name, std::uint8_t* image, std::size_t size, const char* instead);

struct SaveOutcome {
  bool saved = true;
  std::string message;  // when not saved: what failed and why, for the user
};

// Makes the bytes the file's contents so that, whatever fails, the old file
// stays as it was (platform/sys/replace_file.h); through a symbolic link the
// file it leads to is replaced and the link kept.
SaveOutcome SaveProgramFile(const char* name, const std::uint8_t* data, std::size_t size);

// A save that failed is shown in a message box owned by `owner`; a save that
// worked shows nothing.
void TellSaveOutcome(platform::HWND owner, const SaveOutcome& outcome);

}  // namespace kestrel
