// The ZMODEM sender fed the receiver's headers from the input (line_script.h),
// in simulated time: ZRINIT's flags and buffer size, ZRPOS anywhere, ZCRC,
// ZCHALLENGE, ZSKIP, cancels. The first input byte sets the length of the
// first of the two files sent (16 x its value, up to some 4 KiB); the second
// is empty. The send must end and leave the files it read as they were and
// nothing else behind.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/zmodem_send.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  if (size == 0) return 0;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  std::vector<std::uint8_t> file(data[0] * 16u);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  fuzz::WriteWholeFile("SOURCE.DAT", file.data(), file.size());
  fuzz::WriteWholeFile("EMPTY.DAT", nullptr, 0);

  fuzz::EngineOnSeams engine;
  fuzz::LineScript script(data + 1, size - 1);
  script.Play(engine.Peer());
  SendZmodem(engine.Line(), {"SOURCE.DAT", "EMPTY.DAT"});
  fuzz::Trace("sent " + std::to_string(engine.Peer().ReceivedCount()) + " bytes, " + engine.LastMessage());

  KESTREL_FUZZ_CHECK((fuzz::FilesHere() == std::vector<std::string>{"EMPTY.DAT", "SOURCE.DAT"}),
                     "files made by a send");
  KESTREL_FUZZ_CHECK(fuzz::ReadWholeFile("SOURCE.DAT") == std::string(file.begin(), file.end()),
                     "the sent file changed");
  fuzz::CheckNothingOutsideWork();
  return 0;
}
