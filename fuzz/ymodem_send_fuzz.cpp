// The YMODEM sender fed the receiver's replies from the input (line_script.h),
// in simulated time: 'C', NAK or 'G' to start, ACK, NAK, CAN. The first input
// byte sets the length of the file sent (16 x its value). The send must end
// and leave the file it read as it was and nothing else behind.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/ymodem_send.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  if (size == 0) return 0;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  std::vector<std::uint8_t> file(data[0] * 16u);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 5 + i / 256);
  fuzz::WriteWholeFile("SOURCE.DAT", file.data(), file.size());

  fuzz::EngineOnSeams engine;
  // A receiver that acknowledges one block a minute keeps within the
  // sender's progress bound: it is slow, not endless. Each 128-byte block of
  // the file, the header block, the EOTs and the end of the batch may take
  // their minute beyond the bound every target has.
  const auto blocks = static_cast<std::chrono::minutes::rep>((file.size() + 127) / 128);
  fuzz::LineScript script(data + 1, size - 1, fuzz::LineScript::kProgramBound + std::chrono::minutes(blocks + 4));
  script.Play(engine.Peer());
  SendYmodem(engine.Line(), {"SOURCE.DAT"});
  fuzz::Trace("sent " + std::to_string(engine.Peer().ReceivedCount()) + " bytes, " + engine.LastMessage());

  KESTREL_FUZZ_CHECK(fuzz::FilesHere() == std::vector<std::string>{"SOURCE.DAT"}, "files made by a send");
  KESTREL_FUZZ_CHECK(fuzz::ReadWholeFile("SOURCE.DAT") == std::string(file.begin(), file.end()),
                     "the sent file changed");
  fuzz::CheckNothingOutsideWork();
  return 0;
}
