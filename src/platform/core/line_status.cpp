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

}  // namespace

void SetLineStatus(const LineStatus& status) {
  if (Status() == status) return;
  Status() = status;
  ++version;
}

const LineStatus& CurrentLineStatus() { return Status(); }

unsigned LineStatusVersion() { return version; }

void SetLineStatusDue(std::int64_t micros) { due = micros; }

std::int64_t LineStatusDueMicros() { return due; }

void SetLineStatusShown(bool isShown) { shown = isShown; }

bool LineStatusShown() { return shown; }

}  // namespace platform
