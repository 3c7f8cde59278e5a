// KESTREL.CFG in the current directory: the image of the live settings record.
#pragma once

namespace kestrel {

// Defaults, then KESTREL.CFG from the current directory over them: a short file
// replaces only the bytes it has. A missing file leaves the defaults; nothing is
// reported.
void LoadSettings();

// Writes the live record to KESTREL.CFG in the current directory (1470 bytes),
// with the values it had before for the fields set for this run only
// (core/run_settings.h).
void SaveSettings();

}  // namespace kestrel
