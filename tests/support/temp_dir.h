// A fresh directory for one test, made the current directory while the test
// runs (the program keeps its files in the current directory) and removed with
// everything in it afterwards.
#pragma once

#include <string>
#include <vector>

namespace kestrel::testing {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole-file helpers for tests.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> FilesIn(const std::string& directory);

}  // namespace kestrel::testing
