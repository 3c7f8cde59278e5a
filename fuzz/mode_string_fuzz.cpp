// Mode strings as BuildCommDCB reads them: any text. A string it refuses
// leaves the DCB as it was; one it takes sets only the port, rate, data bits,
// parity and stop bits, each to a value a port can have, and written again in
// the MODE command's forms it parses to the same. The input's first six bytes
// are also a line-settings record (port, rate, parity, data bits, stop bits):
// the mode string the program builds from it parses back to the record's
// values, or is refused when the record holds a value no port can have.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/port.h"
#include "core/comm_settings.h"
#include "fuzz_program.h"
#include "platform/comm/api.h"
#include "platform/comm/device_line_settings.h"
#include "platform/comm/parity.h"

namespace {

using platform::DCB;

// A DCB with a value in every field that BuildCommDCB never writes.
DCB Sentinel() {
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.Id = 0xEE;
  dcb.BaudRate = 12345;
  dcb.ByteSize = 0xEE;
  dcb.Parity = 0xEE;
  dcb.StopBits = 0xEE;
  dcb.RlsTimeout = 1;
  dcb.CtsTimeout = 2;
  dcb.DsrTimeout = 3;
  dcb.fOutX = true;
  dcb.fParity = true;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 4;
  dcb.XoffLim = 5;
  dcb.PeChar = '~';
  dcb.TxDelay = 6;
  return dcb;
}

bool Same(const DCB& a, const DCB& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Fields(const DCB& d) {
  return "port " + std::to_string(d.Id) + " rate " + std::to_string(d.BaudRate) + " bits " +
         std::to_string(d.ByteSize) + " parity " + std::to_string(d.Parity) + " stop " + std::to_string(d.StopBits);
}

// Parses text into a fresh sentinel; fails when the result breaks the contract.
// Returns whether it was taken.
bool Build(const char* text, DCB& dcb) {
  const DCB before = Sentinel();
  dcb = before;
  const std::int16_t status = platform::BuildCommDCB(text, &dcb);
  KESTREL_FUZZ_CHECK(status == 0 || status == -1, "status " + std::to_string(status));
  if (status != 0) {
    KESTREL_FUZZ_CHECK(Same(dcb, before), "a refused mode string changed the DCB");
    return false;
  }
  DCB others = dcb;
  others.Id = before.Id;
  others.BaudRate = before.BaudRate;
  others.ByteSize = before.ByteSize;
  others.Parity = before.Parity;
  others.StopBits = before.StopBits;
  KESTREL_FUZZ_CHECK(Same(others, before), "a mode string set a field it does not name");
  KESTREL_FUZZ_CHECK(dcb.Id <= 8 && platform::IsStandardBaud(dcb.BaudRate) && dcb.ByteSize >= 4 && dcb.ByteSize <= 8 &&
                         dcb.Parity <= platform::SPACEPARITY && dcb.StopBits <= platform::TWOSTOPBITS,
                     "a mode string gave a value no port has: " + Fields(dcb));
  return true;
}

const char* StopText(std::uint8_t stopBits) {
  return stopBits == platform::ONESTOPBIT ? "1" : stopBits == platform::ONE5STOPBITS ? "1.5" : "2";
}

// The DCB's fields written again, in full and (for a rate in hundreds) in
// hundreds, in upper and lower case with blanks between the fields.
void CheckWrittenAgain(const DCB& dcb) {
  char text[64];
  const auto again = [&](const char* form) {
    DCB parsed;
    KESTREL_FUZZ_CHECK(Build(text, parsed), std::string(form) + " refused: " + text);
    KESTREL_FUZZ_CHECK(Same(parsed, dcb), std::string(form) + " parsed otherwise: " + text + ": " + Fields(parsed));
  };
  const char parity = platform::ParityLetter(dcb.Parity);
  std::snprintf(text, sizeof text, "COM%u:%u,%c,%u,%s", dcb.Id + 1u, dcb.BaudRate, parity, dcb.ByteSize,
                StopText(dcb.StopBits));
  again("the rate in full");
  if (dcb.BaudRate % 100 == 0) {
    std::snprintf(text, sizeof text, " com%u : %u , %c , %u , %s ", dcb.Id + 1u, dcb.BaudRate / 100,
                  std::tolower(static_cast<unsigned char>(parity)), dcb.ByteSize, StopText(dcb.StopBits));
    again("the rate in hundreds");
  }
}

// The program's mode string for the record in the first six bytes.
void CheckProgramsModeString(const std::uint8_t* data) {
  using namespace kestrel;
  CommSettings = DefaultSettings();
  CommSettings.port = data[0];
  CommSettings.line.baud = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  CommSettings.line.parity = data[3];
  CommSettings.line.dataBits = data[4];
  CommSettings.line.stopBits = data[5];
  const LineSettings& line = CommSettings.line;
  char mode[48];
  BuildModeString(mode, sizeof mode);
  KESTREL_FUZZ_CHECK(std::strlen(mode) + 1 < sizeof mode, std::string("mode string cut short: ") + mode);

  DCB dcb;
  const bool taken = Build(mode, dcb);
  // The rate the record stands for: 115200 and 230400 are stored in forms of
  // their own (core/line_settings.h).
  const std::uint32_t rate = BaudRate(line.baud);
  const bool possible = CommSettings.port >= 1 && CommSettings.port <= 9 && platform::IsStandardBaud(rate) &&
                        line.dataBits >= 4 && line.dataBits <= 8;
  const std::string record = "record port " + std::to_string(CommSettings.port) + " rate " + std::to_string(line.baud) +
                             " parity " + std::to_string(line.parity) + " bits " + std::to_string(line.dataBits) +
                             " stop " + std::to_string(line.stopBits) + ": " + mode;
  KESTREL_FUZZ_CHECK(taken == possible, (taken ? "taken: " : "refused: ") + record);
  if (!taken) return;
  // A parity code beyond the five runs without parity; any stop bits but one are two.
  const std::uint8_t parity = line.parity <= platform::SPACEPARITY ? line.parity : platform::NOPARITY;
  const std::uint8_t stop = line.stopBits == 0 ? platform::ONESTOPBIT : platform::TWOSTOPBITS;
  KESTREL_FUZZ_CHECK(dcb.Id == CommSettings.port - 1 && dcb.BaudRate == rate && dcb.ByteSize == line.dataBits &&
                         dcb.Parity == parity && dcb.StopBits == stop,
                     "parsed back otherwise: " + Fields(dcb) + " from " + record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DCB dcb;
  if (Build(text.c_str(), dcb)) CheckWrittenAgain(dcb);
  if (size >= 6) CheckProgramsModeString(data);
  return 0;
}
