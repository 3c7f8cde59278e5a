// The matching rules behind DlgDirList, for its tests.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::win {

bool IsValidPattern(const std::string& pattern);
// MS-DOS-like: case-insensitive, '*' and '?', "*.*" matches every name.
bool MatchesPattern(const std::string& pattern, const std::string& name);
// The entries of the current directory for the given DDL_ attributes.
std::vector<std::string> ListDirectory(const std::string& pattern, UINT attributes);

}  // namespace platform::win
