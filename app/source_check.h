// What a front end checks of a source before any reader opens it, so that
// every format says the same for a file it cannot have: readers differ in
// what they make of a failed open, and opening a pipe or a device for
// reading may wait for ever.
#pragma once

#include <string>

namespace zendry {

// True when `path` is a regular file this process may read; otherwise
// false with the reason in *reason ("Permission denied", "not a regular
// file", "Is a directory", ...). Nothing is read and nothing waits.
bool CheckSourceFile(const std::string& path, std::string* reason);

}  // namespace zendry
