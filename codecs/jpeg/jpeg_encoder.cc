// JPEG baseline encoder: two passes, with Huffman tables optimal for the
// image (T.81 K.2).
//
// The statistics pass converts, transforms and quantises every block and
// keeps its Huffman symbols (symbol, table, extra bits in one word) while
// counting them; only one MCU row of samples is ever held. After the tables
// are built and the headers written, the coding pass only turns the kept
// symbols into codes. Emitting from symbols gives the same bits as coding
// the blocks again, at a fraction of the work.
#include "codecs/jpeg/jpeg_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/bits/bit_writer.h"
#include "codecs/jpeg/detail/jpeg_kernels.h"
#include "codecs/jpeg/detail/jpeg_tables.h"
#include "common/byte_stream.h"
#include "common/fail.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zendry {
namespace {

using jpeg::HuffmanCodes;
using jpeg::HuffmanTableBits;
using jpeg::JpegKernels;
using jpeg::QuantDivisors;

// A frame header holds 16-bit sizes (T.81 B.2.2).
constexpr int32_t kMaxSide = 65535;
// Huffman table slots: DC luminance, DC chrominance, AC luminance, AC chrominance.
enum { kDcLuma = 0, kDcChroma = 1, kAcLuma = 2, kAcChroma = 3 };
constexpr uint32_t kEob = 0x00, kZrl = 0xF0;
constexpr size_t kStageBytes = 8192;
// Room past kStageBytes, checked for only once per group of codes that can
// fill it (or for the bit writer's last bytes).
constexpr size_t kStageSpare = 64;

// The size category of T.81: 0 gives 0, 1 gives 1, 5 gives 3. Zero has its own case because
// __builtin_clz(0) is undefined.
inline int BitLength(uint32_t v) {
  return v ? 32 - __builtin_clz(v) : 0;
}

// Bit i set when zz[i] != 0.
inline uint64_t NonzeroMask(const int16_t* zz) {
#if defined(__SSE2__)
  uint64_t zero = 0;
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i + 8));
    // A compare leaves 0xFFFF in zero lanes; the signed pack keeps that as 0xFF and puts a before
    // b, so movemask bit j belongs to zz[16 * i + j]. The mask marks zeros, hence the inversion on
    // return.
    const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, z), _mm_cmpeq_epi16(b, z));
    zero |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(eq))) << (16 * i);
  }
  return ~zero;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(zz[i] != 0) << i;
  return mask;
#endif
}

class EncodeJob {
 public:
  explicit EncodeJob(const JpegKernels& kernels) : k_(kernels) {}
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  bool Run(const PageImage& image, float quality, Ref<ByteBlock>* result, std::string* error);

 private:
  bool SetUp(const PageImage& image, float quality, std::string* error);
  bool StatisticsPass();
  void TakeRow(int32_t y);
  bool CodeMcuRow();
  uint32_t* CodeBlock(const int16_t* zz, int component, uint32_t* out);
  bool GrowSymbols(size_t more);
  bool BuildTables();
  void WriteHeaders();
  void EmitSymbols();

  const JpegKernels& k_;
  PageKind kind_ = kKindBgrx;
  int32_t width_ = 0, height_ = 0, flags_ = 0, bpp_ = 1;
  ptrdiff_t stride_ = 0;
  const uint8_t* pixels_ = nullptr;
  int components_ = 1;
  int mcu_ = 8;  // MCU width and height
  int32_t padded_width_ = 0;
  // Rows filled in the current MCU row: TakeRow writes at this index, CodeMcuRow sets it back to
  // 0.
  int rows_held_ = 0;

  // One allocation: Y (or grey), Cb and Cr planes of mcu_ rows, the 2x2
  // averaged chroma (8 rows each), and a row for right-to-left sources.
  std::unique_ptr<uint8_t[]> rows_;
  uint8_t* plane_[3] = {};
  uint8_t* small_[2] = {};
  uint8_t* reversed_ = nullptr;

  QuantDivisors divisors_[2];
  uint8_t quant_[2][64];
  // Last quantised DC value of each component. Cb and Cr share Huffman slots but need separate
  // predictors.
  int32_t predictor_[3] = {};
  uint32_t counts_[4][256] = {};

  // Kept symbols: bits 0-7 symbol, 8-9 table slot, 10 up the extra bits.
  // Grown with realloc, which moves a large block's pages instead of
  // copying them: at high quality the estimate falls short several times.
  struct Free {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], Free> symbols_;
  size_t symbol_count_ = 0, symbol_capacity_ = 0;

  HuffmanTableBits huffman_tables_[4];
  uint32_t code_table_[1024] = {};  // per slot and symbol: code << 5 | length
  Ref<ByteStream> stream_;
  uint8_t stage_[kStageBytes + kStageSpare];
};

bool EncodeJob::SetUp(const PageImage& image, float quality, std::string* error) {
  char text[160];
  kind_ = image.Kind();
  width_ = image.Width();
  height_ = image.Height();
  flags_ = image.Flags();
  stride_ = image.Stride();
  pixels_ = image.Pixels();
  if (kind_ != kKindBgrx && kind_ != kKindBgr && kind_ != kKindGrey) {
    std::snprintf(text, sizeof text, "image kind %d is neither colour nor grey", kind_);
    return Fail(error, text);
  }
  if (width_ <= 0 || height_ <= 0) {
    std::snprintf(text, sizeof text, "image size %dx%d is empty", width_, height_);
    return Fail(error, text);
  }
  if (width_ > kMaxSide || height_ > kMaxSide) {
    std::snprintf(text, sizeof text, "image size %dx%d passes the JPEG limit of %d pixels a side",
                  width_, height_, kMaxSide);
    return Fail(error, text);
  }
  bpp_ = BytesPerPixel(kind_);
  if (stride_ < static_cast<ptrdiff_t>(width_) * bpp_) {
    std::snprintf(text, sizeof text, "row stride %d is less than %d pixels need",
                  static_cast<int>(stride_), width_);
    return Fail(error, text);
  }
  if (!pixels_) return Fail(error, "image has no pixels");
  if (std::isnan(quality)) return Fail(error, "quality is not a number");
  if (quality > 1.0f) quality = 1.0f;

  components_ = kind_ == kKindGrey ? 1 : 3;
  mcu_ = components_ == 3 ? 16 : 8;
  padded_width_ = (width_ + mcu_ - 1) / mcu_ * mcu_;
  const size_t plane = static_cast<size_t>(padded_width_) * mcu_;
  const size_t small = static_cast<size_t>(padded_width_ / 2) * 8;
  const size_t total = plane * components_ + (components_ == 3 ? 2 * small : 0) +
                       static_cast<size_t>(width_) * bpp_ + 64;
  rows_.reset(new uint8_t[total]);
  uint8_t* p = rows_.get();
  for (int c = 0; c < components_; ++c, p += plane) plane_[c] = p;
  if (components_ == 3) {
    small_[0] = p;
    small_[1] = p + small;
    p += 2 * small;
  }
  reversed_ = p;

  const int32_t scale = jpeg::QualityScale(quality);
  for (int t = 0; t < 2; ++t) {
    jpeg::MakeQuantTable(t, scale, quant_[t]);
    jpeg::MakeQuantDivisors(quant_[t], &divisors_[t]);
  }

  // Start with room for about eight symbols a block; grown by half when short.
  const size_t blocks =
      static_cast<size_t>(padded_width_ / 8) * ((height_ + 7) / 8) * (components_ == 3 ? 3 : 2) / 2;
  if (!GrowSymbols(blocks * 8 + 4096)) return Fail(error, "out of memory for the symbols");
  stream_ = MakeRef<ByteStream>(ByteStream::kDefaultStep);
  if (!stream_) return Fail(error, "out of memory for the output");
  return true;
}

bool EncodeJob::GrowSymbols(size_t more) {
  if (symbol_count_ + more <= symbol_capacity_) return true;
  size_t capacity = symbol_capacity_ + symbol_capacity_ / 2;
  if (capacity < symbol_count_ + more) capacity = symbol_count_ + more;
  if (capacity > SIZE_MAX / sizeof(uint32_t)) return false;
  auto* grown = static_cast<uint32_t*>(std::realloc(symbols_.get(), capacity * sizeof(uint32_t)));
  if (!grown) return false;
  static_cast<void>(symbols_.release());  // realloc took the old block
  symbols_.reset(grown);
  symbol_capacity_ = capacity;
  return true;
}

void EncodeJob::TakeRow(int32_t y) {
  // y counts rows from the top of the picture; a bottom-up image stores that row counted from the
  // other end.
  const int32_t stored = (flags_ & kBottomUp) ? height_ - 1 - y : y;
  const uint8_t* src = pixels_ + static_cast<ptrdiff_t>(stored) * stride_;
  if (flags_ & kRightToLeft) {
    // Mirrors whole pixels, not bytes, so the channel order survives. This comes before the edge
    // padding, which must extend the right side of the picture as seen.
    for (int32_t x = 0; x < width_; ++x) {
      std::memcpy(reversed_ + static_cast<ptrdiff_t>(width_ - 1 - x) * bpp_,
                  src + static_cast<ptrdiff_t>(x) * bpp_, bpp_);
    }
    src = reversed_;
  }
  const size_t offset = static_cast<size_t>(rows_held_) * padded_width_;
  if (components_ == 1) {
    std::memcpy(plane_[0] + offset, src, width_);
  } else if (kind_ == kKindBgrx) {
    k_.convert_bgrx(src, width_, plane_[0] + offset, plane_[1] + offset, plane_[2] + offset);
  } else {
    k_.convert_bgr(src, width_, plane_[0] + offset, plane_[1] + offset, plane_[2] + offset);
  }
  for (int c = 0; c < components_; ++c) {
    uint8_t* row = plane_[c] + offset;
    // Repeats the last pixel up to padded_width_, so blocks across the edge see no false step.
    // SetUp refused empty widths, so row[width_ - 1] exists.
    std::memset(row + width_, row[width_ - 1], padded_width_ - width_);
  }
  ++rows_held_;
}

// Appends the symbols of one quantised zigzag block at out, counts each one, and returns the new
// end. The caller must have reserved 64 entries. component is 0 for Y or grey, 1 for Cb and 2 for
// Cr; it picks the predictor, while both chroma components use the same table slots.
uint32_t* EncodeJob::CodeBlock(const int16_t* zz, int component, uint32_t* out) {
  const uint32_t dc = component ? kDcChroma : kDcLuma;
  const uint32_t ac = component ? kAcChroma : kAcLuma;
  // DC difference, T.81 F.1.2.1: category, then the low bits of diff
  // (of diff - 1 when negative).
  const int32_t diff = zz[0] - predictor_[component];
  predictor_[component] = zz[0];
  uint32_t magnitude = diff < 0 ? -diff : diff;
  uint32_t size = BitLength(magnitude);
  // For diff = 5 the size is 3 and the extra bits are 101; for diff = -3 the size is 2 and (-4 &
  // 3) gives 00. For diff = 0 the mask is empty, so only the category is sent.
  uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << size) - 1);
  *out++ = extra << 10 | dc << 8 | size;
  ++counts_[dc][size];

  // AC run lengths, T.81 F.1.2.2, walking only the nonzero coefficients.
  uint64_t mask = NonzeroMask(zz) & ~uint64_t{1};
  int last = 0;
  uint32_t* ac_counts = counts_[ac];
  while (mask) {
    const int k = __builtin_ctzll(mask);
    // Clears the lowest set bit, so k rises through the nonzero coefficients.
    mask &= mask - 1;
    int run = k - last - 1;
    last = k;
    // With last = 0 and the next nonzero value at k = 20, run is 19: one ZRL takes 16 and leaves
    // 3. If that value is 2, its size is 2 and the symbol is 0x32. Trailing zeros do not get here,
    // since a run is only measured up to a nonzero value.
    while (run >= 16) {
      *out++ = ac << 8 | kZrl;
      ++ac_counts[kZrl];
      run -= 16;
    }
    const int32_t v = zz[k];
    magnitude = v < 0 ? -v : v;
    size = BitLength(magnitude);
    extra = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
    const uint32_t symbol = static_cast<uint32_t>(run) << 4 | size;
    *out++ = extra << 10 | ac << 8 | symbol;
    ++ac_counts[symbol];
  }
  // A nonzero coefficient 63 ends the block by itself; otherwise EOB covers the remaining zeros,
  // including a block with no AC values at all.
  if (last != 63) {
    *out++ = ac << 8 | kEob;
    ++ac_counts[kEob];
  }
  return out;
}

bool EncodeJob::CodeMcuRow() {
  const int blocks_per_mcu = components_ == 3 ? 6 : 1;
  const int mcus = padded_width_ / mcu_;
  // A block gives at most 64 symbols: ZRLs only stand for 16 zeros each.
  if (!GrowSymbols(static_cast<size_t>(mcus) * blocks_per_mcu * 64)) return false;
  uint32_t* out = symbols_.get() + symbol_count_;
  alignas(32) int16_t zz[64];
  const ptrdiff_t pw = padded_width_;
  if (components_ == 1) {
    for (int m = 0; m < mcus; ++m) {
      k_.transform_block(plane_[0] + 8 * m, pw, divisors_[0], zz);
      out = CodeBlock(zz, 0, out);
    }
  } else {
    const int half = padded_width_ / 2;
    for (int c = 0; c < 2; ++c) {
      const uint8_t* src = plane_[1 + c];
      for (int r = 0; r < 8; ++r) {
        k_.downsample(src + 2 * r * pw, src + (2 * r + 1) * pw, half, r & 1, small_[c] + r * half);
      }
    }
    for (int m = 0; m < mcus; ++m) {
      const uint8_t* y = plane_[0] + 16 * m;
      k_.transform_block(y, pw, divisors_[0], zz);
      out = CodeBlock(zz, 0, out);
      k_.transform_block(y + 8, pw, divisors_[0], zz);
      out = CodeBlock(zz, 0, out);
      k_.transform_block(y + 8 * pw, pw, divisors_[0], zz);
      out = CodeBlock(zz, 0, out);
      k_.transform_block(y + 8 * pw + 8, pw, divisors_[0], zz);
      out = CodeBlock(zz, 0, out);
      k_.transform_block(small_[0] + 8 * m, half, divisors_[1], zz);
      out = CodeBlock(zz, 1, out);
      k_.transform_block(small_[1] + 8 * m, half, divisors_[1], zz);
      out = CodeBlock(zz, 2, out);
    }
  }
  symbol_count_ = out - symbols_.get();
  rows_held_ = 0;
  return true;
}

bool EncodeJob::StatisticsPass() {
  // Takes rows in picture order, whatever the storage order. The && matters: CodeMcuRow runs only
  // when the planes are full, and false here means the symbols could not grow.
  for (int32_t y = 0; y < height_; ++y) {
    TakeRow(y);
    if (rows_held_ == mcu_ && !CodeMcuRow()) return false;
  }
  // A colour image 17 rows high leaves one row here, which is copied into the other 15 before
  // coding.
  if (rows_held_ > 0) {
    // The last MCU row repeats its last image row (T.81 A.2.4 leaves the choice).
    const size_t row_bytes = padded_width_;
    for (int c = 0; c < components_; ++c) {
      const uint8_t* last = plane_[c] + (rows_held_ - 1) * row_bytes;
      for (int r = rows_held_; r < mcu_; ++r)
        std::memcpy(plane_[c] + r * row_bytes, last, row_bytes);
    }
    if (!CodeMcuRow()) return false;
  }
  return true;
}

bool EncodeJob::BuildTables() {
  for (int t = 0; t < 4; ++t) {
    // A grey image has no chroma symbols, so these slots keep zero counts and zero codes.
    if (components_ == 1 && (t == kDcChroma || t == kAcChroma)) continue;
    const bool is_dc = t == kDcLuma || t == kDcChroma;
    // DC symbols are bare size categories, 0 to 11 here, while an AC symbol can use the full byte.
    jpeg::BuildOptimalHuffman(counts_[t], is_dc ? 12 : 256, &huffman_tables_[t]);
    HuffmanCodes codes;
    if (!jpeg::DeriveHuffmanCodes(huffman_tables_[t], &codes)) return false;
    for (int s = 0; s < 256; ++s) {
      // A length of at most 16 fits the low 5 bits. The index equals the low ten bits of a kept
      // symbol: AC luminance symbol 0x32 is entry 2 * 256 + 50 = 562.
      code_table_[t * 256 + s] = static_cast<uint32_t>(codes.code[s]) << 5 | codes.length[s];
    }
  }
  return true;
}

// Writes everything from SOI through the scan header. It must follow BuildTables, since the DHT
// segments carry the finished tables. Segment lengths count their own two bytes but not the
// marker.
void EncodeJob::WriteHeaders() {
  ByteStream& s = *stream_;
  auto marker = [&](uint8_t m) {
    s.PutByte(0xFF);
    s.PutByte(m);
  };
  marker(0xD8);  // SOI
  marker(0xE0);  // APP0, JFIF 1.01, no units, 1:1, no thumbnail
  s.PutU16BE(16);
  for (char ch : {'J', 'F', 'I', 'F', '\0'}) s.PutByte(static_cast<uint8_t>(ch));
  for (uint8_t b : {1, 1, 0}) s.PutByte(b);
  s.PutU16BE(1);
  s.PutU16BE(1);
  s.PutByte(0);
  s.PutByte(0);
  const int quant_tables = components_ == 3 ? 2 : 1;
  for (int t = 0; t < quant_tables; ++t) {
    marker(0xDB);
    // 67 is 2 length bytes, 1 byte of precision and table number, and 64 entries. quant_ is
    // already in the zigzag order the segment calls for.
    s.PutU16BE(67);
    s.PutByte(static_cast<uint8_t>(t));
    for (int k = 0; k < 64; ++k) s.PutByte(quant_[t][k]);
  }
  marker(0xC0);
  s.PutU16BE(static_cast<uint16_t>(8 + 3 * components_));
  s.PutByte(8);
  s.PutU16BE(static_cast<uint16_t>(height_));
  s.PutU16BE(static_cast<uint16_t>(width_));
  s.PutByte(static_cast<uint8_t>(components_));
  for (int c = 0; c < components_; ++c) {
    s.PutByte(static_cast<uint8_t>(c + 1));
    // High nibble horizontal, low nibble vertical sampling: luma 2x2 against chroma 1x1 makes the
    // 16x16 MCU that CodeMcuRow produces.
    s.PutByte(components_ == 3 && c == 0 ? 0x22 : 0x11);
    s.PutByte(c == 0 ? 0 : 1);
  }
  // Grey stops after the first two entries, so the luminance tables must come first.
  const int order[4] = {kDcLuma, kAcLuma, kDcChroma, kAcChroma};
  for (int i = 0; i < (components_ == 3 ? 4 : 2); ++i) {
    const int t = order[i];
    const HuffmanTableBits& huffman = huffman_tables_[t];
    marker(0xC4);
    // 19 is 2 length bytes, 1 byte of class and table number, and the 16 code counts.
    s.PutU16BE(static_cast<uint16_t>(19 + huffman.value_count));
    const bool is_ac = t == kAcLuma || t == kAcChroma;
    const bool chroma = t == kDcChroma || t == kAcChroma;
    s.PutByte(static_cast<uint8_t>((is_ac ? 0x10 : 0) | (chroma ? 1 : 0)));
    for (int l = 1; l <= 16; ++l) s.PutByte(huffman.bits[l]);
    for (int v = 0; v < huffman.value_count; ++v) s.PutByte(huffman.values[v]);
  }
  marker(0xDA);
  s.PutU16BE(static_cast<uint16_t>(6 + 2 * components_));
  s.PutByte(static_cast<uint8_t>(components_));
  for (int c = 0; c < components_; ++c) {
    s.PutByte(static_cast<uint8_t>(c + 1));
    // DC table in the high nibble, AC table in the low one: both 0 for Y, both 1 for chroma.
    s.PutByte(c == 0 ? 0x00 : 0x11);
  }
  // Baseline scans state the full spectral range 0 to 63 and no successive approximation.
  s.PutByte(0);
  s.PutByte(63);
  s.PutByte(0);
}

void EncodeJob::EmitSymbols() {
  // The coded size is known from the counts; reserve it, with room for the
  // stuffed zeros of a typical stream (about one byte in 256), at once.
  // Should stuffing pass that, the stream grows by an eighth at a time.
  uint64_t bits = 0;
  for (int t = 0; t < 4; ++t) {
    for (int s = 0; s < 256; ++s) {
      if (counts_[t][s])
        bits += uint64_t{counts_[t][s]} * ((code_table_[t * 256 + s] & 31) + (s & 15));
    }
  }
  size_t room = bits / 8 + bits / 256 + kStageBytes;
  if (!stream_->Reserve(room)) return;
  auto flush = [&](size_t n) {
    if (n > room) {
      room = n > stream_->Length() / 8 ? n : stream_->Length() / 8;
      if (!stream_->Reserve(room)) room = 0;
    }
    stream_->PutBytes(stage_, n);
    room = room > n ? room - n : 0;
  };

  // A code writes 8 bytes at most (a word, every byte stuffed), so the
  // stage's spare bytes hold a group of codes between checks of its fill.
  BitWriter<ByteStuffing::kZeroAfterFf> w(stage_);
  const uint8_t* const stage_end = stage_ + kStageBytes;
  const uint32_t* table = code_table_;
  for (size_t i = 0; i < symbol_count_;) {
    const size_t group_end = std::min(symbol_count_, i + kStageSpare / 8);
    for (; i < group_end; ++i) {
      const uint32_t e = symbols_[i];
      const uint32_t code = table[e & 1023];
      const int extra_bits = e & 15;
      w.PutBits((code >> 5) << extra_bits | (e >> 10), (code & 31) + extra_bits);
    }
    if (w.Cursor() >= stage_end) {
      flush(static_cast<size_t>(w.Cursor() - stage_));
      w.Rewind(stage_);
    }
  }
  // The last partial byte is filled with 1-bits (T.81 F.1.2.3).
  w.Finish(1);
  flush(static_cast<size_t>(w.Cursor() - stage_));
  stream_->PutByte(0xFF);
  stream_->PutByte(0xD9);  // EOI
}

bool EncodeJob::Run(const PageImage& image, float quality, Ref<ByteBlock>* result,
                    std::string* error) {
  if (!SetUp(image, quality, error)) return false;
  if (!StatisticsPass()) return Fail(error, "out of memory for the symbols");
  if (!BuildTables()) return Fail(error, "internal error: Huffman table overflow");
  WriteHeaders();
  EmitSymbols();
  symbols_.reset();
  if (stream_->Failed()) return Fail(error, "out of memory for the output");
  Ref<ByteBlock> block = stream_->DetachBlock();
  if (!block || !block->HasData()) return Fail(error, "out of memory for the output");
  *result = std::move(block);
  return true;
}

}  // namespace

bool JpegEncoder::Encode(const PageImage& image, float quality, Ref<ByteBlock>* result,
                         std::string* error) {
  if (!result) return Fail(error, "no place for the result");
  return FailOnOutOfMemory(error, [&] {
    // The job holds an 8 KiB stage and the code tables: too big for the stack.
    const auto job = std::make_unique<EncodeJob>(jpeg::ActiveKernels());
    return job->Run(image, quality, result, error);
  });
}

}  // namespace zendry
