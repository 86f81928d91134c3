// Generic region coding (T.88 6.2.5.3, 6.2.5.7) with typical prediction off.
//
// The context of a pixel is made of up to three groups of neighbours, one per
// row (y-2, y-1, y), each read as a binary number with its leftmost pixel
// most significant. Moving one pixel right shifts every group left by one, so
// the whole context advances with one shift, one mask dropping each group's
// old leftmost bit, and three new bits ORed in: the pixel just coded, and the
// pixels entering the windows of the two rows above. Those rows are read a
// byte at a time into 16-bit windows; the current row is read straight from
// the bitmap. Only the row ends are tested, never each pixel.
#include "codecs/bilevel/jbig2_generic_region.h"

#include <cstring>

#include "codecs/bilevel/detail/context_block.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "common/fail.h"

namespace zendry {
namespace {

// The nominal templates of T.88 Figures 3 to 6 as group widths and the
// rightmost pixel of each group of the rows above, relative to x.
struct TemplateShape {
  int a_bits;   // row y-2
  int a_right;  // x + a_right is its rightmost pixel
  int b_bits;   // row y-1
  int b_right;
  int c_bits;  // row y, pixels x - c_bits .. x - 1
};

constexpr TemplateShape kShapes[4] = {
    {5, 2, 7, 3, 4},
    {4, 2, 6, 3, 3},
    {3, 1, 5, 2, 2},
    {0, 0, 6, 2, 4},
};

// A1X, A1Y ... as written in the segment: the nominal positions, which are
// exactly the pixels kShapes reads (T.88 6.2.5.3).
constexpr int8_t kAt0[8] = {3, -1, -3, -1, 2, -2, -2, -2};
constexpr int8_t kAt1[2] = {3, -1};
constexpr int8_t kAt23[2] = {2, -1};

template <int T>
struct Shape {
  static constexpr TemplateShape s = kShapes[T];
  static constexpr int kShiftB = s.c_bits;
  static constexpr int kShiftA = s.c_bits + s.b_bits;
  static constexpr int kBits = s.a_bits + s.b_bits + s.c_bits;
  static constexpr uint32_t kKeep = ((1u << kBits) - 1) & ~(1u | (1u << kShiftB) | (1u << kShiftA));
};

// Reads byte k of a row above, as 0 outside the bitmap and with the pad bits
// of the last byte masked off, whatever the producer left there.
struct RowReader {
  const uint8_t* row;  // null above the top
  int32_t last;        // index of the last byte
  uint8_t last_mask;

  uint32_t operator()(int32_t k) const {
    if (!row || k > last) return 0;
    return k < last ? row[k] : (row[k] & last_mask);
  }
};

// Codes n pixels (n == 8 unless it is the row's last byte) of one byte of the
// current row. w1 and w2 hold bytes k and k+1 of the rows above.
template <int T, bool kFull>
inline __attribute__((always_inline)) void CodeByte(detail::MqRegisters& r, ContextState* cx,
                                                    uint32_t& ctx, uint32_t byte, uint32_t w1,
                                                    uint32_t w2, int n) {
  using S = Shape<T>;
  constexpr int kCount = kFull ? 8 : 7;
#pragma GCC unroll 8
  for (int i = 0; i < kCount; ++i) {
    if (!kFull && i >= n) break;
    const uint32_t bit = (byte >> (7 - i)) & 1;
    r.Encode(cx + ctx, bit);
    uint32_t next = ((ctx << 1) & S::kKeep) | bit;
    next |= ((w1 >> (14 - i - S::s.b_right)) & 1) << S::kShiftB;
    if constexpr (S::s.a_bits > 0) {
      next |= ((w2 >> (14 - i - S::s.a_right)) & 1) << S::kShiftA;
    }
    ctx = next;
  }
}

// Runs of white bytes in the all-white context. When white is that
// context's more probable symbol and A stays at or above 0x8000 throughout,
// each pixel's step is A -= Qe, C += Qe with no renormalisation and no change
// of state, so the steps are done at once: the bytes are those of the pixel
// loop. White areas then cost a test per byte instead of a coding step per
// pixel. WhiteRoom is how many white bytes can be coded so (0 when none);
// the pixel loop takes the byte that would renormalise.
inline int32_t WhiteRoom(const detail::MqRegisters& r, const ContextState* cx) {
  const uint32_t state = cx[0];
  if (state & 1) return 0;
  const uint32_t q8 = detail::kMq.qe[state] * 8;
  return r.a < 0x8000 + q8 ? 0 : static_cast<int32_t>((r.a - 0x8000) / q8);
}

inline void CodeWhiteBytes(detail::MqRegisters& r, const ContextState* cx, int32_t n) {
  const uint32_t q8n = detail::kMq.qe[cx[0]] * 8 * static_cast<uint32_t>(n);
  r.a -= q8n;
  r.c += q8n;
}

// Number of bytes from k + 1 on, before `end`, that are 0 in `cur` and whose
// own and following bytes are 0 in both rows above (null rows are white).
inline int32_t WhiteBytesAfter(const uint8_t* cur, const uint8_t* up1, const uint8_t* up2,
                               int32_t k, int32_t end) {
  auto load = [](const uint8_t* row, int32_t at) -> uint64_t {
    if (!row) return 0;
    uint64_t v;
    std::memcpy(&v, row + at, 8);
    return v;
  };
  int32_t j = k + 1;
  // Bytes j .. j + 7 of `cur` and j .. j + 8 of the rows above.
  while (j + 8 < end) {
    if (load(cur, j) | load(up1, j) | load(up1, j + 1) | load(up2, j) | load(up2, j + 1)) break;
    j += 8;
  }
  while (j < end && !cur[j] && !(up1 && (up1[j] | up1[j + 1])) && !(up2 && (up2[j] | up2[j + 1]))) {
    ++j;
  }
  return j - (k + 1);
}

template <int T>
void CodeRegion(MqEncoder& encoder, ContextState* cx, const BiLevelBitmap& bitmap) {
  using S = Shape<T>;
  const int32_t width = bitmap.Width();
  const int32_t height = bitmap.Height();
  const int32_t stride = bitmap.Stride();
  const int32_t last = stride - 1;
  const int tail = width - 8 * last;  // pixels in the last byte, 1 to 8
  const uint8_t last_mask = static_cast<uint8_t>(0xFF00u >> tail);

  detail::MqRegisters r = encoder.SaveRegisters();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* cur = bitmap.Row(y);
    const uint8_t* row1 = y >= 1 ? bitmap.Row(y - 1) : nullptr;
    const uint8_t* row2 = y >= 2 ? bitmap.Row(y - 2) : nullptr;
    const RowReader up1{row1, last, last_mask};
    const RowReader up2{row2, last, last_mask};
    uint32_t w1 = up1(0);
    uint32_t w2 = up2(0);
    // At x = 0 only the pixels at and right of x are inside.
    uint32_t ctx = (w1 >> (7 - S::s.b_right)) << S::kShiftB;
    if constexpr (S::s.a_bits > 0) ctx |= (w2 >> (7 - S::s.a_right)) << S::kShiftA;
    for (int32_t k = 0; k < last; ++k) {
      w1 = ((w1 << 8) | up1(k + 1)) & 0xFFFF;
      w2 = ((w2 << 8) | up2(k + 1)) & 0xFFFF;
      if ((ctx | cur[k] | ((w1 >> (7 - S::s.b_right)) & 0xFF) |
           (S::s.a_bits > 0 ? (w2 >> (7 - S::s.a_right)) & 0xFF : 0)) == 0) {
        // Byte k is white in the white context; so are the bytes after it
        // whose neighbourhoods are white too, as far as A has room (the
        // scan never passes what can be coded, and the row's last byte is
        // left to the pixel loop).
        const int32_t room = WhiteRoom(r, cx);
        if (room > 0) {
          const int32_t end = room < last - k ? k + room : last;
          const int32_t run =
              1 + WhiteBytesAfter(cur, row1, S::s.a_bits > 0 ? row2 : nullptr, k, end);
          CodeWhiteBytes(r, cx, run);
          // The windows as the pixel loop leaves them after byte k + run - 1.
          k += run - 1;
          w1 = up1(k + 1);
          w2 = up2(k + 1);
          continue;
        }
      }
      CodeByte<T, true>(r, cx, ctx, cur[k], w1, w2, 8);
    }
    w1 = (w1 << 8) & 0xFFFF;
    w2 = (w2 << 8) & 0xFFFF;
    if (tail == 8) {
      CodeByte<T, true>(r, cx, ctx, cur[last], w1, w2, 8);
    } else {
      CodeByte<T, false>(r, cx, ctx, cur[last], w1, w2, tail);
    }
  }
  encoder.RestoreRegisters(r);
}

}  // namespace

uint32_t GenericRegionContextCount(int template_id) {
  switch (template_id) {
    case 0: return 65536;
    case 1: return 8192;
    case 2:
    case 3: return 1024;
    default: return 0;
  }
}

bool GenericRegionCoder::Setup(MqEncoder* encoder, int template_id, bool typical_prediction,
                               std::string* error) {
  const uint32_t count = GenericRegionContextCount(template_id);
  if (!encoder) return Fail(error, "no arithmetic encoder for the generic region");
  if (count == 0) return Fail(error, "generic region template must be 0 to 3");
  if (typical_prediction) return Fail(error, "typical prediction is not supported");
  encoder_ = Ref<MqEncoder>::Share(encoder);
  template_ = static_cast<uint8_t>(template_id);
  if (!detail::ClearContexts(count, &storage_, &contexts_)) return Fail(error, kOutOfMemory);
  return true;
}

bool EncodeGenericRegion(GenericRegionCoder& coder, const BiLevelBitmap& bitmap) {
  MqEncoder* encoder = coder.Encoder();
  if (!encoder || !encoder->IsCoding() || !coder.Contexts() || !bitmap.HasStorage() ||
      bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    return false;
  }
  switch (coder.Template()) {
    case 0: CodeRegion<0>(*encoder, coder.Contexts(), bitmap); break;
    case 1: CodeRegion<1>(*encoder, coder.Contexts(), bitmap); break;
    case 2: CodeRegion<2>(*encoder, coder.Contexts(), bitmap); break;
    case 3: CodeRegion<3>(*encoder, coder.Contexts(), bitmap); break;
    default: return false;
  }
  return true;
}

bool WriteGenericRegion(ByteStream* stream, const BiLevelBitmap& bitmap, std::string* error,
                        int template_id) {
  if (!stream) return Fail(error, "no output stream");
  if (!bitmap.HasStorage() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    return Fail(error, "empty bitmap");
  }
  if (GenericRegionContextCount(template_id) == 0) {
    return Fail(error, "generic region template must be 0 to 3");
  }
  SegmentHeader header;
  header.number = kGenericRegionSegment;
  header.type = kImmediateLosslessGenericRegionType;
  if (!WriteSegmentHeader(header, stream)) return Fail(error, kOutOfMemory);
  const size_t header_end = stream->Length();

  WriteRegionSegmentInfo(stream, static_cast<uint32_t>(bitmap.Width()),
                         static_cast<uint32_t>(bitmap.Height()));
  // 7.4.6.2: MMR 0, template in bits 1-2, typical prediction 0.
  stream->PutByte(static_cast<uint8_t>(template_id << 1));
  if (template_id == 0) {
    stream->PutBytes(kAt0, sizeof kAt0);
  } else if (template_id == 1) {
    stream->PutBytes(kAt1, sizeof kAt1);
  } else {
    stream->PutBytes(kAt23, sizeof kAt23);
  }

  Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
  Ref<GenericRegionCoder> coder = MakeRef<GenericRegionCoder>();
  if (!encoder || !coder) return Fail(error, kOutOfMemory);
  if (!encoder->Start(stream, true)) return Fail(error, kOutOfMemory);
  if (!coder->Setup(encoder.get(), template_id, false, error)) return false;
  if (!EncodeGenericRegion(*coder, bitmap)) return Fail(error, "cannot code bitmap");
  if (!encoder->Flush()) return Fail(error, kOutOfMemory);
  if (!PatchSegmentDataLength(stream, header_end)) {
    return Fail(error, stream->Failed() ? "out of memory" : "generic region too long");
  }
  return true;
}

bool EncodeJbig2GenericPage(const PageImage& image, Ref<ByteBlock>* result, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    std::string reason;
    Ref<BiLevelBitmap> bitmap = BitmapFromPageImage(image, &reason);
    if (!bitmap || !bitmap->HasStorage()) {
      return Fail(error, reason.empty() ? "cannot convert page image" : reason);
    }
    Ref<ByteStream> stream = MakeRef<ByteStream>(ByteStream::kDefaultStep);
    if (!stream) return Fail(error, kOutOfMemory);
    if (!WritePageInformation(stream.get(), static_cast<uint32_t>(bitmap->Width()),
                              static_cast<uint32_t>(bitmap->Height()))) {
      return Fail(error, kOutOfMemory);
    }
    if (!WriteGenericRegion(stream.get(), *bitmap, error, 0)) return false;
    bitmap.reset();
    Ref<ByteBlock> block = stream->DetachBlock();
    if (!block || !block->HasData()) return Fail(error, kOutOfMemory);
    *result = std::move(block);
    return true;
  });
}

}  // namespace zendry
