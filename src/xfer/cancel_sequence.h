// How our side ends a transfer that the far end still takes part in.
#pragma once

#include <cstdint>

#include "xfer/transfer_line.h"

namespace kestrel {

// Eight CAN, then eight BS. Two CAN in a row abort any XMODEM-family peer and
// five a ZMODEM one, so eight stop them whatever they were reading; the BS
// wipe the CANs again from the screen of a far end that has gone back to its
// shell or is a terminal. What waited to be sent is dropped first, so that the
// CANs are not held up behind a block the peer will never want.
inline constexpr int kCancelCanCount = 8;
inline constexpr int kCancelBackspaceCount = 8;
void SendCancelSequence(TransferLine& line);

}  // namespace kestrel
