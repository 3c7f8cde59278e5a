// KESTREL.CFG in the current directory: the image of the live settings record.
#pragma once

namespace kestrel {

// Defaults, then KESTREL.CFG from the current directory over them: a short file
// replaces only the bytes it has. A missing file leaves the defaults; nothing is
// reported.
void LoadSettings();

// Writes the live record to KESTREL.CFG in the current directory (1470 bytes),
// followed by the block of the extended settings when any of them is not its
// default (core/extended_settings.h). LoadSettings reads that block back.
void SaveSettings();

}  // namespace kestrel
