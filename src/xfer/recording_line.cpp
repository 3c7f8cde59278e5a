#include "xfer/recording_line.h"

#include <algorithm>
#include <cstring>

#include "comm/port.h"
#include "comm/timing.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/api.h"
#include "platform/comm/device.h"

namespace kestrel::testing {

RecordingLine::RecordingLine(const char* comName)
    : port_(platform::OpenComm(comName, kInputQueueSize, kOutputQueueSize)),
      // The modem-status register of the UART the port stands for.
      modemStatusPort_(std::strcmp(comName, "COM2") == 0 ? 0x2FE : 0x3FE) {}

RecordingLine::~RecordingLine() {
  if (port_ >= 0) platform::CloseComm(port_);
}

std::string RecordingLine::Field(std::int16_t id) const {
  const auto it = fields_.find(id);
  return it == fields_.end() ? std::string() : it->second;
}

void RecordingLine::PutByte(std::uint8_t byte) {
  expecting_ = false;
  ++writes_;
  platform::WriteComm(port_, &byte, 1);
}

std::int16_t RecordingLine::GetByte(std::uint16_t ms) {
  // The watch's one try (0 ms) comes with every byte: a byte the driver holds
  // is taken without the query that a timed read makes first (the driver
  // looks at the device itself when its queue is empty).
  std::int16_t c = -1;
  if (ms == 0) {
    unsigned char byte = 0;
    c = platform::ReadComm(port_, &byte, 1) > 0 ? static_cast<std::int16_t>(byte) : -1;
  } else {
    c = ReadByteTimed(port_, ms);
  }
  if (c >= 0 && expecting_) ++expectations_.back().readBeforeReply;
  return c;
}

void RecordingLine::ExpectBytes(std::uint16_t count) {
  expectations_.push_back({count, 0});
  expecting_ = true;
  platform::ExpectCommBytes(port_, count);
}

bool RecordingLine::BytesWaiting() {
  platform::COMSTAT stat{};
  platform::GetCommError(port_, &stat);
  return stat.cbInQue != 0;
}

void RecordingLine::FlushInput() { platform::FlushComm(port_, 1); }

void RecordingLine::FlushOutput() { platform::FlushComm(port_, 0); }

bool RecordingLine::CarrierPresent() {
  // In simulated time the peer changes the carrier only when it runs: at a
  // moment of its script, which the clock must move to, or in answer to a
  // byte the engine writes. Until one of those, a reading still holds, and
  // an engine that looks before every byte it reads costs no more than one
  // look for all the bytes that wait.
  const bool simulated = platform::testing::SimulatedClockInUse();
  const platform::testing::SimTime now =
      simulated ? platform::testing::TheSimulatedClock().Now() : platform::testing::SimTime{0};
  if (simulated && carrierReading_ && carrierReadAt_ == now && carrierReadWrites_ == writes_) return *carrierReading_;
  const bool present = (platform::ReadIoPort(modemStatusPort_) & platform::kModemDcd) != 0;
  if (simulated) {
    carrierReading_ = present;
    carrierReadAt_ = now;
    carrierReadWrites_ = writes_;
  } else {
    carrierReading_.reset();
  }
  return present;
}

void RecordingLine::Pump() { ++pumps_; }

void RecordingLine::WaitUntil(std::int32_t deadline) {
  // Bytes the driver holds already bring no news to the wait.
  if (BytesWaiting()) return;
  if (cancelAtMs_ && !CancelRequested()) deadline = std::min(deadline, *cancelAtMs_);
  kestrel::WaitUntil(deadline);
}

bool RecordingLine::CancelRequested() { return cancelAtMs_ && ElapsedMs() >= *cancelAtMs_; }

void RecordingLine::ShowStatus(std::int16_t field, const char* text) { fields_[field] = text; }

void RecordingLine::ShowInTerminal(const char* text, std::size_t length) { terminal_.append(text, length); }

}  // namespace kestrel::testing
