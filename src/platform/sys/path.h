// Qualifying a file name into the full path that OpenFile reports.
#pragma once

#include <string>
#include <string_view>

namespace platform::detail {

// The absolute form of `name`: relative names are taken against the current
// directory; "." and ".." components and repeated '/' are resolved by the text
// alone (".." of the root is the root), without looking at the disk beyond
// asking for the current directory. A trailing '/' is dropped. Returns false,
// with errno set, when the current directory cannot be had or `name` is empty.
bool QualifyLexically(std::string_view name, std::string& path);

}  // namespace platform::detail
