// The file is opened with O_TMPFILE, so it never has a name; where the
// filesystem lacks that, a named file is made and unlinked at once. Entries
// are appended and read back with pread; the space of taken ones is given
// back only when none of them is held any more, which is how a walk through
// an archive ends.
#include "sources/archive/parked_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zendry {

ParkedEntries::ParkedEntries(size_t memory, uint64_t disk, std::string folder)
    : memory_limit_(memory), disk_limit_(disk), folder_(std::move(folder)) {}

ParkedEntries::~ParkedEntries() {
  if (fd_ >= 0) ::close(fd_);
}

bool ParkedEntries::HasRoom(int64_t size) const {
  if (size < 0) return in_memory_ < memory_limit_ || (!file_failed_ && on_disk_ < disk_limit_);
  const auto n = static_cast<uint64_t>(size);
  return n <= memory_limit_ - in_memory_ || (!file_failed_ && n <= disk_limit_ - on_disk_);
}

bool ParkedEntries::OpenFile() {
  if (fd_ >= 0) return true;
  if (file_failed_) return false;
  std::string folder = folder_;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? tmp : "/tmp";
  }
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string name = folder + "/.zendry-entries.XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(path.data());
  }
  file_failed_ = fd_ < 0;
  return !file_failed_;
}

bool ParkedEntries::Park(int32_t key, Ref<ByteBlock> bytes) {
  if (!bytes || Holds(key)) return false;
  const size_t size = bytes->Size();
  if (size <= memory_limit_ - in_memory_) {
    in_memory_ += size;
    slots_[key] = Slot{std::move(bytes), 0, size};
    return true;
  }
  if (size > disk_limit_ - on_disk_ || !OpenFile()) return false;
  const uint8_t* data = bytes->Data();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(on_disk_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk stays full: later entries are read from the archive
      // again instead.
      file_failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  slots_[key] = Slot{{}, on_disk_, size};
  on_disk_ += size;
  ++held_on_disk_;
  return true;
}

Ref<ByteBlock> ParkedEntries::Take(int32_t key, std::string* error) {
  auto it = slots_.find(key);
  if (it == slots_.end()) return {};
  Slot slot = std::move(it->second);
  slots_.erase(it);
  Ref<ByteBlock> bytes = std::move(slot.bytes);
  if (bytes) {
    in_memory_ -= slot.size;
  } else {
    --held_on_disk_;
    Ref<FixedByteBlock> read = FixedByteBlock::Create(slot.size);
    if (!read) {
      *error = "out of memory for a page entry";
    } else {
      size_t done = 0;
      while (done < slot.size) {
        const ssize_t n = ::pread(fd_, read->MutableData() + done, slot.size - done,
                                  static_cast<off_t>(slot.at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (done == slot.size) {
        bytes = std::move(read);
      } else {
        *error = "cannot read back a page entry from the temporary file";
      }
    }
  }
  if (held_on_disk_ == 0 && on_disk_ > 0 && ::ftruncate(fd_, 0) == 0) on_disk_ = 0;
  return bytes;
}

void ParkedEntries::Clear() {
  slots_.clear();
  in_memory_ = 0;
  held_on_disk_ = 0;
  if (fd_ >= 0 && on_disk_ > 0 && ::ftruncate(fd_, 0) == 0) on_disk_ = 0;
}

}  // namespace zendry
