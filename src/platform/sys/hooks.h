// Where the file and memory services let a test decide for them (fail a write
// as a full disk would, fail an allocation, choose the names DosCreateUnique
// tries) and look at them (the blocks still allocated). Only the services'
// testing library (testing.h) sets the hooks; in the program they stay null,
// and each costs the test of a pointer.
#pragma once

#include <cstddef>

namespace platform::hooks {

// Asked at each _lwrite before it writes; an errno other than 0 makes the call
// write nothing and fail with that errno.
extern int (*failWrite)();

// Asked at each GlobalAlloc; true makes it return 0.
extern bool (*failGlobalAlloc)();

// The six characters that replace a template's XXXXXX.
inline constexpr std::size_t kUniqueSuffixLength = 6;
// Asked for each name DosCreateUnique tries; true when it has written the
// kUniqueSuffixLength characters to use into suffix.
extern bool (*plantUniqueSuffix)(char* suffix);

// The number of global memory blocks allocated and not yet freed.
std::size_t LiveGlobalBlockCount();

}  // namespace platform::hooks
