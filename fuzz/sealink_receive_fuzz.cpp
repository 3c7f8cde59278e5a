// The SEAlink receiver taking a batch (up to eight files) from the far end's
// bytes in the input (line_script.h), in simulated time. Every file must end;
// a file that fails leaves nothing behind (its temporary file deleted), a file
// received adds at most one file, and no name from the line reaches outside
// the current directory.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "line_script.h"
#include "xfer/sealink_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  constexpr int kMostFiles = 8;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::EngineOnSeams engine;
  fuzz::LineScript script(data, size);
  script.Play(engine.Peer());
  for (int file = 0; file < kMostFiles; ++file) {
    const std::vector<std::string> before = fuzz::FilesHere();
    const bool received = ReceiveSealinkFile(engine.Line());
    fuzz::Trace("file " + std::to_string(file + 1) + ": " + (received ? "received, " : "over, ") +
                engine.LastMessage());
    const std::vector<std::string> after = fuzz::FilesHere();
    if (!received) {
      KESTREL_FUZZ_CHECK(after == before, "a failed file or the batch's end left a file");
      break;
    }
    KESTREL_FUZZ_CHECK(after.size() <= before.size() + 1, "one file received made two");
  }

  for (const std::string& name : fuzz::FilesHere()) {
    struct stat info {};
    KESTREL_FUZZ_CHECK(lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode), "not a plain file: " + name);
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
