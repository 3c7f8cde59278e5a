// The driver on a real tty: the slave side of a pty, named by KESTREL_COM1 as a
// user would name a USB adapter.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock/idle_until.h"
#include "platform/clock/time_source.h"
#include "platform/comm/api.h"
#include "platform/comm/port_record.h"
#include "platform/comm/registry.h"
#include "platform/core/notes.h"

namespace {

using Clock = std::chrono::steady_clock;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    // Opened before the driver holds the port exclusively, to read back what
    // the driver set (termios settings belong to the slave side).
    probe_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe_, 0);
    setenv("KESTREL_COM1", slave_.c_str(), 1);
    unsetenv("KESTREL_COM2");
  }

  void TearDown() override {
    platform::CloseComm(0);
    platform::CloseComm(1);
    if (probe_ >= 0) close(probe_);
    CloseMaster();
    unsetenv("KESTREL_COM1");
    unsetenv("KESTREL_COM2");
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  std::int16_t Open() {
    const std::int16_t id = platform::OpenComm("COM1", 2048, 1024);
    EXPECT_EQ(id, 0) << platform::MenuBarNote();
    return id;
  }

  termios Probe() const {
    termios t{};
    EXPECT_EQ(tcgetattr(probe_, &t), 0);
    return t;
  }

  void WriteMaster(const std::string& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads from the master until count bytes came or a few seconds passed.
  std::string ReadMaster(std::size_t count) const {
    std::string got;
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    while (got.size() < count && Clock::now() < giveUp) {
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 50);
      char buffer[4096];
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Polls the driver as the main loop does until count bytes wait in the input
  // queue, or a few seconds passed.
  platform::UINT WaitForInput(std::int16_t id, platform::UINT count) const {
    platform::COMSTAT stat{};
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    do {
      platform::GetCommError(id, &stat);
    } while (stat.cbInQue < count && Clock::now() < giveUp);
    return stat.cbInQue;
  }

  int master_ = -1;
  int probe_ = -1;
  std::string slave_;
};

speed_t Speed(unsigned baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 9600: return B9600;
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

TEST_F(PtyTest, SetCommStateReachesTheTtyAndTheRecord) {
  struct Case {
    const char* mode;
    bool xonXoff;
    char xon, xoff;
    unsigned baud;
    bool twoStopBits;
    const char* record;  // data bits and parity: a pty keeps 8N whatever it is told
    bool noted;          // the device could not do it all, and the menu bar says so
  };
  const Case cases[] = {
      {"COM1:96,N,8,1", false, 0x11, 0x13, 9600, false, "9600 8N1", false},
      {"COM1:12,E,7,2", true, 0x11, 0x13, 1200, true, "1200 7E2 Xon/Xoff", false},
      {"COM1:576,M,8,1", true, 0x01, 0x02, 57600, false, "57600 8M1 Xon/Xoff", false},
      {"COM1:30,S,6,1", false, 0x11, 0x13, 300, false, "300 6S1", false},
      {"COM1:192,O,4,1", false, 0x11, 0x13, 19200, false, "19200 5O1", true},
      {"COM1:24,N,8,1.5", false, 0x11, 0x13, 2400, true, "2400 8N2", true},
      // The rates of today's serial consoles.
      {"COM1:1152,N,8,1", false, 0x11, 0x13, 115200, false, "115200 8N1", false},
      {"COM1:2304,N,8,1", false, 0x11, 0x13, 230400, false, "230400 8N1", false},
  };
  const std::int16_t id = Open();
  for (const Case& c : cases) {
    platform::SetMenuBarNote("");
    platform::DCB dcb{};
    ASSERT_EQ(platform::BuildCommDCB(c.mode, &dcb), 0) << c.mode;
    dcb.fOutX = dcb.fInX = c.xonXoff;
    dcb.XonChar = c.xon;
    dcb.XoffChar = c.xoff;
    ASSERT_EQ(platform::SetCommState(&dcb), 0) << c.mode;
    const termios t = Probe();
    EXPECT_EQ(cfgetospeed(&t), Speed(c.baud)) << c.mode;
    EXPECT_EQ(cfgetispeed(&t), Speed(c.baud)) << c.mode;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.mode;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff) << c.mode;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff) << c.mode;
    EXPECT_EQ(t.c_cc[VSTART], static_cast<cc_t>(c.xon)) << c.mode;
    EXPECT_EQ(t.c_cc[VSTOP], static_cast<cc_t>(c.xoff)) << c.mode;
    // Raw: bytes pass untouched, no handshake on the hardware lines.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << c.mode;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.mode;
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u) << c.mode;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.mode;
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << c.mode;
    platform::PortRecord record;
    ASSERT_TRUE(platform::GetPortRecord(id, &record));
    EXPECT_EQ(platform::DescribeLine(record.applied), c.record) << c.mode;
    EXPECT_EQ(!platform::MenuBarNote().empty(), c.noted) << c.mode << ": " << platform::MenuBarNote();
  }
  // An unsupported rate leaves the tty at its last good one.
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB("COM1:96,N,8,1", &dcb), 0);
  ASSERT_EQ(platform::SetCommState(&dcb), 0);
  dcb.BaudRate = 2000;
  EXPECT_EQ(platform::SetCommState(&dcb), platform::IE_BAUDRATE);
  const termios t = Probe();
  EXPECT_EQ(cfgetospeed(&t), B9600);
}

// The command line's device stands for the port over the environment, and
// taking it back gives the environment's again.
TEST_F(PtyTest, AnAssignedDeviceGoesBeforeTheEnvironment) {
  setenv("KESTREL_COM1", "/dev/nonexistent-kestrel-tty", 1);
  platform::AssignDevice("COM1", slave_);
  EXPECT_EQ(platform::DevicePathFor("COM1"), slave_);
  const std::int16_t id = platform::OpenComm("COM1", 2048, 1024);
  EXPECT_EQ(id, 0) << platform::MenuBarNote();
  platform::PortRecord record;
  ASSERT_TRUE(platform::GetPortRecord(id, &record));
  EXPECT_EQ(record.device, slave_);
  platform::CloseComm(id);
  platform::AssignDevice("COM1", "");
  EXPECT_EQ(platform::DevicePathFor("COM1"), "/dev/nonexistent-kestrel-tty");
  EXPECT_LT(platform::OpenComm("COM1", 2048, 1024), 0);
}

TEST_F(PtyTest, CloseRestoresTheSettingsFoundAtOpen) {
  const termios found = Probe();
  const std::int16_t id = Open();
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB("COM1:12,E,7,2", &dcb), 0);
  ASSERT_EQ(platform::SetCommState(&dcb), 0);
  ASSERT_NE(Probe().c_lflag, found.c_lflag);
  EXPECT_EQ(platform::CloseComm(id), 0);
  const termios after = Probe();
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
  EXPECT_EQ(platform::CloseComm(id), platform::IE_NOPEN);
  // Closed, the port can be had again.
  EXPECT_EQ(Open(), 0);
}

TEST_F(PtyTest, QueuesCountReadsAndFlushesIncludingTheKernelsBuffers) {
  const std::int16_t id = Open();
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB("COM1:96,N,8,1", &dcb), 0);
  ASSERT_EQ(platform::SetCommState(&dcb), 0);

  WriteMaster("hello");
  ASSERT_EQ(WaitForInput(id, 5), 5u);
  char buffer[16] = {};
  EXPECT_EQ(platform::ReadComm(id, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  platform::COMSTAT stat{};
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 2u);

  // Bytes still in the kernel, not yet in the driver's queue, go with a flush.
  WriteMaster("abc");
  int inKernel = 0;
  for (int i = 0; i < 100 && inKernel < 3; ++i) {
    ioctl(probe_, FIONREAD, &inKernel);
    if (inKernel < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(inKernel, 3);
  EXPECT_EQ(platform::FlushComm(id, 1), 0);
  WriteMaster("Z");
  ASSERT_EQ(WaitForInput(id, 1), 1u);
  EXPECT_EQ(platform::ReadComm(id, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'Z');

  const std::string out = "ATZ\r";
  EXPECT_EQ(platform::WriteComm(id, out.data(), static_cast<std::int16_t>(out.size())), 4);
  EXPECT_EQ(ReadMaster(4), out);
}

TEST_F(PtyTest, WriteCommToASlowReaderLosesNothing) {
  const std::int16_t id = Open();
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB("COM1:576,N,8,1", &dcb), 0);
  ASSERT_EQ(platform::SetCommState(&dcb), 0);
  std::string sent;
  for (int i = 0; i < 150'000; ++i) sent += static_cast<char>((i * 7 + i / 256) & 0xFF);

  std::string got;
  std::thread reader([&] {
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (got.size() < sent.size() && Clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      char buffer[700];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  for (std::size_t at = 0; at < sent.size(); at += 1000) {
    const std::int16_t n = platform::WriteComm(id, sent.data() + at, 1000);
    ASSERT_EQ(n, 1000) << "at " << at;
  }
  platform::CloseComm(id);  // sends what is still queued
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST_F(PtyTest, WriteCommToAReaderThatNeverReadsGivesUpWithAnError) {
  const std::int16_t id = Open();
  platform::DCB dcb{};
  ASSERT_EQ(platform::BuildCommDCB("COM1:576,N,8,1", &dcb), 0);
  ASSERT_EQ(platform::SetCommState(&dcb), 0);
  const std::string chunk(1000, 'q');
  std::size_t taken = 0;
  std::int16_t n = 0;
  for (int i = 0; i < 1000; ++i) {
    n = platform::WriteComm(id, chunk.data(), 1000);
    if (n < 0 || n != 1000) break;
    taken += 1000;
  }
  ASSERT_LE(n, 0) << "the line never filled";
  taken += static_cast<std::size_t>(-n);
  platform::COMSTAT stat{};
  EXPECT_TRUE(platform::GetCommError(id, &stat) & platform::CE_TXFULL);
  EXPECT_EQ(stat.cbOutQue >= 1024u, true);
  // Everything taken still reaches the reader once it reads.
  std::string got;
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  while (got.size() < taken && Clock::now() < giveUp) {
    platform::GetCommError(id, &stat);
    char buffer[4096];
    const ssize_t r = read(master_, buffer, sizeof buffer);
    if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
  }
  EXPECT_EQ(got.size(), taken);
}

TEST_F(PtyTest, CarrierIsPresentUntilTheOtherEndHangsUp) {
  const std::int16_t id = Open();
  EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0x80);
  EXPECT_EQ(platform::ReadIoPort(0x2FE), 0);
  CloseMaster();
  EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0);
  char byte = 0;
  EXPECT_EQ(platform::ReadComm(id, &byte, 1), 0);
  platform::COMSTAT stat{};
  platform::GetCommError(id, &stat);
  EXPECT_EQ(stat.cbInQue, 0u);
  // What is written to a line that is gone is reported, not dropped silently.
  EXPECT_LT(platform::WriteComm(id, "x", 1), 1);
  EXPECT_TRUE(platform::GetCommError(id, &stat) & platform::CE_IOE);
}

// A transfer watching the carrier of a pty sleeps without looking at it: its
// wait runs to the deadline on a quiet line, and ends the moment the far end
// hangs up, which the carrier then shows.
TEST_F(PtyTest, AHangUpEndsAWaitAtOnceAndAQuietLineIsNotLookedAtMeanwhile) {
  const std::int16_t id = Open();
  platform::IdleUntil(platform::CurrentTimeSource().NowMicros());
  ASSERT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0x80);
  auto start = Clock::now();
  platform::IdleUntil(platform::CurrentTimeSource().NowMicros() + 1'500'000);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400)) << "a quiet pty's wait was cut short";

  ASSERT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0x80);
  std::thread hangUp([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseMaster();
  });
  start = Clock::now();
  platform::IdleUntil(platform::CurrentTimeSource().NowMicros() + 5'000'000);
  const auto waited = Clock::now() - start;
  hangUp.join();
  EXPECT_LT(waited, std::chrono::milliseconds(800)) << "the hang-up did not end the wait";
  EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0);
  platform::COMSTAT stat{};
  platform::GetCommError(id, &stat);
}

// The far end of the pty closes as a pulled USB adapter goes: the port is
// gone for good, the menu bar says so once, with what typing does now, and
// every write says it failed.
TEST_F(PtyTest, ADeviceThatGoesAwayIsSaidOnceOnTheMenuBar) {
  const std::int16_t id = Open();
  platform::SetMenuBarNote("");
  CloseMaster();
  platform::COMSTAT stat{};
  const auto giveUp = Clock::now() + std::chrono::seconds(5);
  while (platform::MenuBarNote().empty() && Clock::now() < giveUp) platform::GetCommError(id, &stat);
  const std::string note = platform::MenuBarNote();
  EXPECT_EQ(note.rfind("COM1 (" + slave_ + ") is gone (hung up", 0), 0u) << note;
  const std::string typing = "): what you type is not sent, and beeps; restart Kestrel once the device is back";
  EXPECT_TRUE(note.size() > typing.size() && note.compare(note.size() - typing.size(), typing.size(), typing) == 0)
      << note;

  // Told once: a later note stays, however the port is used.
  platform::SetMenuBarNote("something else");
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(platform::WriteComm(id, "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(platform::ReadComm(id, &byte, 1), 0);
    EXPECT_EQ(platform::ReadIoPort(0x3FE) & 0x80, 0);
    EXPECT_TRUE(platform::GetCommError(id, &stat) & platform::CE_IOE);
  }
  EXPECT_EQ(platform::MenuBarNote(), "something else");
}

TEST_F(PtyTest, APortHeldByTheDriverCannotBeOpenedAgain) {
  ASSERT_EQ(Open(), 0);
  // The same device as COM2, from this process.
  setenv("KESTREL_COM2", slave_.c_str(), 1);
  platform::SetMenuBarNote("");
  EXPECT_EQ(platform::OpenComm("COM2", 2048, 1024), platform::IE_HARDWARE);
  EXPECT_EQ(platform::MenuBarNote(), "COM2 (" + slave_ + ") is in use by another program");
  // And from another process, root or not.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::int16_t result = platform::OpenComm("COM2", 2048, 1024);
    _exit(result == platform::IE_HARDWARE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PtyTest, APortThatCannotBeOpenedSaysWhyOnTheMenuBar) {
  struct Case {
    const char* device;
    std::int16_t error;
    std::string note;
  };
  const Case cases[] = {
      {"/dev/kestrel-no-such-port", platform::IE_BADID,
       "COM1 (/dev/kestrel-no-such-port) does not exist \u2014 set KESTREL_COM1 to your device"},
      {"/dev/null", platform::IE_BADID,
       "COM1 (/dev/null) is not a serial device \u2014 set KESTREL_COM1 to your device"},
  };
  for (const Case& c : cases) {
    setenv("KESTREL_COM1", c.device, 1);
    platform::SetMenuBarNote("");
    EXPECT_EQ(platform::OpenComm("COM1", 2048, 1024), c.error) << c.device;
    EXPECT_EQ(platform::MenuBarNote(), c.note);
  }
  // A port that opens takes the complaint about itself away.
  setenv("KESTREL_COM1", slave_.c_str(), 1);
  EXPECT_EQ(platform::OpenComm("COM1", 2048, 1024), 0);
  EXPECT_EQ(platform::MenuBarNote(), "");
}

TEST_F(PtyTest, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The pty slave belongs to root and its group (tty, or root in a container),
  // mode 0620: user nobody may not open it.
  struct stat st {};
  ASSERT_EQ(stat(slave_.c_str(), &st), 0);
  const group* owner = getgrgid(st.st_gid);
  ASSERT_NE(owner, nullptr);
  const std::string groupName = owner->gr_name;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::int16_t result = platform::OpenComm("COM1", 2048, 1024);
    const std::string& note = platform::MenuBarNote();
    (void)!write(pipeFds[1], note.data(), note.size());
    _exit(result == platform::IE_HARDWARE ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string note;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) note.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << note;
  EXPECT_EQ(note, "COM1 (" + slave_ + "): permission denied \u2014 add your user to the group that owns it (" +
                      groupName + ") or set KESTREL_COM1");
}

}  // namespace
