#include "xfer/transfer_outcome.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/timing.h"
#include "platform/windows.h"
#include "term/terminal.h"

namespace kestrel {

using namespace platform;

namespace {

// The clock moves in hundredths; a rate is never taken over less than one step.
constexpr std::int32_t kShortestMs = 10;

// The beginnings of the texts the engines write into the terminal for a file
// that cannot be read or written: the reason a transfer failed, more telling
// than the status window's last message.
constexpr const char* kFileErrors[] = {"Write error", "Can't read", "ERROR on"};
// Texts that say the received data are not under the announced name.
constexpr const char* kNotUnderItsName[] = {"Can't rename", "received as"};

const char* DirectionWord(TransferDirection direction) {
  return direction == TransferDirection::kDownload ? "download" : "upload";
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \r\n");
  return text.substr(first, last - first + 1);
}

// "<n> bytes in <s.t> s (<rate> bytes/s)"
std::string Amount(std::uint32_t bytes, std::int32_t elapsedMs) {
  const std::int64_t ms = std::max<std::int64_t>(elapsedMs, 0);
  const std::int64_t tenths = ms / 100;
  const std::int64_t rate = static_cast<std::int64_t>(bytes) * 1000 / std::max<std::int64_t>(ms, kShortestMs);
  char text[96];
  std::snprintf(text, sizeof text, "%lu %s in %lld.%lld s (%lld bytes/s)", static_cast<unsigned long>(bytes),
                bytes == 1 ? "byte" : "bytes", static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10),
                static_cast<long long>(rate));
  return text;
}

std::string Files(int count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// The length of the file at path, or -1 when it cannot be opened.
long FileBytes(const std::string& path) {
  if (path.empty()) return -1;
  const HFILE file = _lopen(path.c_str(), READ);
  if (file == HFILE_ERROR) return -1;
  const LONG length = _llseek(file, 0, SEEK_FROM_END);
  _lclose(file);
  return length < 0 ? -1 : static_cast<long>(length);
}

bool StartsWith(const std::string& text, const char* start) { return text.compare(0, std::strlen(start), start) == 0; }

}  // namespace

std::string OutcomeText(const FileOutcome& outcome) {
  std::string text = outcome.protocol + " " + DirectionWord(outcome.direction);
  if (!outcome.name.empty()) text += " of " + outcome.name;
  if (!outcome.succeeded) return text + " failed" + (outcome.reason.empty() ? "" : ": " + outcome.reason);
  return text + ": " + Amount(outcome.bytes, outcome.elapsedMs);
}

std::string OutcomeText(const BatchOutcome& outcome) {
  std::string text = outcome.protocol + " " + DirectionWord(outcome.direction) + " batch";
  if (!outcome.succeeded) {
    if (outcome.files > 0)
      text += " failed after " + Files(outcome.files);
    else
      text += " failed";
    return text + (outcome.reason.empty() ? "" : ": " + outcome.reason);
  }
  text += ": ";
  text += outcome.offered >= 0 ? std::to_string(outcome.files) + " of " + Files(outcome.offered) : Files(outcome.files);
  if (outcome.files > 0) text += ", " + Amount(outcome.bytes, outcome.elapsedMs);
  return text;
}

void ShowOutcomeLine(const std::string& text) {
  // A line of its own: after whatever the far end left on the cursor's line.
  std::string shown = Terminal.CursorColumn != 0 ? "\r" : "";
  shown += text;
  shown += '\r';
  DisplayReceived(shown.data(), static_cast<std::int16_t>(std::min<std::size_t>(shown.size(), 0x7FFF)));
}

std::string AgreedProtocol(const std::string& family, const std::string& protocolField,
                           const std::string& blockcheckField) {
  if (strcasecmp(family.c_str(), "XMODEM") != 0) return family;
  // The block check is shown once the two ends have agreed; a protocol still
  // being asked for ends in '?'.
  if (blockcheckField.empty() || (!protocolField.empty() && protocolField.back() == '?')) return family;
  if (strcasecmp(protocolField.c_str(), "WXmodem") == 0) return "WXmodem";
  return blockcheckField == "CRC" ? "XMODEM-CRC" : "XMODEM";
}

std::string FailureReason(const ProgramLine& line) {
  for (const std::string& written : line.TerminalTexts()) {
    const std::string text = Trimmed(written);
    for (const char* start : kFileErrors) {
      if (StartsWith(text, start)) return text;
    }
  }
  return line.Shown(kFieldLastMessage);
}

std::string ShownPath(const char* path) {
  if (path == nullptr) return std::string();
  // The current directory, as the file functions qualify a bare name in it.
  OFSTRUCT info{};
  if (OpenFile("x", &info, OF_PARSE) == HFILE_ERROR) return path;
  const std::string here(info.szPathName, std::strlen(info.szPathName) - 1);
  const std::string whole = path;
  if (whole.size() > here.size() && whole.compare(0, here.size(), here) == 0) return whole.substr(here.size());
  return whole;
}

TransferReport::TransferReport(ProgramLine& line, const char* family, TransferDirection direction)
    : line_(line), family_(family), direction_(direction), fileStartMs_(ElapsedMs()), batchStartMs_(fileStartMs_) {}

void TransferReport::FileStarts() {
  if (batchFirstByteMs_ < 0) batchFirstByteMs_ = line_.FirstByteMs();
  line_.StartFile();
  fileStartMs_ = ElapsedMs();
}

void TransferReport::FileEnded(bool ok, const char* path) {
  if (batchFirstByteMs_ < 0) batchFirstByteMs_ = line_.FirstByteMs();
  FileOutcome outcome;
  outcome.protocol = AgreedProtocol(family_, line_.Shown(kFieldProtocol), line_.Shown(kFieldBlockcheck));
  outcome.direction = direction_;
  const std::string named = path != nullptr && path[0] != '\0' ? path : line_.Shown(kFieldFilename);
  outcome.name = ShownPath(named.c_str());
  outcome.succeeded = ok;
  if (ok) {
    // The bytes of the file as it now is, unless the engine said that the
    // data went elsewhere: then the length it announced.
    long bytes = FileBytes(named);
    for (const std::string& text : line_.TerminalTexts()) {
      for (const char* part : kNotUnderItsName) {
        if (text.find(part) != std::string::npos) bytes = -1;
      }
    }
    if (bytes < 0) bytes = std::strtol(line_.Shown(kFieldBytes).c_str(), nullptr, 10);
    outcome.bytes = static_cast<std::uint32_t>(std::max(bytes, 0L));
    const std::int32_t from = line_.FirstByteMs() >= 0 ? line_.FirstByteMs() : fileStartMs_;
    outcome.elapsedMs = ElapsedMs() - from;
    ++files_;
    bytes_ += outcome.bytes;
  } else {
    outcome.reason = FailureReason(line_);
  }
  ShowOutcomeLine(OutcomeText(outcome));
}

void TransferReport::BatchEnded(bool ok, int offered) {
  if (batchFirstByteMs_ < 0) batchFirstByteMs_ = line_.FirstByteMs();
  BatchOutcome outcome;
  outcome.protocol = family_;
  outcome.direction = direction_;
  outcome.files = files_;
  outcome.offered = offered;
  outcome.succeeded = ok;
  outcome.bytes = bytes_;
  outcome.elapsedMs = ElapsedMs() - (batchFirstByteMs_ >= 0 ? batchFirstByteMs_ : batchStartMs_);
  if (!ok) outcome.reason = FailureReason(line_);
  ShowOutcomeLine(OutcomeText(outcome));
}

}  // namespace kestrel
