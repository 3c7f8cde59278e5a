/*
 * Keeps one process-wide copy of the arguments after the program name.
 */
#include "platform/core/arguments.h"

namespace platform {
namespace {

std::vector<std::string>& Arguments() {
  static auto* arguments = new std::vector<std::string>;
  return *arguments;
}

}  // namespace

void SetProgramArguments(int argc, const char* const* argv) {
  // With argc 0 both bounds equal argv, giving an empty list.
  Arguments().assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

const std::vector<std::string>& ProgramArguments() { return Arguments(); }

}  // namespace platform
