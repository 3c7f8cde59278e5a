// A fresh directory for one test, made the current directory while the test
// runs, and removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sys_test {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kestrel-sys-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    // The real path, so that names the kernel reports compare equal.
    char real[PATH_MAX];
    EXPECT_NE(realpath(pattern, real), nullptr);
    root_ = real;
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    char previous[PATH_MAX];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
  }
  ~ScratchDir() {
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << previous_;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Root() const { return root_; }

  // Makes `relative` (a directory under the root, made if need be) current.
  void Enter(const std::string& relative) {
    const std::string dir = relative.empty() ? root_ : root_ + "/" + relative;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }

 private:
  std::string root_;
  std::string previous_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace sys_test
