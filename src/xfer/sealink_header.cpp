/*
 * Converts between SealinkHeader and the 128-byte block, and prepares names for both directions. A
 * sender shortens its path with SealinkNameFromPath before encoding; a receiver decodes the block
 * and then passes the name through ReceivedFileName to drop directories. The functions share no
 * state, and each clears or terminates its output, so names stay NUL-terminated throughout.
 */
#include "xfer/sealink_header.h"

#include <cstring>
#include <string_view>

#include "platform/sys/api.h"

namespace kestrel {

namespace {

// Writes the lowest byte first: 0x1234 in two bytes becomes 34 12. Bits above size bytes are
// dropped, and size must not exceed 4, since a shift by 32 or more is undefined for this type.
void PutLittleEndian(std::uint8_t* out, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const std::uint8_t* in, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

// Copies the text of a field up to its first NUL, at most size - 1 bytes, and
// terminates it.
void CopyField(const std::uint8_t* field, std::size_t size, char* out) {
  std::size_t length = 0;
  while (length + 1 < size && field[length] != 0) ++length;
  std::memcpy(out, field, length);
  out[length] = '\0';
}

// The length of the longest head of text of at most maxBytes bytes that ends
// on a character boundary.
std::size_t CutOnCharacter(const char* text, std::size_t maxBytes) {
  std::size_t length = 0;
  const std::size_t whole = std::strlen(text);
  while (length < whole) {
    const auto next = static_cast<std::size_t>(platform::AnsiNext(text + length) - text);
    // Stops before the character that would pass the limit: with characters ending at 1, 3 and 5
    // and a limit of 4, the result is 3. The second test ends the loop should AnsiNext not
    // advance.
    if (next > maxBytes || next <= length) break;
    length = next;
  }
  return length;
}

}  // namespace

void EncodeSealinkHeader(const SealinkHeader& header, std::uint8_t (&out)[kSealinkHeaderSize]) {
  // Clearing first gives the padding and the unused tail of each text field their zeros.
  std::memset(out, 0, sizeof out);
  PutLittleEndian(out + kHeaderLengthOffset, header.length, kHeaderLengthSize);
  PutLittleEndian(out + kHeaderDateOffset, header.date, kHeaderDateSize);
  PutLittleEndian(out + kHeaderTimeOffset, header.time, kHeaderTimeSize);
  // strnlen keeps the copy inside the field and leaves its last byte zero.
  std::memcpy(out + kHeaderNameOffset, header.name, strnlen(header.name, kHeaderNameMaxLength));
  std::memcpy(out + kHeaderProgramOffset, header.program, strnlen(header.program, kHeaderProgramSize - 1));
}

SealinkHeader DecodeSealinkHeader(const std::uint8_t (&in)[kSealinkHeaderSize]) {
  SealinkHeader header;
  header.length = GetLittleEndian(in + kHeaderLengthOffset, kHeaderLengthSize);
  header.date = static_cast<std::uint16_t>(GetLittleEndian(in + kHeaderDateOffset, kHeaderDateSize));
  header.time = static_cast<std::uint16_t>(GetLittleEndian(in + kHeaderTimeOffset, kHeaderTimeSize));
  CopyField(in + kHeaderNameOffset, kHeaderNameSize, header.name);
  CopyField(in + kHeaderProgramOffset, kHeaderProgramSize, header.program);
  return header;
}

void SealinkNameFromPath(const char* path, char (&out)[kHeaderNameSize]) {
  char base[platform::MAX_FNAME];
  char extension[platform::MAX_EXT];
  platform::DosSplitPath(path, nullptr, nullptr, base, extension);
  // Base and extension are cut separately, so a long base does not cost the extension:
  // "LONGFILENAME.TEXT" becomes "LONGFILE.TEX". At most 12 of the 17 bytes are filled, which
  // leaves the terminator in place.
  const std::size_t baseLength = CutOnCharacter(base, kHeaderBaseMaxLength);
  const std::size_t extensionLength = CutOnCharacter(extension, kHeaderExtensionMaxLength);
  std::memset(out, 0, sizeof out);
  std::memcpy(out, base, baseLength);
  std::memcpy(out + baseLength, extension, extensionLength);
}

void ReceivedFileName(const char* announced, char (&out)[kHeaderNameSize]) {
  // Reads at most 16 bytes, so the copy below fits and leaves the last byte of out zero.
  const std::string_view whole(announced, strnlen(announced, kHeaderNameMaxLength));
  const std::size_t separator = whole.find_last_of("\\/:");
  const std::string_view last = separator == std::string_view::npos ? whole : whole.substr(separator + 1);
  std::memset(out, 0, sizeof out);
  // out is already zero here, so returning now yields the empty name.
  if (last == "." || last == "..") return;
  std::memcpy(out, last.data(), last.size());
}

std::int32_t SealinkTotalBlocks(std::uint32_t length) {
  // Adding the remainder's block after the division avoids the wrap that length + 127 would suffer
  // near the top of the range. Lengths 0, 128 and 129 give 1, 2 and 3; the largest gives 33554433,
  // well within the result type.
  return static_cast<std::int32_t>(length / 128 + (length % 128 != 0 ? 1 : 0) + 1);
}

}  // namespace kestrel
