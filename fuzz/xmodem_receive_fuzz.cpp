// The XMODEM family's receiver (XMODEM with checksum or CRC, WXmodem: the
// sender's answer to the offers decides) fed the far end's bytes from the input
// (line_script.h), in simulated time. The receive must end; a file is kept only
// when it reports success, after the sender's EOT, and holds whole blocks; a
// failed receive leaves nothing behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/comm_settings.h"
#include "fuzz_program.h"
#include "line_script.h"
#include "settings/settings_file.h"
#include "xfer/block_format.h"
#include "xfer/transfer_frame.h"
#include "xfer/xmodem_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::ProgramOnSeams& program = fuzz::TheProgram();
  LoadSettings();
  CommSettings.line.baud = 9600;
  fuzz::RestartLine(program);

  fuzz::LineScript script(data, size);
  BeginTransfer(Instance, MainWindow);
  script.Play(program.Peer());
  const std::int16_t result = ReceiveXmodem("RECEIVED.DAT");
  fuzz::Trace("result " + std::to_string(result) + ", " + fuzz::LastMessage());
  EndTransfer();
  program.Peer().OnByte(nullptr);

  const std::vector<std::string> files = fuzz::FilesHere();
  if (result == 1) {
    KESTREL_FUZZ_CHECK(files == std::vector<std::string>{"RECEIVED.DAT"}, "files kept besides the one received");
    KESTREL_FUZZ_CHECK(std::memchr(data, EOT, size) != nullptr, "success without an EOT on the line");
    const std::size_t length = fuzz::ReadWholeFile("RECEIVED.DAT").size();
    KESTREL_FUZZ_CHECK(length % BLOCK_SIZE == 0, "a part of a block kept: " + std::to_string(length));
  } else {
    KESTREL_FUZZ_CHECK(result == 0, "result " + std::to_string(result));
    KESTREL_FUZZ_CHECK(files.empty(), "a failed receive left " + (files.empty() ? "" : files[0]));
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
