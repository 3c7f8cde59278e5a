// A file a batch sender (ZMODEM, YMODEM) sends: opened read-only, read at any
// position, and described as the receiver is told of it (batch_file_info.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"
#include "xfer/batch_file_info.h"

namespace kestrel {

class OutgoingFile {
 public:
  OutgoingFile() = default;
  ~OutgoingFile() { Close(); }
  OutgoingFile(const OutgoingFile&) = delete;
  OutgoingFile& operator=(const OutgoingFile&) = delete;

  // Opens path read-only; false when it cannot be read (error() says why).
  bool Open(const char* path);
  void Close();

  // The name the receiver is given: the path's last part, no directory.
  const std::string& Name() const { return name_; }
  std::uint32_t Length() const { return length_; }
  // Seconds since 1970 of the last change, 0 when not known.
  std::uint32_t Modified() const { return modified_; }
  // What the receiver is told, with the batch's counts from this file on.
  BatchFileInfo Describe(std::uint32_t filesLeft, std::uint64_t bytesLeft) const;

  // Reads up to size bytes from position on; the count read (short only at
  // the end), or none on a read error.
  std::optional<std::size_t> ReadAt(std::uint32_t position, std::uint8_t* buffer, std::size_t size);
  // The CRC-32 of the file's first length bytes (file_crc32.h).
  std::optional<std::uint32_t> Crc32Of(std::uint32_t length);
  bool IsOpen() const { return file_ != -1; }
  int error() const { return error_; }

 private:
  platform::HFILE file_ = -1;
  std::string name_;
  std::uint32_t length_ = 0;
  std::uint32_t modified_ = 0;
  std::uint32_t position_ = 0;  // where the next read starts without a seek
  int error_ = 0;
};

// The length in bytes of the file at path, or none when it cannot be read.
std::optional<std::uint32_t> LengthOfFile(const char* path);

}  // namespace kestrel
