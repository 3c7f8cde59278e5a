// The communications driver: COM ports opened by name, each with an input and an
// output queue of its own, configured from a device control block.
//
// "COM1" and "COM2" map to devices as the system's port configuration says:
// /dev/ttyS0 and /dev/ttyS1 unless KESTREL_COM1 / KESTREL_COM2 name another.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// OpenComm errors.
inline constexpr std::int16_t IE_BADID = -1;      // no such device
inline constexpr std::int16_t IE_OPEN = -2;       // already open
inline constexpr std::int16_t IE_NOPEN = -3;      // not open
inline constexpr std::int16_t IE_MEMORY = -4;     // queues cannot be had
inline constexpr std::int16_t IE_DEFAULT = -5;    // error in the default parameters
inline constexpr std::int16_t IE_HARDWARE = -10;  // the device is held by another program
inline constexpr std::int16_t IE_BYTESIZE = -11;  // invalid byte size
inline constexpr std::int16_t IE_BAUDRATE = -12;  // unsupported baud rate

// GetCommError flags.
inline constexpr std::int16_t CE_RXOVER = 0x0001;
inline constexpr std::int16_t CE_OVERRUN = 0x0002;
inline constexpr std::int16_t CE_RXPARITY = 0x0004;
inline constexpr std::int16_t CE_FRAME = 0x0008;
inline constexpr std::int16_t CE_BREAK = 0x0010;
inline constexpr std::int16_t CE_TXFULL = 0x0100;
inline constexpr std::int16_t CE_IOE = 0x0400;
inline constexpr std::int16_t CE_MODE = static_cast<std::int16_t>(0x8000);

// EscapeCommFunction.
inline constexpr std::int16_t SETXOFF = 1;
inline constexpr std::int16_t SETXON = 2;
inline constexpr std::int16_t SETRTS = 3;
inline constexpr std::int16_t CLRRTS = 4;
inline constexpr std::int16_t SETDTR = 5;
inline constexpr std::int16_t CLRDTR = 6;
inline constexpr std::int16_t RESETDEV = 7;

// SetCommEventMask.
inline constexpr UINT EV_RXCHAR = 0x0001;
inline constexpr UINT EV_RXFLAG = 0x0002;
inline constexpr UINT EV_TXEMPTY = 0x0004;
inline constexpr UINT EV_CTS = 0x0008;
inline constexpr UINT EV_DSR = 0x0010;
inline constexpr UINT EV_RLSD = 0x0020;

// Parity and stop-bit codes of the DCB.
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// The device control block.
struct DCB {
  BYTE Id;
  DWORD BaudRate;  // bits per second: 115200 does not fit a UINT
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  UINT RlsTimeout;
  UINT CtsTimeout;
  UINT DsrTimeout;
  bool fBinary;
  bool fRtsDisable;
  bool fParity;
  bool fOutxCtsFlow;
  bool fOutxDsrFlow;
  bool fDtrDisable;
  bool fOutX;
  bool fInX;
  bool fPeChar;
  bool fNull;
  bool fChEvt;
  bool fDtrflow;
  bool fRtsflow;
  char XonChar;
  char XoffChar;
  UINT XonLim;
  UINT XoffLim;
  char PeChar;
  char EofChar;
  char EvtChar;
  UINT TxDelay;
};

struct COMSTAT {
  BYTE status;
  UINT cbInQue;
  UINT cbOutQue;
};

std::int16_t OpenComm(const char* name, UINT inQueueSize, UINT outQueueSize);
// Parses "COM1:96,N,8,1" (the MODE command's two-digit baud form, parity N O E M
// S, data bits, stop bits) into dcb: Id, BaudRate, ByteSize, Parity, StopBits.
// Rates above 9600 may come as the rate divided by 100 (192, 384, 576, 1152,
// 2304) or in full. Returns 0, or -1 when the text is not valid, leaving dcb as it was.
std::int16_t BuildCommDCB(const char* definition, DCB* dcb);
// Applies dcb to the open port dcb->Id. Returns 0, IE_NOPEN, IE_BAUDRATE,
// IE_BYTESIZE or IE_DEFAULT; on an error the port keeps its last settings.
std::int16_t SetCommState(const DCB* dcb);
std::int16_t GetCommState(std::int16_t id, DCB* dcb);
// Fills stat (when not null) with the queue counts and returns, then clears,
// the error flags.
std::int16_t GetCommError(std::int16_t id, COMSTAT* stat);
// Returns the count read, or its negation when an error stopped the read.
std::int16_t ReadComm(std::int16_t id, void* buffer, std::int16_t size);
// Waits, within a bound, for room in a full output queue; past the bound (or
// when the line has failed) returns the negated count taken and flags
// CE_TXFULL (CE_IOE).
std::int16_t WriteComm(std::int16_t id, const void* buffer, std::int16_t size);
// The program is about to read count bytes that come back to back (the rest
// of a block). On a line that delivers at its rate the next waits may leave
// the line alone until those bytes can have come, and take them in with one
// read, rather than wake for each of them: for no longer than they take at
// the port's rate (never past a wait's own deadline, nor past a second), then
// each byte is news again. A device that answers at once, or that does not
// deliver at a line's rate, ignores it.
void ExpectCommBytes(std::int16_t id, UINT count);
// The program writes a frame byte by byte, all of it at once (a block of a
// transfer): from HoldCommOutput(id, true) to HoldCommOutput(id, false) its
// bytes are not handed to an idle device one by one but together when the
// frame ends. Whatever else gives the device its bytes still does (a wait, a
// look at a device about to run dry, a full queue), so nothing waits behind
// the frame for longer than the program takes to write it. A device that
// answers at once, or that does not send at a line's rate, ignores it.
void HoldCommOutput(std::int16_t id, bool hold);
// The program's replies can wait while the device is busy sending (a
// windowed sender, whose next block would only queue behind what the device
// still holds, and which never throws away what the device holds): while on,
// a wait leaves the device out of poll() until three quarters of what it was
// last handed can have gone out (never past the wait's own deadline, nor
// past a second), and then reads what came. Ignored by a device that answers
// at once or does not send at a line's rate.
void LetInputWaitForOutput(std::int16_t id, bool on);
// queue 0: the transmit queue, 1: the receive queue.
std::int16_t FlushComm(std::int16_t id, std::int16_t queue);
LONG EscapeCommFunction(std::int16_t id, std::int16_t function);
UINT* SetCommEventMask(std::int16_t id, UINT mask);
// Holds the line in the break state, after the bytes already queued have gone
// out, until ClearCommBreak. 0, IE_NOPEN, or -1 when the device cannot send a
// break (the built-in modem outside a telnet call).
std::int16_t SetCommBreak(std::int16_t id);
std::int16_t ClearCommBreak(std::int16_t id);
std::int16_t CloseComm(std::int16_t id);

// The serial UART's modem-status register as a direct read of I/O port 0x3FE
// (COM1) or 0x2FE (COM2) would give it: 0x80 DCD, 0x40 RI, 0x20 DSR, 0x10 CTS.
// Any other port, or a COM port that is not open, reads 0. A program that
// reads it is watching the carrier: its next wait ends within a second of a
// change of the carrier, whatever the device (see SerialDevice).
BYTE ReadIoPort(WORD port);

}  // namespace platform
