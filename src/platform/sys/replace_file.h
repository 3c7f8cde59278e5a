// Replacing the whole contents of a file so that a failure at any point, a
// full disk or a crash, leaves the old file as it was.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

struct ReplaceResult {
  int error = 0;          // 0 when the file was replaced, else the errno of the failure
  const char* step = "";  // what failed, in words for the user ("writing")
};

// Makes `size` bytes of `data` the contents of `name`. They go into a new file
// beside the old one (created exclusively, under a name no file has), which is
// given the old file's permission bits, written, flushed to the disk and only
// then renamed over the old one; until the rename the old file is untouched,
// and on any failure the new file is deleted again.
//
// A name that is a symbolic link (a settings file kept by a dotfile manager)
// replaces the file the link leads to, in that file's directory, and the link
// stays as it was; a link to no file yet makes that file. A name that is no
// regular file (a directory, a FIFO, a device) is refused (EISDIR, ENXIO) and
// left alone.
ReplaceResult ReplaceFile(const char* name, const void* data, std::size_t size);

// Puts a file already written whole, `temporary` (open as `file`, in the same
// directory as `name`), in the place of `name`: it is given the permission
// bits of the file it replaces (less the set-id and sticky bits, which are no
// part of the data), flushed to the disk, closed and renamed over it, so that
// a reader finds either the old file or the new one whole. `name` itself is
// replaced: a symbolic link there is not followed. A `name` that is no regular
// file is refused (EISDIR, ENXIO). `file` is closed in every case; on a
// failure `temporary` is left as it is and `name` untouched.
ReplaceResult ReplaceWithFile(HFILE file, const char* temporary, const char* name);

}  // namespace platform
