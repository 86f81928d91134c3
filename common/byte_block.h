// Read-only blocks of bytes handed from encoders to the PDF writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ref_counted.h"

namespace zendry {

class ByteBlock : public RefCounted {
 public:
  virtual bool HasData() const = 0;
  virtual const uint8_t* Data() const = 0;
  virtual size_t Size() const = 0;
};

// A zero-filled block of a size fixed at creation (bitmap storage).
class FixedByteBlock final : public ByteBlock {
 public:
  // None when the memory cannot be had.
  static Ref<FixedByteBlock> Create(size_t size);

  bool HasData() const override { return data_ != nullptr; }
  const uint8_t* Data() const override { return data_; }
  uint8_t* MutableData() { return data_; }
  size_t Size() const override { return size_; }

 private:
  FixedByteBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
  ~FixedByteBlock() override;
  uint8_t* data_;
  size_t size_;
};

// Takes over a block from std::malloc; frees it on destruction when it owns it.
class OwnedByteBlock final : public ByteBlock {
 public:
  OwnedByteBlock(uint8_t* data, size_t size, bool owns) : data_(data), size_(size), owns_(owns) {}

  bool HasData() const override { return data_ != nullptr; }
  const uint8_t* Data() const override { return data_; }
  size_t Size() const override { return size_; }

 private:
  ~OwnedByteBlock() override;
  uint8_t* data_;
  size_t size_;
  bool owns_;
};

}  // namespace zendry
