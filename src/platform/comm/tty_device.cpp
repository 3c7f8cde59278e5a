#include "platform/comm/tty_device.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock/time_source.h"
#include "platform/comm/api.h"

namespace platform {
namespace {

struct BaudCode {
  unsigned baud;
  speed_t code;
};
constexpr BaudCode kBaudCodes[] = {
    {110, B110},     {150, B150},       {300, B300},       {600, B600},     {1200, B1200},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool BaudToCode(unsigned baud, speed_t* code) {
  for (const BaudCode& b : kBaudCodes) {
    if (b.baud == baud) {
      *code = b.code;
      return true;
    }
  }
  return false;
}

std::string GroupOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "dialout";
  if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
  return "dialout";
}

OpenResult Failure(const std::string& comName, const std::string& path, int error) {
  const std::string port = comName + " (" + path + ")";
  const std::string variable = "KESTREL_" + comName;
  OpenResult result;
  switch (error) {
    case ENOENT:
      result.error = IE_BADID;
      result.note = port + " does not exist \u2014 set " + variable + " to your device";
      break;
    case ENXIO:
    case ENODEV:
    case EIO:
      result.error = IE_BADID;
      result.note = port + ": no serial port answers there \u2014 set " + variable + " to your device";
      break;
    case ENOTTY:
      result.error = IE_BADID;
      result.note = port + " is not a serial device \u2014 set " + variable + " to your device";
      break;
    case EACCES:
    case EPERM:
      result.error = IE_HARDWARE;
      result.note = port + ": permission denied \u2014 add your user to the group that owns it (" + GroupOf(path) +
                    ") or set " + variable;
      break;
    case EBUSY:
    case EWOULDBLOCK:
      result.error = IE_HARDWARE;
      result.note = port + " is in use by another program";
      break;
    default:
      result.error = IE_HARDWARE;
      result.note = port + " cannot be opened: " + std::strerror(error);
      break;
  }
  return result;
}

class TtyDevice final : public SerialDevice {
 public:
  TtyDevice(std::string path, int fd, const termios& found, bool hasModemLines)
      : path_(std::move(path)), fd_(fd), found_(found), hasModemLines_(hasModemLines) {}

  ~TtyDevice() override {
    tcsetattr(fd_, TCSANOW, &found_);
    ioctl(fd_, TIOCNXCL);
    close(fd_);  // drops the lock with it
  }

  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  const std::string& Name() const override { return path_; }
  // A hung-up tty is always ready for poll(); waiting on it would spin.
  int Fd() const override { return hungUp_ ? -1 : fd_; }

  long Read(std::uint8_t* buffer, std::size_t size) override {
    if (size == 0 || hungUp_) return 0;
    const ssize_t n = read(fd_, buffer, size);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) lastReadUp_ = CurrentTimeSource().NowMicros();
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // Without O_NONBLOCK's EAGAIN, a tty reads as at its end, or EIO, only once
    // the line has hung up (a pty slave whose master has closed, a USB adapter
    // pulled out); any other failure means the device is gone as well.
    HangUp(n == 0 ? "hung up" : std::string("hung up: ") + std::strerror(errno));
    return 0;
  }

  long Write(const std::uint8_t* data, std::size_t size) override {
    if (hungUp_) return -1;
    if (size == 0) return 0;
    const ssize_t n = write(fd_, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    HangUp(std::string("hung up: ") + std::strerror(errno));
    return -1;
  }

  std::string Gone() const override { return hungUp_ ? gone_ : std::string(); }

  long OutputPending() override {
    int pending = 0;
    if (ioctl(fd_, TIOCOUTQ, &pending) != 0) return 0;
    return pending;
  }

  void Flush(bool input, bool output) override {
    if (input && output) {
      tcflush(fd_, TCIOFLUSH);
    } else if (input) {
      tcflush(fd_, TCIFLUSH);
    } else if (output) {
      tcflush(fd_, TCOFLUSH);
    }
  }

  ApplyResult Apply(const DeviceLineSettings& asked) override {
    ApplyResult result;
    speed_t speed{};
    if (!BaudToCode(asked.baud, &speed)) {
      result.error = IE_BAUDRATE;
      return result;
    }
    DeviceLineSettings applied = asked;
    std::string note;
    if (asked.dataBits < 5) {
      applied.dataBits = 5;
      note = std::to_string(asked.dataBits) + " data bits are not possible here; using 5";
    }
    if (asked.stopBits == StopBits::OneAndHalf) {
      applied.stopBits = StopBits::Two;
      if (!note.empty()) note += "; ";
      note += "1.5 stop bits are not possible here; using 2";
    }

    // Raw: no line editing, echo, signals, translation or output processing; the
    // bytes pass as they are. CLOCAL stays on so that reads and writes never wait
    // for carrier; carrier is read from the modem lines instead. No hardware
    // handshake.
    termios t = found_;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    switch (applied.dataBits) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      default: t.c_cflag |= CS8; break;
    }
    switch (applied.parity) {
      case Parity::None: break;
      case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
      case Parity::Even: t.c_cflag |= PARENB; break;
      case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (applied.stopBits == StopBits::Two) t.c_cflag |= CSTOPB;
    if (applied.outX) t.c_iflag |= IXON;
    if (applied.inX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(applied.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(applied.xoffChar);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    termios before{};
    const bool haveBefore = tcgetattr(fd_, &before) == 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
      result.error = IE_DEFAULT;
      result.note = std::string("settings refused: ") + std::strerror(errno);
      return result;
    }
    // tcsetattr succeeds when it applied any part of the request: a device
    // without the rate (230400 on an old UART) keeps another, and says so only
    // when asked.
    termios now{};
    if (tcgetattr(fd_, &now) == 0 && cfgetospeed(&now) != speed) {
      if (haveBefore) tcsetattr(fd_, TCSANOW, &before);
      result.error = IE_BAUDRATE;
      result.note = std::to_string(asked.baud) + " baud is not possible on this device";
      return result;
    }
    result.applied = applied;
    result.note = note;
    byteMicros_ = 10'000'000 / std::max(applied.baud, 1u);
    return result;
  }

  bool SetDtr(bool on) override { return SetLine(TIOCM_DTR, on); }
  bool SetRts(bool on) override { return SetLine(TIOCM_RTS, on); }

  bool SuspendOutput(bool suspend) override { return tcflow(fd_, suspend ? TCOOFF : TCOON) == 0; }

  // TIOCSBRK and TIOCCBRK rather than tcsendbreak, which would block for the
  // break's length: the program times the break itself.
  bool SetBreak(bool on) override { return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

  BYTE ModemStatus() override {
    if (hasModemLines_) {
      int lines = 0;
      if (ioctl(fd_, TIOCMGET, &lines) != 0) return 0;
      BYTE status = 0;
      if (lines & TIOCM_CAR) status |= kModemDcd;
      if (lines & TIOCM_DSR) status |= kModemDsr;
      if (lines & TIOCM_CTS) status |= kModemCts;
      if (lines & TIOCM_RNG) status |= kModemRi;
      return status;
    }
    // A tty whose far end has gone (a pty whose master closed) is hung up, and
    // a read shows it; so does every ioctl, failing with EIO. Asking how much
    // has come is the cheapest of them: poll() on a pty waits for its pending
    // input first. A read that found the line up less than a byte's time ago
    // answers for it, and so does a wait whose poll() told of no hang-up: a
    // transfer asks for the carrier several times after every wait.
    if (!hungUp_ && CurrentTimeSource().NowMicros() - lastReadUp_ >= byteMicros_) {
      int waiting = 0;
      if (ioctl(fd_, TIOCINQ, &waiting) != 0 && errno == EIO) HangUp("hung up");
    }
    return hungUp_ ? BYTE{0} : static_cast<BYTE>(kModemDcd | kModemDsr | kModemCts);
  }

  void SeenUpByWait() override {
    if (!hungUp_) lastReadUp_ = CurrentTimeSource().NowMicros();
  }

  // With CLOCAL a carrier that drops on a quiet line brings no news to
  // poll(); a tty without modem lines has no carrier but the line itself,
  // whose hang-up poll() tells as POLLHUP.
  bool CarrierChangeIsNews() const override { return !hasModemLines_; }

 private:
  void HangUp(const std::string& why) {
    if (hungUp_) return;
    hungUp_ = true;
    gone_ = why;
  }

  bool SetLine(int line, bool on) { return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0; }

  std::string path_;
  int fd_;
  termios found_;
  bool hasModemLines_;
  bool hungUp_ = false;
  // When a read last found the line up, and a byte's time at the applied rate.
  std::int64_t lastReadUp_ = 0;
  std::int64_t byteMicros_ = 10'000'000 / 9600;
  std::string gone_;
};

}  // namespace

OpenResult OpenTty(const std::string& comName, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure(comName, path, errno);
  auto fail = [&](int error) {
    close(fd);
    return Failure(comName, path, error);
  };
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  termios found{};
  if (tcgetattr(fd, &found) != 0) return fail(errno);
  // TIOCEXCL keeps out every later open but root's; the lock covers those
  // programs that take it too.
  if (ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  int lines = 0;
  const bool hasModemLines = ioctl(fd, TIOCMGET, &lines) == 0;
  OpenResult result;
  result.device = std::make_unique<TtyDevice>(path, fd, found, hasModemLines);
  return result;
}

}  // namespace platform
