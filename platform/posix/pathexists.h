// Whether a file system entry exists. Safe from any thread.
#pragma once

#include <string>

namespace gravix {

// True when `path` is not empty and names an existing entry (a symbolic link
// counts when its target exists). An error while checking, such as a folder
// on the way that may not be searched, counts as "does not exist"; never
// throws.
bool PathExists(const std::string& path);

}  // namespace gravix
