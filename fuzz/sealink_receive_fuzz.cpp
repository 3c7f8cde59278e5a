// The SEAlink receiver taking a batch (up to eight files) from the far end's
// bytes in the input (line_script.h), in simulated time. Every file must end;
// a file that fails leaves nothing behind (its temporary file deleted), a file
// received adds at most one file, and no name from the line reaches outside
// the current directory.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/comm_settings.h"
#include "fuzz_program.h"
#include "line_script.h"
#include "settings/settings_file.h"
#include "xfer/sealink_receive.h"
#include "xfer/transfer_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  constexpr int kMostFiles = 8;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  fuzz::ProgramOnSeams& program = fuzz::TheProgram();
  LoadSettings();
  CommSettings.line.baud = 9600;
  fuzz::RestartLine(program);

  fuzz::LineScript script(data, size);
  BeginTransfer(Instance, MainWindow);
  script.Play(program.Peer());
  for (int file = 0; file < kMostFiles; ++file) {
    const std::vector<std::string> before = fuzz::FilesHere();
    const int received = ReceiveSealinkFile();
    fuzz::Trace("file " + std::to_string(file + 1) + ": " + std::to_string(received) + ", " +
                fuzz::LastMessage());
    const std::vector<std::string> after = fuzz::FilesHere();
    if (received == 0) {
      KESTREL_FUZZ_CHECK(after == before, "a failed file or the batch's end left a file");
      break;
    }
    KESTREL_FUZZ_CHECK(after.size() <= before.size() + 1, "one file received made two");
  }
  EndTransfer();
  program.Peer().OnByte(nullptr);

  for (const std::string& name : fuzz::FilesHere()) {
    struct stat info {};
    KESTREL_FUZZ_CHECK(lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode),
                       "not a plain file: " + name);
  }
  fuzz::CheckNothingOutsideWork();
  return 0;
}
