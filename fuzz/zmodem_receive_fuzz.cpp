// The ZMODEM receiver taking a session from the far end's bytes in the input
// (line_script.h), in simulated time. The first input byte chooses the
// options: bit 0 resuming allowed (a partial file "partial.bin" waits then),
// bit 1 every control character escaped. The receive must end; it leaves no
// temporary file and nothing outside the current directory, every file it
// keeps is a plain file, and a partial file is either as it was or the start
// of the file that replaced it.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/zmodem_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  if (size == 0) return 0;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  ZmodemReceiveOptions options;
  options.resume = (data[0] & 1) != 0;
  options.escapeControls = (data[0] & 2) != 0;
  const std::string partial = "the first part of a file";
  if (options.resume) {
    fuzz::WriteWholeFile("partial.bin", reinterpret_cast<const std::uint8_t*>(partial.data()), partial.size());
  }
  fuzz::EngineOnSeams engine;
  fuzz::LineScript script(data + 1, size - 1);
  script.Play(engine.Peer());
  const bool received = ReceiveZmodem(engine.Line(), options);
  fuzz::Trace(std::string(received ? "received, " : "failed, ") + engine.LastMessage());

  for (const std::string& name : fuzz::FilesHere()) {
    struct stat info {};
    KESTREL_FUZZ_CHECK(lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode), "not a plain file: " + name);
    KESTREL_FUZZ_CHECK(!(name.size() == 8 && name.rfind("ZR", 0) == 0), "a temporary file left: " + name);
  }
  if (options.resume) {
    const std::string now = fuzz::ReadWholeFile("partial.bin");
    KESTREL_FUZZ_CHECK(now.compare(0, partial.size(), partial) == 0, "the partial file lost its start");
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
