// The YMODEM receiver taking a batch from the far end's bytes in the input
// (line_script.h), in simulated time. The receive must end; it leaves no
// temporary file and nothing outside the current directory, and every file
// it keeps is a plain file.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/ymodem_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::EngineOnSeams engine;
  fuzz::LineScript script(data, size);
  script.Play(engine.Peer());
  const bool received = ReceiveYmodem(engine.Line());
  fuzz::Trace(std::string(received ? "received, " : "failed, ") + engine.LastMessage());
  for (const std::string& name : fuzz::FilesHere()) {
    struct stat info {};
    KESTREL_FUZZ_CHECK(lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode), "not a plain file: " + name);
    KESTREL_FUZZ_CHECK(!(name.size() == 8 && name.rfind("YR", 0) == 0), "a temporary file left: " + name);
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
