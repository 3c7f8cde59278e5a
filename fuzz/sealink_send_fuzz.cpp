// The SEAlink sender sending one file and ending the batch, fed the receiver's
// replies from the input (line_script.h), in simulated time. The first input
// byte sets the length of the file (4 x its value: 0 to 1020 bytes, up to
// eight data blocks); the rest is the line. The send must end, and leave the
// file it read as it was and nothing else behind.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/sealink_send.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  if (size == 0) return 0;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  std::vector<std::uint8_t> file(data[0] * 4u);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  fuzz::WriteWholeFile("SOURCE.DAT", file.data(), file.size());

  fuzz::EngineOnSeams engine;
  fuzz::LineScript script(data + 1, size - 1);
  script.Play(engine.Peer());
  SendSealinkFile(engine.Line(), "SOURCE.DAT");
  SendSealinkFile(engine.Line(), nullptr);
  fuzz::Trace("sent " + std::to_string(engine.Peer().ReceivedCount()) + " bytes, " + engine.LastMessage());

  KESTREL_FUZZ_CHECK(fuzz::FilesHere() == std::vector<std::string>{"SOURCE.DAT"}, "files made by a send");
  KESTREL_FUZZ_CHECK(fuzz::ReadWholeFile("SOURCE.DAT") == std::string(file.begin(), file.end()),
                     "the sent file changed");
  fuzz::CheckNothingOutsideWork();
  return 0;
}
