#include "sources/remote/pixel_area.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zendry::remote {
namespace {

constexpr uint64_t kGrowStep = uint64_t{1} << 20;
// Each block starts on a cache line, where copies run fastest.
constexpr uint64_t kAlign = 64;

uint64_t RoundUp(uint64_t value, uint64_t step) {
  return (value + step - 1) / step * step;
}

uint64_t FileSize(int fd) {
  struct stat st = {};
  return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint64_t HeldBy(int fd) {
  struct stat st = {};
  return fd >= 0 && fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

}  // namespace

PixelArea::~PixelArea() {
  Close();
}

void PixelArea::Close() {
  if (map_) munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool PixelArea::Create(std::string* why) {
  Close();
  const int fd = memfd_create("zendry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    *why = std::string("no memory file for a page worker: ") + strerror(errno);
    return false;
  }
  // Sealed for good: the worker may grow the file, never shrink it.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    *why = std::string("cannot seal a page worker's memory file: ") + strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool PixelArea::CopyOut(uint64_t offset, uint64_t size, void* out, std::string* why) {
  const uint64_t end = offset + size;
  if (end > mapped_ || end < offset) {
    const uint64_t file = fd_ >= 0 ? FileSize(fd_) : 0;
    if (end > file || end < offset) {
      *why = "the page worker sent garbage (pixels at " + std::to_string(offset) + " to " +
             std::to_string(end) + " past its area of " + std::to_string(file) + " bytes)";
      return false;
    }
    if (map_) munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    void* map = mmap(nullptr, file, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      *why = std::string("cannot map the page worker's pixels: ") + strerror(errno);
      return false;
    }
    map_ = static_cast<uint8_t*>(map);
    mapped_ = file;
  }
  if (size == 0) return true;
  std::memcpy(out, map_ + offset, size);
  return true;
}

void PixelArea::Release(uint64_t keep) {
  // A view kept with the memory it shows saves mapping the next page anew
  // (its pages are the worker's: shared, they count once across the two).
  if (fd_ < 0 || ResidentBytes() <= keep) return;
  if (map_) {
    munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
  }
  const uint64_t file = FileSize(fd_);
  fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(file));
}

uint64_t PixelArea::ResidentBytes() const {
  return HeldBy(fd_);
}

PixelWriter::PixelWriter(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return;
  // Only a memory file sealed as the parent seals it: any other descriptor
  // left at this number is not the parent's area.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || (seals & (F_SEAL_GROW | F_SEAL_WRITE))) return;
  fd_ = fd;
  size_ = FileSize(fd);
  if (size_ > 0) {
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      size_ = 0;
      fd_ = -1;
      return;
    }
    map_ = static_cast<uint8_t*>(map);
  }
}

PixelWriter::~PixelWriter() {
  if (map_) munmap(map_, size_);
}

uint8_t* PixelWriter::Reserve(size_t size, uint64_t* offset) {
  if (fd_ < 0) return nullptr;
  const uint64_t at = RoundUp(used_, kAlign);
  const uint64_t end = at + size;
  if (end > limit_) return nullptr;
  if (end > size_) {
    const uint64_t grown = RoundUp(end, kGrowStep);
    if (ftruncate(fd_, static_cast<off_t>(grown)) != 0) return nullptr;
    void* map = map_ ? mremap(map_, size_, grown, MREMAP_MAYMOVE)
                     : mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return nullptr;
    map_ = static_cast<uint8_t*>(map);
    size_ = grown;
  }
  // Claimed before it is written: memory that cannot be had is a failed
  // call here, not SIGBUS in the middle of a copy. What the parent gave
  // back is claimed again; what is held already costs nothing.
  if (fallocate(fd_, 0, static_cast<off_t>(at), static_cast<off_t>(size)) != 0) return nullptr;
  used_ = end;
  *offset = at;
  return map_ + at;
}

uint64_t PixelWriter::HeldBytes() const {
  return HeldBy(fd_);
}

}  // namespace zendry::remote
