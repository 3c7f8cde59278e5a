#include "xfer/cancel_sequence.h"

#include "xfer/block_format.h"

namespace kestrel {

void SendCancelSequence(TransferLine& line) {
  line.FlushOutput();
  for (int i = 0; i < kCancelCanCount; ++i) line.PutByte(CAN);
  for (int i = 0; i < kCancelBackspaceCount; ++i) line.PutByte(0x08);
}

}  // namespace kestrel
