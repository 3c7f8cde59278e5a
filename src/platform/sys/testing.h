// Hooks for tests of code that stands on the file and memory services: make the
// failures a full disk or an exhausted heap would cause, on demand, and see
// what is left allocated. In kestrel_platform_sys_testing, which only tests and
// fuzz targets link; the services consult it through hooks.h.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace platform::testing {

// The next `count` calls of _lwrite write nothing and fail with `error`, by
// default ENOSPC, as on a full disk. 0 ends the failures.
void FailNextWrites(unsigned count, int error = ENOSPC);

// The next `count` calls of GlobalAlloc fail and return 0. 0 ends the failures.
void FailNextGlobalAllocs(unsigned count);

// The number of global memory blocks allocated and not yet freed.
std::size_t LiveGlobalBlocks();

// DosCreateUnique takes its six characters from these suffixes, first to last,
// before it goes back to random ones; each must be six characters (anything
// else aborts the test program). Lets a test plant a file or link under a
// name that will be tried.
void SetUniqueNameSuffixes(std::vector<std::string> suffixes);

}  // namespace platform::testing
