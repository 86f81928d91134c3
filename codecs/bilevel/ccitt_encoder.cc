// Each row is first reduced to its changing elements (the positions where
// the colour flips), found 64 pixels at a time from a bit mask of the row's
// bytes; the T.6 mode decisions then walk two short sorted lists with
// indices that only move forward, and the bits go through a 64-bit
// accumulator into a row buffer whose room is known in advance. A text page
// is mostly long white runs, so most of the work is building the masks.
#include "codecs/bilevel/ccitt_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/bilevel/detail/black_mask.h"
#include "codecs/bits/bit_writer.h"
#include "common/byte_stream.h"
#include "common/fail.h"
#include "common/page_image.h"

namespace zendry {
namespace {

struct Code {
  uint16_t bits;
  uint8_t length;
};

// T.4 Table 2: terminating codes, run lengths 0 to 63.
constexpr Code kWhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr Code kBlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// T.4 Table 3: make-up codes for 64, 128, ... 1728 (index run / 64 - 1).
constexpr Code kWhiteMakeUp[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8},
    {0x65, 8}, {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9},
    {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9},
    {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9},
};
constexpr Code kBlackMakeUp[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
// T.4 Table 3 extension: make-up codes 1792 to 2560, the same for both colours.
constexpr Code kExtendedMakeUp[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

// T.6 mode codes; the vertical ones indexed by a1 - b1 + 3.
constexpr Code kPass = {0x1, 4};
constexpr Code kHorizontal = {0x1, 3};
constexpr Code kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1},
                               {0x03, 3}, {0x03, 6}, {0x03, 7}};
constexpr Code kEol = {0x1, 12};

// The caller checks the row buffer's room once for each row.
using CcittBitWriter = BitWriter<ByteStuffing::kNone>;

inline void Put(CcittBitWriter& w, Code c) {
  w.PutBits(c.bits, c.length);
}

// T.4 4.1.1 run lengths, with the extended make-up codes beyond 1728.
void PutRun(CcittBitWriter& w, int32_t run, bool black) {
  if (run >= 2624) {
    const int32_t n = (run - 64) / 2560;
    for (int32_t i = 0; i < n; ++i) Put(w, kExtendedMakeUp[12]);
    run -= n * 2560;
  }
  if (run >= 64) {
    const int32_t index = run / 64 - 1;
    if (run >= 1792) {
      Put(w, kExtendedMakeUp[index - 27]);
    } else {
      Put(w, black ? kBlackMakeUp[index] : kWhiteMakeUp[index]);
    }
    run &= 63;
  }
  Put(w, black ? kBlackTerminating[run] : kWhiteTerminating[run]);
}

// Lists the changing elements of a row of one-byte pixels in display order
// and appends three sentinels at width. Changes alternate, the first one to
// black. Returns the number of real changes.
int32_t FindChanges(const uint8_t* row, int32_t width, int32_t* changes) {
  int32_t n = 0;
  uint64_t invert = 0;  // all ones while inside a black run
  for (int32_t base = 0; base < width; base += 64) {
    uint64_t m;
    if (width - base >= 64) {
      m = detail::BlackMask64(row + base);
    } else {
      uint8_t tail[64] = {};
      std::memcpy(tail, row + base, static_cast<size_t>(width - base));
      m = detail::BlackMask64(tail);
    }
    uint64_t t = m ^ invert;
    while (t) {
      const int b = std::countr_zero(t);
      if (base + b >= width) break;
      changes[n++] = base + b;
      invert = ~invert;
      t = (m ^ invert) & (~uint64_t{0} << b);
    }
  }
  changes[n] = changes[n + 1] = changes[n + 2] = width;
  return n;
}

// T.6 2.2 two-dimensional coding of one row, given the changing elements of
// the coding line (c) and the reference line (r), both with sentinels.
// Index i keeps a1 = c[i], so the colour at a0 is i mod 2 (0 white), the
// imaginary white element before the row included. Index j keeps b1 = r[j]
// with j of the parity whose changes lead to the colour opposite a0's.
void CodeRow(CcittBitWriter& writer, const int32_t* c, const int32_t* r, int32_t width) {
  CcittBitWriter w = writer;  // a local copy keeps the accumulator in registers
  int32_t a0 = 0;
  int32_t i = 0;
  int32_t j = 0;
  for (;;) {
    const int32_t a1 = c[i];
    const int32_t b1 = r[j];
    const int32_t b2 = r[j + 1];
    if (b2 < a1) {
      Put(w, kPass);
      a0 = b2;
    } else {
      const int32_t d = a1 - b1;
      if (d >= -3 && d <= 3) {
        Put(w, kVertical[d + 3]);
        a0 = a1;
        ++i;
      } else {
        const int32_t a2 = c[i + 1];
        const bool black = i & 1;
        Put(w, kHorizontal);
        PutRun(w, a1 - a0, black);
        PutRun(w, a2 - a1, !black);
        a0 = a2;
        i += 2;
      }
    }
    if (a0 >= width) {
      writer = w;
      return;
    }
    // b1 is the first change right of a0 leading to the colour opposite
    // a0's. The one before the old b1 may qualify; none earlier can.
    int32_t k = j > 0 ? j - 1 : 0;
    if ((k & 1) != (i & 1)) ++k;
    while (r[k] <= a0) k += 2;
    j = k;
  }
}

// CcittEncoder::Encode inside its allocation border.
bool EncodePage(const PageImage* image, int32_t k, Ref<ByteBlock>* result, std::string* error) {
  if (!image || image->Kind() != kKindBilevel) {
    Fail(error, "not a bi-level image");
    return false;
  }
  if (k >= 0) {
    Fail(error, "only two-dimensional coding (K < 0) is supported");
    return false;
  }
  const int32_t flags = image->Flags();
  const int32_t width = image->Width();
  const int32_t height = image->Height();
  if (flags < 0 || flags > 3) {
    Fail(error, "unknown orientation flags");
    return false;
  }
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    Fail(error, "image size out of range");
    return false;
  }
  if (!image->Pixels() || image->Stride() < width) {
    Fail(error, "image has no pixels");
    return false;
  }
  const bool right_to_left = flags & kRightToLeft;
  const bool bottom_up = flags & kBottomUp;

  // A mode costs at most 3 + 2 * (13 + 12) bits plus the extended codes of
  // its runs, and each mode moves a0 on by at least one pixel; the end
  // codes fit in the same slack.
  const size_t row_bound = (static_cast<size_t>(width) + 2) * 7 + 64;
  const size_t list_size = static_cast<size_t>(width) + 4;
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[row_bound]);
  std::unique_ptr<int32_t[]> lists(new (std::nothrow) int32_t[2 * list_size]);
  std::unique_ptr<uint8_t[]> reversed;
  if (right_to_left) reversed.reset(new (std::nothrow) uint8_t[width]);
  Ref<ByteStream> stream = MakeRef<ByteStream>(size_t{4096});
  if (!out || !lists || !stream || (right_to_left && !reversed)) {
    Fail(error, kOutOfMemory);
    return false;
  }
  int32_t* coding = lists.get();
  int32_t* reference = lists.get() + list_size;
  // The reference line of the first row is all white.
  reference[0] = reference[1] = reference[2] = width;

  CcittBitWriter writer(out.get());
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image->Row(bottom_up ? height - 1 - y : y);
    if (right_to_left) {
      std::reverse_copy(row, row + width, reversed.get());
      row = reversed.get();
    }
    FindChanges(row, width, coding);
    CodeRow(writer, coding, reference, width);
    std::swap(coding, reference);
    stream->PutBytes(out.get(), static_cast<size_t>(writer.Cursor() - out.get()));
    writer.Rewind(out.get());
  }
  // Six EOLs: the first two are the T.6 end-of-facsimile block.
  for (int i = 0; i < 6; ++i) Put(writer, kEol);
  writer.Finish(0);
  stream->PutBytes(out.get(), static_cast<size_t>(writer.Cursor() - out.get()));
  if (stream->Failed()) {
    Fail(error, "out of memory for the coded data");
    return false;
  }
  Ref<ByteBlock> block = stream->DetachBlock();
  if (!block || !block->HasData()) {
    Fail(error, "out of memory for the coded data");
    return false;
  }
  *result = std::move(block);
  return true;
}

}  // namespace

bool CcittEncoder::Encode(const PageImage* image, int32_t k, Ref<ByteBlock>* result,
                          std::string* error) {
  return FailOnOutOfMemory(error, [&] { return EncodePage(image, k, result, error); });
}

}  // namespace zendry
