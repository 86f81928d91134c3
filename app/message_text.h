// Every message the front ends show is one line: libraries' texts may wrap
// or end in a line break, and a file name may hold control characters.
#pragma once

#include <string>
#include <string_view>

namespace zendry {

// `text` on one line: each run of line breaks (and the blanks around it)
// becomes "; ", or one space after a mark that ends a clause already; other
// control characters become '?'; blanks at either end are dropped.
std::string OneLine(std::string_view text);

}  // namespace zendry
