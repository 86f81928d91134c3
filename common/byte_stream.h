// A growable in-memory output stream. Every encoder writes its whole output
// here and hands it on with DetachBlock.
//
// A growth that cannot get memory marks the stream failed: every later write
// is a no-op and Failed() stays true, so an encoder may check once after a
// run of writes. Nothing is ever written past the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_block.h"
#include "common/ref_counted.h"

namespace zendry {

class ByteStream final : public RefCounted {
 public:
  static constexpr size_t kDefaultStep = 4096;
  explicit ByteStream(size_t growth_step = kDefaultStep);

  void PutByte(uint8_t v) {
    if (length_ < capacity_ || Grow(1)) data_[length_++] = v;
  }
  void PutU16BE(uint16_t v);
  void PutU16LE(uint16_t v);
  void PutU24BE(uint32_t v);  // low 24 bits
  void PutU24LE(uint32_t v);
  void PutU32BE(uint32_t v);
  void PutU32LE(uint32_t v);
  void PutU64BE(uint32_t low, uint32_t high);
  void PutU64LE(uint32_t low, uint32_t high);
  void PutBytes(const void* bytes, size_t n);

  size_t Length() const { return length_; }
  // Shortens the stream to at most `length` bytes; returns the new length.
  size_t Truncate(size_t length);
  // Ensures room for n more bytes without further growth; false on failure.
  bool Reserve(size_t n) { return length_ + n <= capacity_ || Grow(n); }
  bool Failed() const { return failed_; }

  // The bytes written so far; valid until the next write.
  const uint8_t* Data() const { return data_; }
  // For patching bytes already written (lengths known only afterwards).
  uint8_t* MutableData() { return data_; }

  // Moves the bytes into a new block and leaves the stream empty. A stream
  // without data gives a block whose HasData is false; none only when the
  // block object itself cannot be made (the bytes are then freed).
  Ref<ByteBlock> DetachBlock();

 private:
  ~ByteStream() override;
  bool Grow(size_t needed);
  bool Fail();

  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t step_;
  bool failed_ = false;
};

}  // namespace zendry
