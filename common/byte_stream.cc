#include "common/byte_stream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace zendry {

ByteStream::ByteStream(size_t growth_step) : step_(growth_step ? growth_step : kDefaultStep) {}

ByteStream::~ByteStream() {
  std::free(data_);
}

// Freezing the capacity at the length keeps the inline fast paths from
// writing into the spare room of a failed stream.
bool ByteStream::Fail() {
  failed_ = true;
  capacity_ = length_;
  return false;
}

bool ByteStream::Grow(size_t needed) {
  if (failed_) return false;
  // Capacity grows by whole steps, at least one more than the write needs
  // and at least half the capacity so far: a fixed step would copy the
  // whole buffer again every few kilobytes, quadratic in the stream's size.
  const size_t limit = std::numeric_limits<size_t>::max();
  const size_t wanted = needed > capacity_ / 2 ? needed : capacity_ / 2;
  const size_t steps = wanted / step_ + 1;
  if (steps > (limit - capacity_) / step_) return Fail();
  const size_t capacity = steps * step_ + capacity_;
  auto* data = static_cast<uint8_t*>(std::malloc(capacity));
  if (!data) return Fail();
  if (length_) std::memcpy(data, data_, length_);
  std::free(data_);
  data_ = data;
  capacity_ = capacity;
  return true;
}

void ByteStream::PutU16BE(uint16_t v) {
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  PutBytes(b, 2);
}
void ByteStream::PutU16LE(uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  PutBytes(b, 2);
}
void ByteStream::PutU24BE(uint32_t v) {
  const uint8_t b[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  PutBytes(b, 3);
}
void ByteStream::PutU24LE(uint32_t v) {
  const uint8_t b[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
  PutBytes(b, 3);
}
void ByteStream::PutU32BE(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  PutBytes(b, 4);
}
void ByteStream::PutU32LE(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  PutBytes(b, 4);
}
void ByteStream::PutU64BE(uint32_t low, uint32_t high) {
  PutU32BE(high);
  PutU32BE(low);
}
void ByteStream::PutU64LE(uint32_t low, uint32_t high) {
  PutU32LE(low);
  PutU32LE(high);
}

void ByteStream::PutBytes(const void* bytes, size_t n) {
  if (n == 0) return;
  if (length_ + n > capacity_ && !Grow(n)) return;
  std::memcpy(data_ + length_, bytes, n);
  length_ += n;
}

size_t ByteStream::Truncate(size_t length) {
  if (length < length_) {
    length_ = length;
    if (failed_) capacity_ = length_;
  }
  return length_;
}

Ref<ByteBlock> ByteStream::DetachBlock() {
  uint8_t* data = length_ ? data_ : nullptr;
  if (!length_) std::free(data_);
  auto block = MakeRef<OwnedByteBlock>(data, length_, true);
  if (!block) std::free(data);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return block;
}

}  // namespace zendry
