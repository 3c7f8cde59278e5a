/*
 * Holds process-wide display state behind plain setters and getters. Status and mark text share
 * one version counter, which moves only when a setter finds a difference, so a reader can compare
 * numbers instead of strings. The due time and the shown flag are stored without moving it.
 */
#include "platform/core/line_status.h"

namespace platform {
namespace {

// Lives until the process ends: a port closed at exit still reports.
LineStatus& Status() {
  static auto* status = new LineStatus;
  return *status;
}

unsigned version = 0;
std::int64_t due = kNoStatusDue;
bool shown = false;

std::string& Mark(StatusMark mark) {
  static auto* marks = new std::string[kStatusMarkCount];
  return marks[static_cast<int>(mark)];
}

}  // namespace

void SetStatusMark(StatusMark mark, const std::string& text) {
  if (Mark(mark) == text) return;
  Mark(mark) = text;
  ++version;
}

std::string StatusMarks() {
  std::string out;
  for (int i = 0; i < kStatusMarkCount; ++i) {
    const std::string& text = Mark(static_cast<StatusMark>(i));
    if (text.empty()) continue;
    // Unset marks are skipped first, so a lone second mark gets no leading blanks.
    if (!out.empty()) out += "  ";
    out += text;
  }
  return out;
}

void SetLineStatus(const LineStatus& status) {
  if (Status() == status) return;
  Status() = status;
  ++version;
}

// The reference stays valid, but its contents change with the next SetLineStatus.
const LineStatus& CurrentLineStatus() { return Status(); }

unsigned LineStatusVersion() { return version; }

void SetLineStatusDue(std::int64_t micros) { due = micros; }

std::int64_t LineStatusDueMicros() { return due; }

void SetLineStatusShown(bool isShown) { shown = isShown; }

bool LineStatusShown() { return shown; }

}  // namespace platform
