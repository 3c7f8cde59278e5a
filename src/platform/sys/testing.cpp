// The test side of the file and memory services: the hooks of hooks.h, set on
// demand.
#include "platform/sys/testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/sys/hooks.h"

namespace platform::testing {
namespace {

unsigned writesToFail = 0;
int writeError = 0;
unsigned allocsToFail = 0;
std::deque<std::string> plantedSuffixes;

int FailThisWrite() {
  if (writesToFail == 0) return 0;
  --writesToFail;
  return writeError;
}

bool FailThisAlloc() {
  if (allocsToFail == 0) return false;
  --allocsToFail;
  return true;
}

bool NextPlantedSuffix(char* suffix) {
  if (plantedSuffixes.empty()) return false;
  std::memcpy(suffix, plantedSuffixes.front().data(), hooks::kUniqueSuffixLength);
  plantedSuffixes.pop_front();
  return true;
}

}  // namespace

void FailNextWrites(unsigned count, int error) {
  writesToFail = count;
  writeError = error;
  hooks::failWrite = FailThisWrite;
}

void FailNextGlobalAllocs(unsigned count) {
  allocsToFail = count;
  hooks::failGlobalAlloc = FailThisAlloc;
}

std::size_t LiveGlobalBlocks() { return hooks::LiveGlobalBlockCount(); }

void SetUniqueNameSuffixes(std::vector<std::string> suffixes) {
  plantedSuffixes.clear();
  for (auto& suffix : suffixes) {
    if (suffix.size() != hooks::kUniqueSuffixLength) {
      // A mistake in the test itself: stop it rather than test something else.
      std::fprintf(stderr, "SetUniqueNameSuffixes: \"%s\" is not six characters\n", suffix.c_str());
      std::abort();
    }
    plantedSuffixes.push_back(std::move(suffix));
  }
  hooks::plantUniqueSuffix = NextPlantedSuffix;
}

}  // namespace platform::testing
