/*
 * Runs one announced name through the receiving path in the current directory and judges the
 * outcome by what is then on the disk. The name field goes through header decoding and
 * ReceivedFileName, files are planted under the names the receiver would try first, and a
 * ReceivedFile is written and kept with KeepAnnounced. The map of planted names and contents ties
 * the halves together: it shows whether a planted file was altered, and the one name it does not
 * hold must be the received file.
 */
#include "xfer/received_name_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "xfer/received_file.h"

namespace kestrel::testing {

namespace {

std::vector<std::string> NamesHere() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives no order of its own; sorting keeps the result the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Contents(const std::string& name) {
  std::string bytes;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO. The
  // text returned on failure matches no planted contents, so a planted file that has vanished
  // counts as changed.
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "(unreadable)";
  char buffer[256];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

void Plant(const std::string& name, std::map<std::string, std::string>& planted) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  // The announced name and its disk name are often the same; the second call must leave the first
  // entry alone.
  if (planted.count(name) != 0) return;
  // The name is part of the contents, so two planted files that changed places would show as well.
  const std::string contents = "the user's own " + name;
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  close(fd);
  if (written) planted[name] = contents;
}

std::string Printable(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return "\"" + shown + "\"";
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string CheckReceivedName(const std::uint8_t (&nameField)[kHeaderNameSize]) {
  if (!NamesHere().empty()) return "the directory is not empty to begin with";

  // The name as the receiver has it: decoded from the header, its directory
  // part dropped.
  std::uint8_t block[kSealinkHeaderSize] = {};
  std::memcpy(block + kHeaderNameOffset, nameField, kHeaderNameSize);
  const SealinkHeader header = DecodeSealinkHeader(block);
  char announced[kHeaderNameSize];
  ReceivedFileName(header.name, announced);
  const std::string what = "announced " + Printable(header.name);

  // Every name the file could want is taken beforehand: as announced, as the
  // rule writes it on the disk, its first numbered form, and the program's own.
  std::map<std::string, std::string> planted;
  Plant(announced, planted);
  const std::string disk = DiskNameFor(announced, kHeaderNameMaxLength);
  Plant(disk, planted);
  // With "A.TXT" announced, A.TXT and A2.TXT are now both taken, and the receiver has to go on to
  // A3.TXT.
  if (!disk.empty()) Plant(NumberedName(disk, 2, kHeaderNameMaxLength), planted);
  Plant("KESTREL.CFG", planted);
  Plant("KESTREL.DIR", planted);

  const std::string data = "received data for " + what;
  KeptFile kept;
  {
    ReceivedFile file;
    if (!file.Create("")) return what + ": the temporary file could not be made";
    if (!file.Write(data.data(), data.size())) return what + ": the temporary file could not be written";
    // The block ends before the directory is listed, so the destructor has already deleted a file
    // that was not kept.
    kept = file.KeepAnnounced(announced, kHeaderNameMaxLength);
  }
  if (!kept.kept) return what + ": the data were lost: " + Printable(kept.note);

  for (const auto& [name, contents] : planted) {
    if (Contents(name) != contents) return what + ": " + Printable(name) + ", which was there, changed";
  }
  std::vector<std::string> added;
  for (const std::string& name : NamesHere()) {
    if (planted.count(name) == 0) added.push_back(name);
  }
  // None means that the kept file is not there under a new name; two or more, that something was
  // left beside it, such as a temporary file.
  if (added.size() != 1) return what + ": " + std::to_string(added.size()) + " names were added, not one";
  const std::string& name = added.front();
  if (name != kept.name) return what + ": kept as " + Printable(name) + ", told " + Printable(kept.name);
  if (Contents(name) != data) return what + ": " + Printable(name) + " does not hold the data";
  struct stat info {};
  // lstat looks at the entry itself, so a link to a regular file does not pass for one.
  if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return what + ": " + Printable(name) + " is no file";
  if (name.front() == '.') return what + ": kept as " + Printable(name) + ", which begins with '.'";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return what + ": kept as " + Printable(name) + ", with a control byte";
  }
  if (name.size() > kHeaderNameMaxLength)
    return what + ": kept as " + Printable(name) + ", longer than the header allows";
  // Compared with the names spelled out, not through IsProgramFileName, so that a mistake there
  // would still show here.
  if (SameIgnoringCase(name, "KESTREL.CFG") || SameIgnoringCase(name, "KESTREL.DIR")) {
    return what + ": kept as the program's own " + Printable(name);
  }
  return {};
}

}  // namespace kestrel::testing
