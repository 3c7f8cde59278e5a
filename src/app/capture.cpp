#include "app/capture.h"

#include <cerrno>
#include <cstring>

#include "platform/core/line_status.h"
#include "platform/windows.h"
#include "xfer/file_dialogs.h"

namespace kestrel {

using namespace platform;

namespace {

HFILE g_file = HFILE_ERROR;
std::string g_name;

std::string Because(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

}  // namespace

bool CaptureOn() { return g_file != HFILE_ERROR; }

const std::string& CaptureFileName() { return g_name; }

bool StartCapture(const char* path) {
  StopCapture();
  OFSTRUCT info{};
  // An existing file is added to, never emptied.
  HFILE file = OpenFile(path, &info, OF_WRITE);
  if (file == HFILE_ERROR && info.nErrCode == ENOENT) file = OpenFile(path, &info, OF_CREATE);
  if (file == HFILE_ERROR || _llseek(file, 0, SEEK_FROM_END) < 0) {
    const int error = file == HFILE_ERROR ? static_cast<int>(info.nErrCode) : errno;
    if (file != HFILE_ERROR) _lclose(file);
    SetMenuBarNote(std::string("Capture not started: cannot write ") + path + Because(error));
    return false;
  }
  g_file = file;
  g_name = info.szPathName[0] != '\0' ? info.szPathName : path;
  SetStatusMark(StatusMark::kCapture, "capture on");
  return true;
}

void StopCapture() {
  if (!CaptureOn()) return;
  const HFILE file = g_file;
  g_file = HFILE_ERROR;
  SetStatusMark(StatusMark::kCapture, "");
  if (_lclose(file) != 0) SetMenuBarNote("Capture ended, but closing " + g_name + " failed" + Because(errno));
  g_name.clear();
}

void CaptureReceived(const std::uint8_t* bytes, std::size_t count) {
  if (!CaptureOn() || count == 0) return;
  if (_lwrite(g_file, bytes, static_cast<UINT>(count)) == static_cast<UINT>(count)) return;
  const int error = errno;
  const std::string name = g_name;
  _lclose(g_file);
  g_file = HFILE_ERROR;
  g_name.clear();
  SetStatusMark(StatusMark::kCapture, "");
  SetMenuBarNote("Capture stopped: cannot write " + name + Because(error));
}

void CaptureCommand(HINSTANCE instance, HWND owner) {
  if (CaptureOn()) {
    StopCapture();
    return;
  }
  OFSTRUCT openInfo{};
  char name[kFileNameSize] = {};
  std::int16_t exists = 0;
  if (RunFileSaveDialog(instance, owner, "", "", &exists, name, &openInfo) != 1) return;
  StartCapture(name);
}

}  // namespace kestrel
