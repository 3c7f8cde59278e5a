// The file selection dialogs: FILEOPEN picks one file to send, FILEMOPEN builds
// a list of files to send, FILESAVE names the file to receive into. Each runner
// returns 1 when the user accepted, 0 on Cancel.
#pragma once

#include <cstdint>

#include "platform/windows.h"

namespace kestrel {

inline constexpr std::size_t kFileNameSize = 96;  // the dialogs' name buffer
inline constexpr std::size_t kPatternSize = 16;
inline constexpr std::size_t kDefaultExtensionSize = 6;

// One link of the chain of files that FILEMOPEN hands to its caller: a movable
// global block of 98 bytes holding the next block's handle (0 in the last) and
// the file's fully qualified path. The caller frees every block.
struct FileListBlock {
  platform::HGLOBAL next;
  char path[kFileNameSize];
};
static_assert(sizeof(FileListBlock) == 98);

// resultName receives the chosen file (kFileNameSize bytes).
std::int16_t RunFileOpenDialog(platform::HINSTANCE instance, platform::HWND owner,
                               const char* pattern, const char* defaultExtension,
                               platform::UINT listAttributes, char* resultName,
                               platform::OFSTRUCT* openInfo);
std::int16_t RunFileMultiOpenDialog(platform::HINSTANCE instance, platform::HWND owner,
                                    const char* pattern, const char* defaultExtension,
                                    platform::UINT listAttributes,
                                    platform::HGLOBAL* chainHeadOut,
                                    platform::OFSTRUCT* openInfo);
std::int16_t RunFileSaveDialog(platform::HINSTANCE instance, platform::HWND owner,
                               const char* pattern, const char* defaultExtension,
                               std::int16_t* existsOut, char* resultName,
                               platform::OFSTRUCT* openInfo);

}  // namespace kestrel
