// The outcome line: when a transfer ends, one line in the terminal says how it
// went, kept with the terminal's lines after the status window has gone.
//
//   XMODEM-CRC download of got.bin: 49229 bytes in 26.1 s (1886 bytes/s)
//   XMODEM download of got.bin failed: Cancelled
//   SEAlink upload batch: 2 of 2 files, 49455 bytes in 27.0 s (1831 bytes/s)
//   SEAlink download batch failed after 1 file: Lost Carrier
//
// The time runs from the far end's first byte to the end, so that the wait for
// the other side to start is not counted in the rate. A file's bytes are those
// of the file as it is on the disk once the transfer is over.
//
// A menu command that runs an engine on a ProgramLine tells its outcome with a
// TransferReport:
//
//   ProgramLine line;
//   TransferReport report(line, "XMODEM", TransferDirection::kDownload);
//   report.FileEnded(ReceiveXmodem(line, name), name);
//
// and for a batch, FileStarts before each file and BatchEnded at the end.
#pragma once

#include <cstdint>
#include <string>

#include "xfer/batch_files.h"
#include "xfer/program_line.h"

namespace kestrel {

enum class TransferDirection : std::uint8_t { kDownload, kUpload };

// One file's transfer.
struct FileOutcome {
  std::string protocol;  // as agreed with the far end: "XMODEM-CRC", "WXmodem", "SEAlink"
  TransferDirection direction = TransferDirection::kDownload;
  std::string name;  // as the user chose it or the sender announced it; may be empty
  bool succeeded = false;
  std::uint32_t bytes = 0;     // when it succeeded
  std::int32_t elapsedMs = 0;  // when it succeeded
  std::string reason;          // when it failed: the engine's last message or file error
};

// A batch of files (SEAlink), after the lines of its files.
struct BatchOutcome {
  std::string protocol;
  TransferDirection direction = TransferDirection::kDownload;
  int files = 0;               // files that went through
  int offered = -1;            // files the user picked to send; -1 for a download
  bool succeeded = false;      // the batch's end was agreed with the far end
  std::uint32_t bytes = 0;     // of the files that went through
  std::int32_t elapsedMs = 0;  // from the far end's first byte to the end of the batch
  std::string reason;          // when it failed
};

std::string OutcomeText(const FileOutcome& outcome);
std::string OutcomeText(const BatchOutcome& outcome);

// Writes text into the terminal on a line of its own, the way received text is
// written, so that it is kept in the terminal's lines.
void ShowOutcomeLine(const std::string& text);

// The protocol a transfer of family ran as, from the Protocol and Blockcheck
// fields its engine showed: for the XMODEM family the mode the two ends agreed
// on ("XMODEM", "XMODEM-CRC", "WXmodem"), the family itself while nothing was
// agreed; any other family as it is named.
std::string AgreedProtocol(const std::string& family, const std::string& protocolField,
                           const std::string& blockcheckField);

// Why a file's transfer failed: a file error the engine wrote into the
// terminal ("Write error ...", " Can't read ..."), else its last Last Message.
std::string FailureReason(const ProgramLine& line);

// path as the user would write it: relative to the current directory when it
// lies inside it, else whole.
std::string ShownPath(const char* path);

// The outcome lines of one transfer command on the program's line: it measures
// each file's time and writes one line per file and, for a batch, one for the
// batch.
class TransferReport {
 public:
  // family: the protocol as the menu names it ("XMODEM", "SEAlink"), refined
  // by what the engine shows (AgreedProtocol).
  TransferReport(ProgramLine& line, const char* family, TransferDirection direction);

  // Before each file of a batch: the line forgets what the file before showed.
  void FileStarts();
  // The engine has returned for one file, ok its result. path: the file as
  // the user chose it or as the sender announced it; null or empty for the
  // name the engine showed in the Filename field.
  void FileEnded(bool ok, const char* path);
  // The end of a batch: ok when the far end agreed to it; offered is the
  // number of files picked for an upload, -1 for a download.
  void BatchEnded(bool ok, int offered);

  int FilesDone() const { return files_; }

  // The report as a batch engine's BatchFiles: a ZMODEM or YMODEM session
  // tells its files as they begin and end.
  BatchFiles& Files() { return fileLines_; }

 private:
  class FileLines final : public BatchFiles {
   public:
    explicit FileLines(TransferReport& report) : report_(report) {}
    void FileStarts() override { report_.FileStarts(); }
    void FileEnded(bool ok, const std::string& path) override { report_.FileEnded(ok, path.c_str()); }

   private:
    TransferReport& report_;
  };

  ProgramLine& line_;
  std::string family_;
  TransferDirection direction_;
  std::int32_t fileStartMs_;
  std::int32_t batchFirstByteMs_ = -1;
  std::int32_t batchStartMs_;
  int files_ = 0;
  std::uint32_t bytes_ = 0;
  FileLines fileLines_{*this};
};

}  // namespace kestrel
