// Memory a worker and its parent both map, so that a page's pixels come
// over without the socket's two copies through the kernel: the worker
// writes them there and its reply names where. One memory file a worker,
// made by the parent and sealed against shrinking before the worker sees
// it, so no part the parent can see vanishes under its reads (which would
// end it with SIGBUS); the worker grows it when a reply needs more. Every
// place a reply names is checked against what the parent can see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zendry::remote {

// The parent's side.
class PixelArea {
 public:
  PixelArea() = default;
  ~PixelArea();
  PixelArea(const PixelArea&) = delete;
  PixelArea& operator=(const PixelArea&) = delete;

  // A new, empty area in place of any earlier one; false with the reason.
  bool Create(std::string* why);
  // The file to hand the worker; -1 when none was made.
  int Descriptor() const { return fd_; }
  // Copies `size` bytes from `offset`; false with the reason when they are
  // not all inside the area.
  bool CopyOut(uint64_t offset, uint64_t size, void* out, std::string* why);
  // Gives the area's memory back to the system when it holds more than
  // `keep` bytes; the area keeps its size, and reads as zeros until
  // written again.
  void Release(uint64_t keep);
  // Bytes of the area that hold memory now (for tests).
  uint64_t ResidentBytes() const;
  void Close();

 private:
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  uint64_t mapped_ = 0;
};

// The worker's side: room for one reply's pixels at a time.
class PixelWriter {
 public:
  // Over the area on `fd`; one that is not there or not usable leaves
  // every reply inline.
  explicit PixelWriter(int fd);
  ~PixelWriter();
  PixelWriter(const PixelWriter&) = delete;
  PixelWriter& operator=(const PixelWriter&) = delete;

  // Room for `size` bytes after what this reply took so far, growing the
  // area; null when it cannot grow or would pass the reply's limit (those
  // bytes then go inline).
  uint8_t* Reserve(size_t size, uint64_t* offset);
  // The next reply starts at the area's start again and takes at most
  // `limit` bytes of it.
  void Restart(uint64_t limit) {
    used_ = 0;
    limit_ = limit;
  }
  // Bytes of the area that hold memory now.
  uint64_t HeldBytes() const;

 private:
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  uint64_t size_ = 0;
  uint64_t used_ = 0;
  uint64_t limit_ = 0;
};

}  // namespace zendry::remote
