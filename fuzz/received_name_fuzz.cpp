// A name from the line, as a SEAlink header's 17-byte name field carries it
// (the input's first 17 bytes, the rest of the field zero): the file the
// receiver keeps under it lands in the current directory, replaces none of
// the files there (the names it could want are all taken beforehand), takes
// none of the program's own names, begins with no '.' and holds no control
// byte; nothing is written outside the directory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_program.h"
#include "xfer/received_name_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  fuzz::EnterSandbox();
  fuzz::ClearWorkDirectory();
  std::uint8_t field[kHeaderNameSize] = {};
  std::memcpy(field, data, std::min(size, sizeof field));
  const std::string broken = testing::CheckReceivedName(field);
  KESTREL_FUZZ_CHECK(broken.empty(), broken);
  fuzz::Trace("received");
  fuzz::CheckNothingOutsideWork();
  return 0;
}
