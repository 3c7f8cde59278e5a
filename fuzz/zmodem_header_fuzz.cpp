// ZMODEM's framing as the line delivers it: any bytes. The header reader
// finds only headers whose CRC holds, and each, encoded again in the form it
// came in, reads back the same. The subpacket reader never holds more than its
// limit, and a good subpacket encoded again reads back the same. The file
// description decodes into a name without a NUL that encodes and decodes
// again unchanged, and the name a received file gets from it stays in the
// current directory and holds no control byte. The auto-start detector shows
// every byte it does not hold or take as a start.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_program.h"
#include "xfer/batch_file_info.h"
#include "xfer/incoming_file.h"
#include "xfer/zmodem_autostart.h"
#include "xfer/zmodem_frame.h"

namespace {

using namespace kestrel;
using namespace kestrel::zmodem;

void CheckHeaders(const std::uint8_t* data, std::size_t size) {
  HeaderReader reader;
  for (std::size_t i = 0; i < size; ++i) {
    if (reader.Feed(data[i]) != HeaderReader::Result::Got) continue;
    const Header h = reader.header();
    const HeaderFormat format = reader.format();
    std::vector<std::uint8_t> again;
    ZdleEncoder encoder(i % 2 == 0);
    if (format == HeaderFormat::Hex) {
      AppendHexHeader(h, again);
    } else {
      AppendBinaryHeader(h, format == HeaderFormat::Binary32, encoder, again);
    }
    HeaderReader second;
    int got = 0;
    for (std::uint8_t b : again) {
      if (second.Feed(b) == HeaderReader::Result::Got) {
        ++got;
        KESTREL_FUZZ_CHECK(second.header() == h && second.format() == format, "a header encoded again reads otherwise");
      }
    }
    KESTREL_FUZZ_CHECK(got == 1, "a header encoded again is not one header");
  }
}

void CheckSubpackets(const std::uint8_t* data, std::size_t size) {
  for (bool crc32 : {false, true}) {
    SubpacketReader reader;
    reader.Start(crc32, size > 0 && (data[0] & 1) != 0);
    for (std::size_t i = 0; i < size; ++i) {
      const SubpacketReader::Result result = reader.Feed(data[i]);
      KESTREL_FUZZ_CHECK(reader.data().size() <= kMaxSubpacket, "a subpacket beyond the limit");
      if (result == SubpacketReader::Result::NeedMore) continue;
      if (result == SubpacketReader::Result::Good) {
        const std::vector<std::uint8_t> held(reader.data().begin(), reader.data().end());
        const std::uint8_t end = reader.frameEnd();
        std::vector<std::uint8_t> again;
        ZdleEncoder encoder(true);
        AppendSubpacket(held, end, crc32, encoder, again);
        SubpacketReader second;
        second.SetDropControls(true);
        second.Start(crc32);
        SubpacketReader::Result r = SubpacketReader::Result::NeedMore;
        for (std::uint8_t b : again) {
          r = second.Feed(b);
          if (r != SubpacketReader::Result::NeedMore) break;
        }
        KESTREL_FUZZ_CHECK(r == SubpacketReader::Result::Good, "a good subpacket encoded again is bad");
        KESTREL_FUZZ_CHECK(
            std::vector<std::uint8_t>(second.data().begin(), second.data().end()) == held && second.frameEnd() == end,
            "a subpacket encoded again reads otherwise");
      }
      reader.Start(crc32);
    }
  }
}

void CheckFileInfo(const std::uint8_t* data, std::size_t size) {
  const BatchFileInfo info = DecodeBatchFileInfo({data, size});
  KESTREL_FUZZ_CHECK(info.name.find('\0') == std::string::npos, "a NUL in the name");
  const std::vector<std::uint8_t> again = EncodeBatchFileInfo(info);
  const BatchFileInfo back = DecodeBatchFileInfo(again);
  KESTREL_FUZZ_CHECK(back.name == info.name, "the name encoded again reads otherwise");
  KESTREL_FUZZ_CHECK(back.length.value_or(0) == info.length.value_or(0), "the length encoded again reads otherwise");
  if (info.modified != 0) {
    KESTREL_FUZZ_CHECK(back.modified == info.modified && back.mode == info.mode && back.filesLeft == info.filesLeft &&
                           back.bytesLeft == info.bytesLeft,
                       "the fields encoded again read otherwise");
  }
  const std::string name = IncomingFile::UsableName(info.name);
  KESTREL_FUZZ_CHECK(name.size() <= IncomingFile::kMaxNameLength, "a name too long: " + name);
  KESTREL_FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..",
                     "a name from the line reaches outside the directory: " + name);
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    KESTREL_FUZZ_CHECK(b >= 0x20 && b != 0x7F, "a control byte in a received name");
  }
  KESTREL_FUZZ_CHECK(name.empty() || (name[0] != '.' && name[0] != '-'), "a hidden name or an option: " + name);
}

void CheckAutoStart(const std::uint8_t* data, std::size_t size) {
  ZmodemAutoStart detector;
  std::string shown;
  std::size_t starts = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (detector.Feed(data[i], shown)) ++starts;
  }
  std::string held;
  detector.Release(held);
  KESTREL_FUZZ_CHECK(shown.size() + held.size() + starts * ZmodemAutoStart::kSequence.size() == size,
                     "bytes lost or made by the auto-start detector");
  KESTREL_FUZZ_CHECK(held.size() < ZmodemAutoStart::kSequence.size(), "a whole start held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckHeaders(data, size);
  CheckSubpackets(data, size);
  CheckFileInfo(data, size);
  CheckAutoStart(data, size);
  return 0;
}
