// The file selection dialogs: FILEOPEN picks one file to send, FILEMOPEN builds
// a list of files to send, FILESAVE names the file to receive into. Each runner
// returns 1 when the user accepted, 0 on Cancel.
#pragma once

#include <cstddef>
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

// resultName (kFileNameSize bytes) receives the chosen file's full path, so that
// the transfer uses the file the user chose wherever the current directory is.
std::int16_t RunFileOpenDialog(platform::HINSTANCE instance, platform::HWND owner, const char* pattern,
                               const char* defaultExtension, platform::UINT listAttributes, char* resultName,
                               platform::OFSTRUCT* openInfo);
std::int16_t RunFileMultiOpenDialog(platform::HINSTANCE instance, platform::HWND owner, const char* pattern,
                                    const char* defaultExtension, platform::UINT listAttributes,
                                    platform::HGLOBAL* chainHeadOut, platform::OFSTRUCT* openInfo);
std::int16_t RunFileSaveDialog(platform::HINSTANCE instance, platform::HWND owner, const char* pattern,
                               const char* defaultExtension, std::int16_t* existsOut, char* resultName,
                               platform::OFSTRUCT* openInfo);

// Frees every block of a chain that FILEMOPEN handed on; 0 is an empty chain.
void FreeFileChain(platform::HGLOBAL head);

// The dialog procedures, and the subclass procedures of FILEMOPEN's file list,
// pick list and name field, which take Enter there.
platform::BOOL FILEOPENDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
platform::BOOL FILEMOPENDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                                platform::LPARAM lParam);
platform::BOOL FILESAVEDLGPROC(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
platform::LRESULT FLISTPROC(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam);
platform::LRESULT FPICKPROC(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam);
platform::LRESULT FNAMEPROC(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam);

}  // namespace kestrel
