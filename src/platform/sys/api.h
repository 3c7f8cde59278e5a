// The kernel's files and memory, the character-set routines, and the MS-DOS
// services: file date and time, delete, rename, unique names, path splitting.
// (The time of day is in platform/clock/clock.h.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// ---- Files --------------------------------------------------------------------
inline constexpr UINT OF_READ = 0x0000;
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_READWRITE = 0x0002;
inline constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
inline constexpr UINT OF_PARSE = 0x0100;
inline constexpr UINT OF_DELETE = 0x0200;
inline constexpr UINT OF_VERIFY = 0x0400;
inline constexpr UINT OF_CANCEL = 0x0800;
inline constexpr UINT OF_CREATE = 0x1000;
inline constexpr UINT OF_PROMPT = 0x2000;
inline constexpr UINT OF_EXIST = 0x4000;
inline constexpr UINT OF_REOPEN = 0x8000;

inline constexpr HFILE HFILE_ERROR = -1;

inline constexpr std::int16_t READ = 0;
inline constexpr std::int16_t WRITE = 1;
inline constexpr std::int16_t READ_WRITE = 2;

inline constexpr std::int16_t SEEK_FROM_START = 0;
inline constexpr std::int16_t SEEK_FROM_CURRENT = 1;
inline constexpr std::int16_t SEEK_FROM_END = 2;

struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  UINT nErrCode;  // the errno of the last failure
  BYTE reserved[4];
  char szPathName[128];
};

// Opens, creates, tests or qualifies a file by the mode bits above; fills
// info->szPathName with the fully qualified path. Returns a handle (OF_EXIST and
// OF_PARSE close it again and return a non-negative value), or -1.
HFILE OpenFile(const char* name, OFSTRUCT* info, UINT mode);
HFILE _lopen(const char* path, std::int16_t mode);
HFILE _lcreat(const char* path, std::int16_t attributes);
UINT _lread(HFILE file, void* buffer, UINT count);   // (UINT)-1 on error
UINT _lwrite(HFILE file, const void* buffer, UINT count);  // (UINT)-1 on error
LONG _llseek(HFILE file, LONG offset, std::int16_t origin);  // -1 on error
HFILE _lclose(HFILE file);  // 0, or -1

// ---- Global memory ------------------------------------------------------------
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // 0 on success

// ---- Characters ---------------------------------------------------------------
// Text in dialogs and file names is UTF-8; one UTF-8 character plays the part
// of a double-byte character. The terminal and the line speak code page 437.
char* AnsiNext(const char* current);
char* AnsiPrev(const char* start, const char* current);
void OemToAnsi(const char* oem, char* ansi);

// ---- MS-DOS services ----------------------------------------------------------
// A file's date and time of last change in MS-DOS format, local time.
std::int16_t DosGetFileTime(HFILE file, WORD* date, WORD* time);  // 0 or errno
std::int16_t DosSetFileTime(HFILE file, WORD date, WORD time);    // 0 or errno
std::int16_t DosDelete(const char* path);                          // 0 or -1
std::int16_t DosRename(const char* from, const char* to);          // 0 or -1

// Replaces the six trailing X of nameTemplate (in place) and creates that file
// exclusively, so that no existing file or link is ever opened. Returns the
// open handle, or -1.
HFILE DosCreateUnique(char* nameTemplate);

inline constexpr std::size_t MAX_DRIVE = 3;
inline constexpr std::size_t MAX_DIR = 256;
inline constexpr std::size_t MAX_FNAME = 256;
inline constexpr std::size_t MAX_EXT = 256;
// Splits path into drive (always empty here), directory (with its trailing '/'),
// base name and extension (with its dot). Each output may be null; each is
// cut to its buffer size above.
void DosSplitPath(const char* path, char* drive, char* dir, char* fname, char* ext);

}  // namespace platform
