// The kernel's files and memory, the character-set routines, and the MS-DOS
// services: file date and time, delete, rename, unique names, path splitting.
// (The time of day is in platform/clock/clock.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Opens, creates, tests or qualifies the file `name` (used exactly as given;
// relative names are taken against the current directory):
//   OF_READ, OF_WRITE, OF_READWRITE  open an existing file so;
//   OF_CREATE                        create it, or empty an existing one; the
//                                    handle always writes;
//   OF_EXIST                         open as asked and close at once: alone it
//                                    tests that the file opens for reading, with
//                                    OF_WRITE that it opens for writing (without
//                                    emptying it), with OF_CREATE it creates the
//                                    file empty;
//   OF_PARSE                         only qualify the name; the disk is not
//                                    touched;
//   OF_DELETE                        delete the file.
// Every call fills info->szPathName with the fully qualified path ('/'
// separated, "." and ".." resolved; for a file that was opened, the path the
// kernel reached). A directory is not a file and fails with EISDIR; nor is a
// FIFO, a device or a socket, which fails with ENXIO without being opened, so
// that no call here ever waits for the other end of a FIFO or for a line's
// carrier. A path that does not fit szPathName fails with ENAMETOOLONG before
// anything is created. Returns the open handle (OF_EXIST returns the number of
// the handle it closed again, OF_PARSE 0, OF_DELETE 1), or -1 with nErrCode and
// errno set to the cause. Handles are closed on exec.
HFILE OpenFile(const char* name, OFSTRUCT* info, UINT mode);
// The cause of a failed file call in words for the user: strerror's text, but
// for ENXIO, which OpenFile gives a name that is no regular file, that.
std::string FileErrorText(int error);
// These two open what they are given, devices too; neither waits in the open.
HFILE _lopen(const char* path, std::int16_t mode);         // READ, WRITE, READ_WRITE; or -1
HFILE _lcreat(const char* path, std::int16_t attributes);  // empties an existing file; or -1
// The count read, short only at the end of the file; (UINT)-1 on error.
UINT _lread(HFILE file, void* buffer, UINT count);
// `count`, or (UINT)-1 when not all of it could be written (a full disk, the
// file size limit): a partial write is a failure, with errno set.
UINT _lwrite(HFILE file, const void* buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, std::int16_t origin);  // the new position, or -1
HFILE _lclose(HFILE file);                                   // 0, or -1

// ---- Global memory ------------------------------------------------------------
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

// A block of `bytes` (always zeroed), or 0 when none can be had. Blocks never
// move: the pointer from GlobalLock stays good until the block is freed.
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
void* GlobalLock(HGLOBAL block);   // counts a lock; null for no block
BOOL GlobalUnlock(HGLOBAL block);  // TRUE while locks remain, else FALSE
// 0 on success; the handle itself when it names no block or the block is
// still locked (a locked block is never freed under its user).
HGLOBAL GlobalFree(HGLOBAL block);

// ---- Characters ---------------------------------------------------------------
// Text in dialogs and file names is UTF-8; one UTF-8 character plays the part
// of a double-byte character. The terminal and the line speak code page 437.
// A byte that begins no well-formed character counts as one character.
char* AnsiNext(const char* current);                     // stays on the NUL
char* AnsiPrev(const char* start, const char* current);  // stays on `start`
// Names from the file system and dialog text share UTF-8 here, so the text is
// copied unchanged; `ansi` may be `oem`.
void OemToAnsi(const char* oem, char* ansi);

// ---- MS-DOS services ----------------------------------------------------------
// A file's date and time of last change in MS-DOS format, local time: date
// bits 15-9 year - 1980, 8-5 month, 4-0 day; time bits 15-11 hours, 10-5
// minutes, 4-0 seconds / 2. Get returns EOVERFLOW for a time before 1980 or
// after 2107; set returns EINVAL for a date or time that does not exist
// (February 30, hour 24) and leaves the file's time alone. Otherwise 0, or the
// errno of the failure.
std::int16_t DosGetFileTime(HFILE file, WORD* date, WORD* time);
std::int16_t DosSetFileTime(HFILE file, WORD date, WORD time);
std::int16_t DosDelete(const char* path);  // 0, or -1 with errno set
// True when something stands under path that a name given to a new file would
// meet: a file of any kind, or a link that leads to one. False only when
// nothing does (a link that leads nowhere holds no file). Nothing is opened,
// and the path may be as long as the system allows.
bool DosNameInUse(const char* path);
// An existing file named `to` is replaced. 0, or -1 with errno set.
std::int16_t DosRename(const char* from, const char* to);
// Renames `from` to `to` only when nothing has that name: the name is first
// created exclusively (so that no file, directory or link under it, dangling
// or not, is ever replaced or followed), then `from` is renamed over what was
// just created. 0, or -1 with errno set: EEXIST when the name is taken; on any
// failure `from` keeps its name and `to` is as it was.
std::int16_t DosRenameNew(const char* from, const char* to);

// Replaces the six trailing X of nameTemplate (in place) with upper-case
// letters and digits and creates that file exclusively (0666 less the umask),
// in the directory the template names, so that no existing file or link is
// ever opened, emptied or followed; a name in use is passed over for another.
// Returns the open read/write handle, or -1 with errno set (EINVAL for a
// template without six trailing X).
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
