/*
 * Checks how BuildCommDCB turns a mode string into a DCB, without opening a port. One table lists
 * strings that must return 0, with the port id, rate, parity, data bits and stop bits each must
 * yield. The other lists strings that must return -1 and leave the caller's DCB as it was. Each
 * row starts from a fresh DCB, so no result depends on the row before it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/comm/api.h"

namespace {

using platform::BuildCommDCB;
using platform::DCB;

TEST(BuildCommDCB, ReadsTheModeStringsAProgramWrites) {
  struct Case {
    const char* text;
    // Counted from zero: COM1 gives 0 and COM2 gives 1.
    int id;
    // The full rate, whichever way the text writes it. The short forms have no single multiplier:
    // 11 means 110 (times 10), 12 means 1200 (times 100) and 19 means 19200.
    unsigned baud;
    int parity;
    int byteSize;
    int stopBits;
  };
  const Case cases[] = {
      {"COM1:12,N,8,1", 0, 1200, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:30,N,8,1", 0, 300, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM2:96,E,7,2", 1, 9600, platform::EVENPARITY, 7, platform::TWOSTOPBITS},
      {"COM1:11,O,8,1", 0, 110, platform::ODDPARITY, 8, platform::ONESTOPBIT},
      {"COM1:15,N,8,1", 0, 150, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:60,N,8,1", 0, 600, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:24,N,8,1", 0, 2400, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:48,N,8,1", 0, 4800, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:19,N,8,1", 0, 19200, platform::NOPARITY, 8, platform::ONESTOPBIT},
      // Rates above 9600 as a program divides them by 100.
      {"COM1:192,N,8,1", 0, 19200, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:384,N,8,1", 0, 38400, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:576,N,8,1", 0, 57600, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:1152,N,8,1", 0, 115200, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:2304,N,8,1", 0, 230400, platform::NOPARITY, 8, platform::ONESTOPBIT},
      // A rate written out in full.
      {"COM1:9600,N,8,1", 0, 9600, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:38400,N,8,1", 0, 38400, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:115200,N,8,1", 0, 115200, platform::NOPARITY, 8, platform::ONESTOPBIT},
      {"COM1:96,M,8,1", 0, 9600, platform::MARKPARITY, 8, platform::ONESTOPBIT},
      {"COM1:96,S,5,1.5", 0, 9600, platform::SPACEPARITY, 5, platform::ONE5STOPBITS},
      {"com1:96,e,4,1", 0, 9600, platform::EVENPARITY, 4, platform::ONESTOPBIT},
      {" COM2 : 24 , n , 8 , 2 ", 1, 2400, platform::NOPARITY, 8, platform::TWOSTOPBITS},
  };
  for (const Case& c : cases) {
    DCB dcb{};
    // No row expects 9, so a parser that never wrote Id would fail. Left at zero, the COM1 rows
    // would pass by luck.
    dcb.Id = 9;
    // A refused string ends the whole test here, since the fields below would mean nothing; a
    // wrong field lets the remaining checks and rows run.
    ASSERT_EQ(BuildCommDCB(c.text, &dcb), 0) << c.text;
    EXPECT_EQ(dcb.Id, c.id) << c.text;
    EXPECT_EQ(dcb.BaudRate, c.baud) << c.text;
    EXPECT_EQ(dcb.Parity, c.parity) << c.text;
    EXPECT_EQ(dcb.ByteSize, c.byteSize) << c.text;
    EXPECT_EQ(dcb.StopBits, c.stopBits) << c.text;
  }
}

TEST(BuildCommDCB, RefusesWhatIsNotAModeStringAndKeepsTheDcb) {
  const char* bad[] = {
      "COM1:0,N,8,1",       // no rate
      "COM1:20,N,8,1",      // 2000 / 100
      "COM1:1,N,8,1",       // 110 or 150 divided by 100
      "COM1:2000,N,8,1",    // not a standard rate
      "COM1:115,N,8,1",     // 11520 in hundreds: how 115200 is stored, not a rate
      "COM1:230,N,8,1",     // the same for 230400
      "COM1:460800,N,8,1",  // beyond the rates the driver has
      "COM1:96x,N,8,1",     // garbage in the rate
      "COM1:-96,N,8,1",    "COM1:,N,8,1",
      "COM1:96,X,8,1",  // no such parity
      "COM1:96,NN,8,1",
      "COM1:96,N,3,1",   // too few data bits
      "COM1:96,N,9,1",   // too many
      "COM1:96,N,8,3",   // no such stop bits
      "COM1:96,N,8",     // a field missing
      "COM1:96,N,8,1,",  // one too many
      "COM1:96,N,8,1,P",
      "96,N,8,1",  // no port
      "LPT1:96,N,8,1",     "COM0:96,N,8,1", "COM1 96,N,8,1", "",
  };
  for (const char* text : bad) {
    DCB dcb{};
    dcb.Id = 0;
    // These differ from what the bad strings ask for, so a partial write shows. "COM1:96,N,3,1"
    // fails only at its data bits; storing fields while parsing would already have changed 2400 to
    // 9600 and even parity to none.
    dcb.BaudRate = 2400;
    dcb.ByteSize = 7;
    dcb.Parity = platform::EVENPARITY;
    dcb.StopBits = platform::TWOSTOPBITS;
    DCB before = dcb;
    EXPECT_EQ(BuildCommDCB(text, &dcb), -1) << text;
    // Compares the whole struct, so a change to a field not set above, such as fOutX or XonChar,
    // fails too.
    EXPECT_EQ(std::memcmp(&dcb, &before, sizeof dcb), 0) << text;
  }
  EXPECT_EQ(BuildCommDCB(nullptr, nullptr), -1);
}

}  // namespace
