// What a batch engine (ZMODEM, YMODEM) tells its caller file by file while
// one session runs, so that a menu command can write a line per file: where
// each file begins, and how it ended.
#pragma once

#include <string>

namespace kestrel {

class BatchFiles {
 public:
  virtual ~BatchFiles() = default;
  // A file begins: before the engine shows anything of it.
  virtual void FileStarts() = 0;
  // The file ended, whole (ok) or not. path: the file sent, or the name a
  // received file is kept under (the name the sender gave when it was not
  // kept).
  virtual void FileEnded(bool ok, const std::string& path) = 0;
};

}  // namespace kestrel
