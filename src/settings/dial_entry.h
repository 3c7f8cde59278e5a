// One dialing-directory entry: a service name, a phone number and the line
// settings to use for it. KESTREL.DIR holds 50 of them, 51 bytes each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/line_settings.h"

namespace kestrel {

inline constexpr std::size_t kServiceFieldSize = 25;  // 24 characters and the terminator
inline constexpr std::size_t kPhoneFieldSize = 19;    // 18 characters and the terminator

struct DialEntry {
  char service[kServiceFieldSize];
  char phone[kPhoneFieldSize];
  LineSettings line;
};

namespace dir {
inline constexpr std::size_t kService = 0;
inline constexpr std::size_t kPhone = 25;
inline constexpr std::size_t kLine = 44;
inline constexpr std::size_t kEntrySize = 51;
static_assert(kPhone == kService + kServiceFieldSize);
static_assert(kLine == kPhone + kPhoneFieldSize);
static_assert(kEntrySize == kLine + kLineSettingsSize);
}  // namespace dir

using DialEntryImage = std::array<std::uint8_t, dir::kEntrySize>;

DialEntryImage EncodeDialEntry(const DialEntry& entry);
// Keeps both text fields terminated: a field without a terminator is cut at
// its last byte.
DialEntry DecodeDialEntry(const std::uint8_t* image);

// The hand-over record between the directory, its entry editor and the main
// window's dial request; zero at start.
extern DialEntry CurrentEntry;

}  // namespace kestrel
