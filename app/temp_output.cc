// Unnamed files are reached through /proc/self/fd: a writer reopens the
// file there, and linkat follows that link to give the file its name
// without the privilege linkat(fd, "", AT_EMPTY_PATH) needs.
#include "app/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zendry {
namespace {

std::string ErrnoText(int error) {
  return error ? std::strerror(error) : "unknown error";
}

// The permissions open(..., 0666) would have given: mkstemp makes 0600.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  // umask can only be read by setting it; this process-wide blip is the
  // fallback for kernels that do not report it.
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// The hidden name beside the destination: short enough for any file
// system's name limit whatever the destination's name.
std::string HiddenPrefix(const std::string& folder, const std::string& name) {
  return folder + "." + name.substr(0, 200) + ".";
}

// Six characters that differ between calls and processes.
std::string FreshSuffix() {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t v = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < 6; ++i, v /= 62) s += kDigits[v % 62];
  return s;
}

}  // namespace

TempOutput::~TempOutput() {
  Discard();
}

void TempOutput::Discard() {
  if (fd_ >= 0) {
    close(fd_);  // an unnamed file ends with its last descriptor
    fd_ = -1;
  } else if (!path_.empty()) {
    unlink(path_.c_str());
  }
  path_.clear();
}

bool TempOutput::Create(const std::string& destination, std::string* error, bool unnamed) {
  Discard();
  auto fail = [&](const std::string& reason) {
    *error = destination.empty() ? "no destination given"
                                 : "cannot create " + destination + ": " + reason;
    return false;
  };
  const size_t slash = destination.rfind('/');
  folder_ = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  base_name_ = slash == std::string::npos ? destination : destination.substr(slash + 1);
  struct stat st;
  const bool exists = stat(destination.c_str(), &st) == 0;
  if (base_name_.empty() || (exists && S_ISDIR(st.st_mode))) return fail(ErrnoText(EISDIR));
  // A device or a pipe would be replaced by the PDF, not written to.
  if (exists && !S_ISREG(st.st_mode)) return fail("not a regular file");
  // Renaming would replace a file that opening for writing may not.
  if (exists && access(destination.c_str(), W_OK) != 0) return fail(ErrnoText(errno));

  if (unnamed && CreateUnnamed(folder_)) return true;
  const int unnamed_error = errno;
  // Only a file system without unnamed files falls back to a named one.
  if (unnamed && unnamed_error != EOPNOTSUPP && unnamed_error != EISDIR &&
      unnamed_error != EINVAL && unnamed_error != ENOENT) {
    return fail(ErrnoText(unnamed_error));
  }
  std::string reason;
  if (!CreateNamed(folder_, base_name_, &reason)) return fail(reason);
  return true;
}

bool TempOutput::CreateUnnamed(const std::string& folder) {
  // The kernel applies the umask to 0666, as open would for a new file.
  const int fd =
      open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Without /proc the file could be neither reopened nor linked.
  if (access(path.c_str(), W_OK) != 0) {
    close(fd);
    errno = ENOENT;
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool TempOutput::CreateNamed(const std::string& folder, const std::string& name,
                             std::string* reason) {
  std::string tmpl = HiddenPrefix(folder, name) + "XXXXXX";
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  path_ = tmpl;
  const bool moded = fchmod(fd, NewFileMode()) == 0;
  const int mode_error = errno;
  close(fd);
  if (!moded) {
    *reason = ErrnoText(mode_error);
    Discard();
    return false;
  }
  return true;
}

bool TempOutput::LinkAtFreshName(const std::string& folder, const std::string& name,
                                 std::string* linked) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *linked = HiddenPrefix(folder, name) + FreshSuffix();
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, linked->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TempOutput::Commit(const std::string& destination, std::string* error) {
  auto fail = [&](int code) {
    *error = "cannot write " + destination + ": " + ErrnoText(code);
    Discard();
    return false;
  };
  if (path_.empty()) return fail(EBADF);
  if (fd_ < 0) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      const int code = errno;
      if (fd >= 0) close(fd);
      return fail(code);
    }
    close(fd);
    if (rename(path_.c_str(), destination.c_str()) != 0) return fail(errno);
    path_.clear();
    return true;
  }

  if (fsync(fd_) != 0) return fail(errno);
  // No destination yet: the file takes its name in one step.
  if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    Discard();
    return true;
  }
  if (errno != EEXIST) return fail(errno);
  // One there already: a hidden name first, then a rename replaces it whole.
  std::string linked;
  if (!LinkAtFreshName(folder_, base_name_, &linked)) return fail(errno);
  if (rename(linked.c_str(), destination.c_str()) != 0) {
    const int code = errno;
    unlink(linked.c_str());
    return fail(code);
  }
  Discard();
  return true;
}

}  // namespace zendry
