/*
 * Locates data files in two steps: one function builds the ordered folder list, the other probes
 * it for a name. The folders' order decides which of several copies wins. The list is rebuilt on
 * each call and nothing is cached.
 */
#include "app/resources/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zendry {
namespace {

std::string ExecutableFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
  // counts as failure.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "/a/bin/" gives "/a/share/zendry/".
std::string SharedFolderBeside(const std::string& folder) {
  if (folder.size() < 2) return {};
  // Starts before the trailing slash: in "/a/bin/" the search begins at index 5 and finds the
  // slash at 2, leaving "/a/".
  const size_t slash = folder.rfind('/', folder.size() - 2);
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1) + "share/zendry/";
}

}  // namespace

std::vector<std::string> DataFileFolders() {
  std::vector<std::string> folders;
  const auto add = [&folders](std::string folder) {
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    // Folders that coincide are kept once, at their earliest place.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  };
  const std::string executable = ExecutableFolder();
  add(executable);
  add(SharedFolderBeside(executable));
  add(ZENDRY_INSTALLED_DATA_DIR);
  return folders;
}

std::string FindDataFile(const std::vector<std::string>& folders, std::string_view name) {
  for (const std::string& folder : folders) {
    std::string path = folder + std::string(name);
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts, while a directory of that
    // name is passed over.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return {};
}

}  // namespace zendry
