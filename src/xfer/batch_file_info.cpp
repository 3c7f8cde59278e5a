#include "xfer/batch_file_info.h"

#include <cstdio>

namespace kestrel {

namespace {

// Reads the next field: spaces, then digits in base. Returns false when no
// digit came; value is empty when the digits do not fit 64 bits.
bool NextField(std::span<const std::uint8_t> bytes, std::size_t& at, unsigned base,
               std::optional<std::uint64_t>& value) {
  while (at < bytes.size() && bytes[at] == ' ') ++at;
  const std::size_t first = at;
  std::uint64_t v = 0;
  bool overflow = false;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] < '0' + base) {
    const unsigned digit = bytes[at] - '0';
    if (v > (UINT64_MAX - digit) / base) overflow = true;
    v = v * base + digit;
    ++at;
  }
  if (at == first) return false;
  value = overflow ? std::nullopt : std::optional<std::uint64_t>(v);
  // A field ends at a space, a NUL or the end; anything else ends them all.
  return true;
}

std::uint32_t Fit32(const std::optional<std::uint64_t>& v) {
  return v && *v <= UINT32_MAX ? static_cast<std::uint32_t>(*v) : 0;
}

}  // namespace

std::vector<std::uint8_t> EncodeBatchFileInfo(const BatchFileInfo& info) {
  std::vector<std::uint8_t> out(info.name.begin(), info.name.end());
  out.push_back(0);
  char fields[96];
  int n = 0;
  const unsigned long length = info.length.value_or(0);
  if (info.modified != 0) {
    n = std::snprintf(fields, sizeof fields, "%lu %lo %lo 0 %lu %llu", length,
                      static_cast<unsigned long>(info.modified), static_cast<unsigned long>(info.mode),
                      static_cast<unsigned long>(info.filesLeft), static_cast<unsigned long long>(info.bytesLeft));
  } else {
    n = std::snprintf(fields, sizeof fields, "%lu", length);
  }
  out.insert(out.end(), fields, fields + n);
  out.push_back(0);
  return out;
}

BatchFileInfo DecodeBatchFileInfo(std::span<const std::uint8_t> bytes) {
  BatchFileInfo info;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != 0) ++at;
  info.name.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  if (at < bytes.size()) ++at;  // the NUL
  std::optional<std::uint64_t> v;
  if (!NextField(bytes, at, 10, v)) return info;
  if (v && *v <= UINT32_MAX) info.length = static_cast<std::uint32_t>(*v);
  if (!NextField(bytes, at, 8, v)) return info;
  info.modified = Fit32(v);
  if (!NextField(bytes, at, 8, v)) return info;
  info.mode = Fit32(v);
  if (!NextField(bytes, at, 8, v)) return info;  // the serial number, unused
  if (!NextField(bytes, at, 10, v)) return info;
  info.filesLeft = Fit32(v);
  if (!NextField(bytes, at, 10, v)) return info;
  info.bytesLeft = v.value_or(0);
  return info;
}

}  // namespace kestrel
