// The dialing directory: 50 services with their numbers and line settings, the
// file KESTREL.DIR that holds them, and the text of a directory line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/dial_entry.h"
#include "settings/program_file.h"

namespace kestrel {

inline constexpr int kDirectoryEntries = 50;
inline constexpr std::size_t kDirectoryFileSize = kDirectoryEntries * dir::kEntrySize;
static_assert(kDirectoryFileSize == 2550);

// Entry 1 is PresetEntry() and entries 2 to 50 are zero when the program
// starts; the screen numbers the entries from 1, the table from 0.
extern DialEntry DialDirectory[kDirectoryEntries];

// Index of the line last selected in the list; kept for the whole run, from
// one opening of the dialog to the next.
extern std::uint16_t SelectedIndex;

// Entry 1 as the program starts: 1200 baud, 8 data bits, no parity, two stop
// bits, echo and Xon/Xoff off.
DialEntry PresetEntry();

// "%-2i) %-24s %18s %5u %u%c%u": number, name, phone, baud, data bits, parity
// letter, stop bits. 57 characters when the data bits are one digit; the
// buffer is big enough for any record.
inline constexpr std::size_t kDirectoryLineSize = 64;
void FormatDirectoryLine(int number, const DialEntry& entry, char (&line)[kDirectoryLineSize]);

using DirectoryImage = std::array<std::uint8_t, kDirectoryFileSize>;
DirectoryImage EncodeDirectory();
void DecodeDirectory(const DirectoryImage& image);

// Reads KESTREL.DIR from the current directory over the table: a short file
// replaces only the records, and the part of a record, that it covers. False
// when the file is missing or cannot be read (the table is unchanged then; a
// file that is there but cannot be read is noted with the reason).
bool ReadDirectoryFile();
// Writes the table to KESTREL.DIR (2550 bytes). A save that fails leaves the
// old file as it was; the outcome says why, for TellSaveOutcome.
SaveOutcome WriteDirectoryFile();

}  // namespace kestrel
