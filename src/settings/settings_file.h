// KESTREL.CFG in the current directory: the image of the live settings record.
#pragma once

#include "settings/program_file.h"

namespace kestrel {

// Defaults, then KESTREL.CFG from the current directory over them: a short file
// replaces only the bytes it has. A missing file leaves the defaults and is not
// reported; a file that cannot be read (no regular file, no permission) leaves
// them too, with a note that says why.
void LoadSettings();

// Writes the live record to KESTREL.CFG in the current directory (1470 bytes),
// with the values it had before for the fields set for this run only
// (core/run_settings.h), and followed by the block of the extended settings
// when any of them is not its default (core/extended_settings.h);
// LoadSettings reads that block back. A save that fails leaves the old file as
// it was; the outcome says why, for TellSaveOutcome.
SaveOutcome SaveSettings();

}  // namespace kestrel
