// The file is opened without blocking and must be a regular file before a
// byte is read: a FIFO or device of the same name would otherwise stall
// start-up, and a directory has no size to trust. pugixml then parses the
// bytes, which expands no entities of the document's own (no external
// fetches, no entity bombs).
#include "app/resources/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace zendry {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadRegularFile(const std::string& path, std::vector<char>* bytes) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxXmlFileBytes) {
    return false;
  }
  bytes->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = read(file.get(), bytes->data() + done, bytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // shrunk while we read: parse what is there
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return true;
}

}  // namespace

bool LoadXmlText(std::string_view text, pugi::xml_document* doc) {
  doc->reset();
  if (doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto)) {
    return true;
  }
  doc->reset();
  return false;
}

bool LoadXmlFile(const std::string& path, pugi::xml_document* doc) {
  doc->reset();
  std::vector<char> bytes;
  if (!ReadRegularFile(path, &bytes)) return false;
  return LoadXmlText(std::string_view(bytes.data(), bytes.size()), doc);
}

}  // namespace zendry
