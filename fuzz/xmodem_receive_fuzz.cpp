// The XMODEM family's receiver (XMODEM with checksum or CRC, WXmodem: the
// sender's answer to the offers decides) fed the far end's bytes from the input
// (line_script.h), in simulated time. The receive must end; a file is kept only
// when it reports success, after the sender's EOT, and holds whole blocks; a
// failed receive leaves nothing behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/block_format.h"
#include "xfer/xmodem_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::EngineOnSeams engine;
  fuzz::LineScript script(data, size);
  script.Play(engine.Peer());
  const bool kept = ReceiveXmodem(engine.Line(), "RECEIVED.DAT");
  fuzz::Trace(std::string(kept ? "kept, " : "failed, ") + engine.LastMessage());

  const std::vector<std::string> files = fuzz::FilesHere();
  if (kept) {
    KESTREL_FUZZ_CHECK(files == std::vector<std::string>{"RECEIVED.DAT"}, "files kept besides the one received");
    KESTREL_FUZZ_CHECK(std::memchr(data, EOT, size) != nullptr, "success without an EOT on the line");
    const std::size_t length = fuzz::ReadWholeFile("RECEIVED.DAT").size();
    KESTREL_FUZZ_CHECK(length % BLOCK_SIZE == 0, "a part of a block kept: " + std::to_string(length));
  } else {
    KESTREL_FUZZ_CHECK(files.empty(), "a failed receive left " + (files.empty() ? "" : files[0]));
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
