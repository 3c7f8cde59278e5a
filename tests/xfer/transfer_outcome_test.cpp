// The outcome line's words: the protocol the two ends agreed on, the file as
// the user would write it, and the figures or the reason, for a file and for a
// batch.
#include "xfer/transfer_outcome.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

// Checks the exact wording of the one-line report on a finished transfer. The tests cover its
// parts in turn: the protocol name worked out from what the engine left in its fields, the line
// for one file, the line for a batch, and the path as shown to the user. Two small builders fill
// outcome records from a table row, and OutcomeText turns each record into text that must match to
// the character, so a change of wording means changing these tables too.
TEST(TransferOutcome, TheProtocolIsTheModeAgreedOrTheFamilyWhileNothingWas) {
  // WXmodem counts only with a filled Blockcheck and no question mark; otherwise the family name
  // stands. Only the XMODEM rows gain "-CRC": SEAlink with CRC and ZMODEM with CRC-32 keep the
  // plain family name, in the family's spelling.
  const struct {
    const char* family;
    const char* protocol;    // the Protocol field as the engine left it
    const char* blockcheck;  // the Blockcheck field
    const char* agreed;
  } cases[] = {
      {"XMODEM", "Xmodem", "CRC", "XMODEM-CRC"},
      {"XMODEM", "Xmodem", "Checksum", "XMODEM"},
      {"XMODEM", "XMODEM", "CRC", "XMODEM-CRC"},  // the sender's spelling
      {"XMODEM", "WXmodem", "CRC", "WXmodem"},
      {"XMODEM", "WXmodem", "", "XMODEM"},      // offered, never agreed
      {"XMODEM", "WXmodem?", "CRC", "XMODEM"},  // still being asked for
      {"XMODEM", "", "", "XMODEM"},
      {"SEAlink", "Sealink", "CRC", "SEAlink"},
      {"ZMODEM", "ZMODEM", "CRC-32", "ZMODEM"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(std::string(c.family) + " " + c.protocol + " " + c.blockcheck);
    EXPECT_EQ(AgreedProtocol(c.family, c.protocol, c.blockcheck), c.agreed);
  }
}

// The byte count comes before the milliseconds; both are integers, so swapped arguments would
// still compile.
FileOutcome File(const char* protocol, TransferDirection direction, const char* name, bool ok, std::uint32_t bytes,
                 std::int32_t ms, const char* reason) {
  FileOutcome o;
  o.protocol = protocol;
  o.direction = direction;
  o.name = name;
  o.succeeded = ok;
  o.bytes = bytes;
  o.elapsedMs = ms;
  o.reason = reason;
  return o;
}

TEST(TransferOutcome, AFilesLineGivesItsFiguresOrWhyItFailed) {
  using enum TransferDirection;
  // Figures are cut, not rounded: 990 ms shows as 0.9 s, and 49280 bytes in 52340 ms is 941.5 a
  // second, shown as 941. A failed row shows no figures, and an empty name or reason drops its
  // part of the line.
  const struct {
    FileOutcome outcome;
    const char* line;
  } cases[] = {
      {File("XMODEM-CRC", kDownload, "got.bin", true, 49280, 52340, ""),
       "XMODEM-CRC download of got.bin: 49280 bytes in 52.3 s (941 bytes/s)"},
      {File("WXmodem", kUpload, "a/b.txt", true, 1, 990, ""), "WXmodem upload of a/b.txt: 1 byte in 0.9 s (1 bytes/s)"},
      {File("SEAlink", kUpload, "EMPTY", true, 0, 150, ""), "SEAlink upload of EMPTY: 0 bytes in 0.1 s (0 bytes/s)"},
      // A time shorter than the clock's step is taken as one step.
      {File("XMODEM", kDownload, "x", true, 128, 0, ""), "XMODEM download of x: 128 bytes in 0.0 s (12800 bytes/s)"},
      {File("XMODEM", kDownload, "got.bin", false, 0, 0, "Cancelled"), "XMODEM download of got.bin failed: Cancelled"},
      {File("XMODEM-CRC", kUpload, "up.bin", false, 0, 0, "Max Errors Exceeded"),
       "XMODEM-CRC upload of up.bin failed: Max Errors Exceeded"},
      {File("SEAlink", kDownload, "", false, 0, 0, "Lost Carrier"), "SEAlink download failed: Lost Carrier"},
      {File("SEAlink", kDownload, "", false, 0, 0, ""), "SEAlink download failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutcomeText(c.outcome), c.line);
}

// An offered count of -1 stands for a total that is not known, which gives "2 files" instead of "1
// of 3 files".
BatchOutcome Batch(TransferDirection direction, int files, int offered, bool ok, std::uint32_t bytes, std::int32_t ms,
                   const char* reason) {
  BatchOutcome o;
  o.protocol = "SEAlink";
  o.direction = direction;
  o.files = files;
  o.offered = offered;
  o.succeeded = ok;
  o.bytes = bytes;
  o.elapsedMs = ms;
  o.reason = reason;
  return o;
}

TEST(TransferOutcome, ABatchsLineCountsItsFiles) {
  using enum TransferDirection;
  // A successful batch of no files leaves out bytes and time, though 500 ms passed. A failed one
  // mentions its files only when at least one came through, and never its bytes.
  const struct {
    BatchOutcome outcome;
    const char* line;
  } cases[] = {
      {Batch(kDownload, 2, -1, true, 5001, 6000, ""),
       "SEAlink download batch: 2 files, 5001 bytes in 6.0 s (833 bytes/s)"},
      {Batch(kDownload, 1, -1, true, 10, 1000, ""), "SEAlink download batch: 1 file, 10 bytes in 1.0 s (10 bytes/s)"},
      {Batch(kDownload, 0, -1, true, 0, 500, ""), "SEAlink download batch: 0 files"},
      {Batch(kUpload, 1, 3, true, 300, 1500, ""),
       "SEAlink upload batch: 1 of 3 files, 300 bytes in 1.5 s (200 bytes/s)"},
      {Batch(kDownload, 1, -1, false, 300, 0, "Lost Carrier"),
       "SEAlink download batch failed after 1 file: Lost Carrier"},
      {Batch(kUpload, 0, 2, false, 0, 0, "Fatal Timeout"), "SEAlink upload batch failed: Fatal Timeout"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutcomeText(c.outcome), c.line);
}

TEST(TransferOutcome, APathIsShownRelativeToTheCurrentDirectoryWhenItLiesInside) {
  // The expectations need this directory to be the current one while the test runs.
  testing::ScopedTempDir dir;
  const std::string here = dir.path();
  EXPECT_EQ(ShownPath((here + "/got.bin").c_str()), "got.bin");
  EXPECT_EQ(ShownPath((here + "/sub/got.bin").c_str()), "sub/got.bin");
  EXPECT_EQ(ShownPath("/etc/hosts"), "/etc/hosts");
  // A name that only begins like the directory lies outside it.
  EXPECT_EQ(ShownPath((here + "x/got.bin").c_str()), here + "x/got.bin");
  // A path that is already relative comes back unchanged, and a null one gives an empty string.
  EXPECT_EQ(ShownPath("got.bin"), "got.bin");
  EXPECT_EQ(ShownPath(nullptr), "");
}

}  // namespace
}  // namespace kestrel
