// SEAlink's header block as the line delivers it: any 128 bytes. Decoding must
// keep both strings inside their fields, the name the receiver derives must
// name a file of the current directory or nothing, the block count must hold
// for every length, and encoding the decoded fields must decode to the same.
// The rest of the input (after the block) is taken as a path to send, whose
// announced name must fit the DOS form.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_program.h"
#include "xfer/sealink_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  std::uint8_t block[kSealinkHeaderSize] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);

  const SealinkHeader header = DecodeSealinkHeader(block);
  KESTREL_FUZZ_CHECK(std::memchr(header.name, '\0', sizeof header.name) != nullptr, "name unterminated");
  KESTREL_FUZZ_CHECK(std::memchr(header.program, '\0', sizeof header.program) != nullptr, "program unterminated");
  KESTREL_FUZZ_CHECK(std::strlen(header.name) <= kHeaderNameMaxLength, "name too long");

  char name[kHeaderNameSize];
  std::memset(name, 0x55, sizeof name);
  ReceivedFileName(header.name, name);
  KESTREL_FUZZ_CHECK(std::memchr(name, '\0', sizeof name) != nullptr, "received name unterminated");
  const std::string received = name;
  KESTREL_FUZZ_CHECK(received.find_first_of("/\\:") == std::string::npos && received != "." && received != "..",
                     "a name from the line reaches outside the directory: " + received);

  const std::int32_t blocks = SealinkTotalBlocks(header.length);
  const std::uint64_t expected = 1 + (static_cast<std::uint64_t>(header.length) + 127) / 128;
  KESTREL_FUZZ_CHECK(static_cast<std::uint64_t>(blocks) == expected,
                     "blocks for length " + std::to_string(header.length));

  std::uint8_t again[kSealinkHeaderSize];
  std::memset(again, 0x55, sizeof again);
  EncodeSealinkHeader(header, again);
  const SealinkHeader decodedAgain = DecodeSealinkHeader(again);
  KESTREL_FUZZ_CHECK(std::memcmp(&decodedAgain, &header, sizeof header) == 0,
                     "encoding the decoded fields changed them");

  if (size > sizeof block) {
    const std::string path(reinterpret_cast<const char*>(data) + sizeof block, size - sizeof block);
    char announced[kHeaderNameSize];
    std::memset(announced, 0x55, sizeof announced);
    SealinkNameFromPath(path.c_str(), announced);
    KESTREL_FUZZ_CHECK(std::memchr(announced, '\0', sizeof announced) != nullptr, "announced name unterminated");
    const std::string sent = announced;
    KESTREL_FUZZ_CHECK(sent.size() <= kHeaderBaseMaxLength + kHeaderExtensionMaxLength,
                       "announced name too long: " + sent);
    KESTREL_FUZZ_CHECK(sent.find('/') == std::string::npos, "announced name with a directory: " + sent);
  }
  return 0;
}
