// One file of a batch that a sender names (ZMODEM, YMODEM): written into a
// temporary file created exclusively in the current directory, and given a
// name only once it is whole, so that nothing half received is ever seen
// under a real name and a failed receive leaves nothing behind. A received
// name never replaces an existing file: the file is kept under a new name
// beside it instead (the one exception is a resumed file, whose existing part
// it takes up and replaces, as the user asked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace kestrel {

class IncomingFile {
 public:
  IncomingFile() = default;
  ~IncomingFile() { Discard(); }
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // The longest name a received file is given, in bytes.
  static constexpr std::size_t kMaxNameLength = 64;

  // The announced name as a file of the current directory may have it: the
  // part after its last slash, backslash or colon, cut to kMaxNameLength bytes
  // on a character boundary, with control bytes (and 0x7F) made '_', and a
  // leading '.' or '-' made '_' so that it neither hides nor reads as an
  // option. Empty when nothing usable is left ("", ".", "..").
  static std::string UsableName(std::string_view announced);
  // The length of the existing regular file name, or -1 when there is none.
  static std::int64_t ExistingLength(const std::string& name);

  // Creates the temporary file from nameTemplate (six trailing X). False
  // with error() set when it cannot be made.
  bool Create(const char* nameTemplate);
  // The same, the temporary file starting with the first length bytes of the
  // existing file name, for a resumed receive. False when they cannot be read.
  bool CreateFrom(const char* nameTemplate, const std::string& name, std::uint32_t length);
  // Appends size bytes. False with error() set on a write that failed.
  bool Write(const std::uint8_t* data, std::size_t size);
  // Sets the time of last change the file gets when it is kept: seconds
  // since 1970 (UTC); 0 leaves the time of its writing.
  void SetModified(std::uint32_t seconds) { modified_ = seconds; }

  // Closes the file and gives it a name: name itself when no file has it
  // (or, with replace, in any case), else name with a number before its
  // extension ("DATA2.BIN") that no file has. Returns the name given, or ""
  // with error() set (the data then stay under temporaryName()).
  std::string Keep(const std::string& name, bool replace);
  // Closes and deletes the temporary file, if one is open.
  void Discard();

  bool IsOpen() const { return file_ != -1; }
  std::uint32_t Length() const { return length_; }
  int error() const { return error_; }
  const char* temporaryName() const { return tempName_; }

 private:
  char tempName_[16] = {};
  platform::HFILE file_ = -1;
  std::uint32_t length_ = 0;
  std::uint32_t modified_ = 0;
  int error_ = 0;
};

}  // namespace kestrel
