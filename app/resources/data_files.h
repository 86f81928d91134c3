// Where the program's data files (settings, resources) are looked for: the
// executable's own folder first, so that a build tree or an unpacked folder
// works as it stands, then the installed data folder. The files are only
// ever read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendry {

// The folders in the order they are searched, each ending in '/': the
// executable's folder, <its parent>/share/zendry/ (an installed tree moved
// as a whole), then the data folder the build was configured to install to.
// A folder that cannot be found is left out.
std::vector<std::string> DataFileFolders();

// The path of name in the first of folders that holds it as a regular file;
// empty when none does.
std::string FindDataFile(const std::vector<std::string>& folders, std::string_view name);

}  // namespace zendry
