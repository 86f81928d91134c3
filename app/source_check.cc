/*
 * Tests a path from the cheapest question to the last: what it names, by stat, and then whether it
 * opens. Each failure ends the check with its own text in *reason, which success leaves alone.
 */
#include "app/source_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zendry {

bool CheckSourceFile(const std::string& path, std::string* reason) {
  struct stat st;
  if (path.empty()) {
    *reason = std::strerror(ENOENT);
    return false;
  }
  if (stat(path.c_str(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return false;
  }
  // Non-blocking, in case the name now stands for a pipe after all.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  // The descriptor only proved that opening works; a reader opens the path itself.
  close(fd);
  return true;
}

}  // namespace zendry
