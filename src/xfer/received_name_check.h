// The received-name rule as a property, for the property test and the fuzz
// target: whatever 17 bytes a SEAlink header carries as its name, the file the
// receiver keeps lands in the receiving directory, replaces nothing that was
// there, takes none of the program's own names, does not begin with '.' and
// holds no control byte. Test-only (kestrel_xfer_testing).
#pragma once

#include <cstdint>
#include <string>

#include "xfer/sealink_header.h"

namespace kestrel::testing {

// In the current directory, which must be empty: plants files under the names
// the announced one could take (as announced, as the rule writes it, and the
// program's own), receives a file announced with `nameField` as the SEAlink
// receiver keeps one (header decoded, directory dropped, KeepAnnounced within
// the header's length), and checks the outcome. Returns "" when the rule held,
// else what broke. Leaves what it made in the directory.
std::string CheckReceivedName(const std::uint8_t (&nameField)[kHeaderNameSize]);

}  // namespace kestrel::testing
