// SEAlink's file-header block (block 0): the 128 data bytes that announce a
// file's length, MS-DOS date and time, and name ahead of its data blocks.
//
// The layout, all numbers least significant byte first:
//   0   4  file length in bytes
//   4   2  MS-DOS date of the last change (0: not known)
//   6   2  MS-DOS time of the last change
//   8  17  file name, NUL-terminated, the rest zero
//  25   7  the sending program's name, NUL-terminated
//  32  96  zero
//
// Decoding never trusts the line: the name is cut at its first NUL and at 16
// characters, whatever the block holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr std::size_t kSealinkHeaderSize = 128;

inline constexpr std::size_t kHeaderLengthOffset = 0;
inline constexpr std::size_t kHeaderLengthSize = 4;
inline constexpr std::size_t kHeaderDateOffset = 4;
inline constexpr std::size_t kHeaderDateSize = 2;
inline constexpr std::size_t kHeaderTimeOffset = 6;
inline constexpr std::size_t kHeaderTimeSize = 2;
inline constexpr std::size_t kHeaderNameOffset = 8;
inline constexpr std::size_t kHeaderNameSize = 17;
inline constexpr std::size_t kHeaderProgramOffset = 25;
inline constexpr std::size_t kHeaderProgramSize = 7;
inline constexpr std::size_t kHeaderPaddingOffset = 32;

static_assert(kHeaderDateOffset == kHeaderLengthOffset + kHeaderLengthSize);
static_assert(kHeaderTimeOffset == kHeaderDateOffset + kHeaderDateSize);
static_assert(kHeaderNameOffset == kHeaderTimeOffset + kHeaderTimeSize);
static_assert(kHeaderProgramOffset == kHeaderNameOffset + kHeaderNameSize);
static_assert(kHeaderPaddingOffset == kHeaderProgramOffset + kHeaderProgramSize);
static_assert(kHeaderPaddingOffset <= kSealinkHeaderSize);

// The longest name the header can carry: the field less its terminator.
inline constexpr std::size_t kHeaderNameMaxLength = kHeaderNameSize - 1;
// What the sender puts into the name field: a DOS-style name.
inline constexpr std::size_t kHeaderBaseMaxLength = 8;
inline constexpr std::size_t kHeaderExtensionMaxLength = 4;  // the dot included
static_assert(kHeaderBaseMaxLength + kHeaderExtensionMaxLength <= kHeaderNameMaxLength);

inline constexpr char kSealinkProgramName[] = "MERLIN";
static_assert(sizeof kSealinkProgramName <= kHeaderProgramSize);

// The header's fields. name and program are NUL-terminated.
struct SealinkHeader {
  std::uint32_t length = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  char name[kHeaderNameSize] = {};
  char program[kHeaderProgramSize] = {};
};

// Writes every byte of out: the fields, and zero everywhere else.
void EncodeSealinkHeader(const SealinkHeader& header, std::uint8_t (&out)[kSealinkHeaderSize]);

// Reads the fields back. name and program end at their first NUL, and are
// terminated within their fields even when the block holds none.
SealinkHeader DecodeSealinkHeader(const std::uint8_t (&in)[kSealinkHeaderSize]);

// The name field for a file to send: the path's base name (at most 8 bytes) and
// its extension with the dot (at most 4 bytes), without its directory. A cut
// never splits a multi-byte character.
void SealinkNameFromPath(const char* path, char (&out)[kHeaderNameSize]);

// The announced name as the receiver may use it: the part after the last
// backslash, slash or colon, so that it can name nothing outside the current
// directory. Empty when that part is empty, "." or "..": such a name cannot
// name a file of its own.
void ReceivedFileName(const char* announced, char (&out)[kHeaderNameSize]);

// Blocks of a file of `length` bytes, the header included: one for the header
// and one for every 128 bytes or part of them. Computed without overflow for
// every 32-bit length.
std::int32_t SealinkTotalBlocks(std::uint32_t length);

}  // namespace kestrel
