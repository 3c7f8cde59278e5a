// A file coming in from the line, given a name only once it has come whole.
//
// Its bytes go into a temporary file, "MR" and six characters, created
// exclusively in the directory where the file is to end up, so that nothing
// of the user's is opened, emptied or replaced while the transfer runs. A
// receive that ends as its protocol says gives the file its name; any other
// end deletes it (Discard, or the destructor). Every receiver takes this road:
//
//   ReceivedFile file;
//   file.Create("");                      // false: file.Error() says why
//   file.Write(block, 128);               // false: file.Error() says why
//   file.KeepAs("/home/u/GOT.BIN");       // a name the user chose: replaces that file
//   file.KeepAnnounced(name, 16);         // a name from the sender: never replaces
//   file.Discard();                       // the receive failed
//
// A name from the sender follows the rule of received_name.h, and the first
// of its names that no file has is taken; the note of the result tells the
// user when that is not the name announced.
//
// While a receive runs its file is known to DiscardUnfinishedReceivedFiles,
// which the program calls when it ends in the middle of a transfer: a receive
// cut short leaves nothing behind, whoever cuts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys/api.h"
#include "xfer/received_name.h"

namespace kestrel {

// Where KeepAnnounced put a file.
struct KeptFile {
  bool kept = false;  // the data are on the disk whole, under `name`; else they are lost
  std::string name;   // the name they have, within the receiving directory
  // For the terminal: how the file was kept when that is not under the name
  // announced ("\rNAME exists: received as NAME2\r"), or why it was not; empty
  // otherwise.
  std::string note;
};

class ReceivedFile {
 public:
  ReceivedFile();
  // An unfinished file is deleted.
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // Creates the temporary file in `directory` ("" for the current one; a
  // trailing '/' is optional). False, with Error() set, when it cannot be
  // created; Write then fails with the same cause.
  bool Create(std::string_view directory);
  bool IsOpen() const { return handle_ != platform::HFILE_ERROR; }
  // The temporary file's name, with the directory given to Create.
  const std::string& TemporaryName() const { return temporary_; }
  // The errno of the last failure; 0 while nothing failed.
  int Error() const { return error_; }

  // Appends count bytes. False, with Error() set, when not all of them were
  // written or there is no file.
  bool Write(const void* data, std::size_t count);
  // The file's date and time of last change, in MS-DOS form.
  bool SetTime(std::uint16_t date, std::uint16_t time);

  // Gives the file the name `path`, which the user chose, replacing the file
  // of that name in one step (platform ReplaceWithFile: its permission bits
  // carry over). `path` must lie in the directory given to Create. False, with
  // Error() set, when that fails: the data then stay under TemporaryName().
  bool KeepAs(const char* path);

  // Gives the file a name in its directory from the name the sender announced
  // (at most maxLength bytes), never replacing a file: DiskNameFor(announced)
  // unless a file has it or it is one of the program's own, else the first
  // free NumberedName from 2 on, each made exclusively. An announced name that
  // names no file of its own, or a failure to rename, leaves the data under
  // TemporaryName(), which the note then tells; a file that was never created,
  // or whose close reports a failed write, is deleted (kept is false).
  KeptFile KeepAnnounced(std::string_view announced, std::size_t maxLength = kReceivedNameMaxLength);

  // Closes and deletes the temporary file; nothing once it has been kept.
  void Discard();

 private:
  // Closes the handle; false, with error_ set, when the close reports that a
  // write failed.
  bool Close();

  std::string directory_;  // as given to Create, with a trailing '/' unless empty
  std::string temporary_;
  platform::HFILE handle_ = platform::HFILE_ERROR;
  int error_ = 0;
  bool unfinished_ = false;  // the temporary file exists and nobody has kept it
};

// Closes and deletes every received file that is neither kept nor discarded.
void DiscardUnfinishedReceivedFiles();

}  // namespace kestrel
