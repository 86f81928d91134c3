// Refinement coding (T.88 6.3.5.3, Figures 12 and 13, nominal adaptive
// pixels at (-1, -1)). The context is four small windows: the coded pixel's
// left neighbour, three pixels of the target row above, and three pixels of
// each reference row around the pixel's place in the reference (two and one
// of them in template 1). Each window moves one pixel right per step, so a
// pixel costs four bit reads and one coding step. The bit order is the one
// of the standard's figures, so the fixed SLTP context of typical prediction
// (Figures 14 and 15) is the standard's number.
//
// Typical prediction (6.3.5.6): a row is typical when every pixel whose 3×3
// reference neighbourhood is uniform has that neighbourhood's value; such
// pixels are then not coded. Only the change of typicality is coded per row.
#include "codecs/bilevel/jbig2_refinement_region.h"

#include "codecs/bilevel/detail/context_block.h"
#include "codecs/bilevel/detail/row_bits.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "common/fail.h"

namespace zendry {
namespace {

// The reference pixel under the coded one set, all else clear. (jbig2dec
// 0.19 reads template 1's as the pixel to its right instead; pdf.js and the
// figure agree on this one.)
constexpr uint32_t kSltpContext[2] = {0x0100, 0x0080};

// One row of a bitmap read pixel by pixel, white outside it.
struct RowBitsReader {
  const uint8_t* row = nullptr;  // null above or below the bitmap
  int32_t width = 0;
  int32_t stride = 0;
  const uint8_t* end = nullptr;  // of the bitmap's storage

  uint32_t operator()(int32_t u) const {
    if (!row || u < 0 || u >= width) return 0;
    return (row[u >> 3] >> (7 - (u & 7))) & 1u;
  }

  // The 64 pixels from u on, u most significant, as operator() reads them
  // (so pad bits count as white whatever they hold).
  uint64_t Word(int32_t u) const {
    if (!row || u >= width || u <= -64) return 0;
    const uint64_t v = detail::RowBits64(row, stride, end, u);
    const int32_t inside = width - u;
    return inside < 64 ? v & (~uint64_t{0} << (64 - inside)) : v;
  }
};

RowBitsReader RowOf(const BiLevelBitmap& b, int32_t y) {
  const uint8_t* end = b.Data() + static_cast<ptrdiff_t>(b.Stride()) * b.Height();
  if (y < 0 || y >= b.Height()) return {nullptr, b.Width(), b.Stride(), end};
  return {b.Row(y), b.Width(), b.Stride(), end};
}

// The pixels u - 1, u, u + 1 as a three-bit number, u - 1 most significant.
inline uint32_t Window(const RowBitsReader& r, int32_t u) {
  return (r(u - 1) << 2) | (r(u) << 1) | r(u + 1);
}

struct RowWindows {
  RowBitsReader above, cur, ref_above, ref_cur, ref_below;
  int32_t dx;
};

bool RowIsTypical(const RowWindows& w, int32_t width) {
  uint32_t m = Window(w.ref_above, -w.dx), z = Window(w.ref_cur, -w.dx);
  uint32_t p = Window(w.ref_below, -w.dx);
  for (int32_t x = 0; x < width; ++x) {
    if ((m | z | p) == 0 && w.cur(x)) return false;
    if ((m & z & p) == 7 && !w.cur(x)) return false;
    const int32_t u = x + 2 - w.dx;
    m = ((m << 1) & 7) | w.ref_above(u);
    z = ((z << 1) & 7) | w.ref_cur(u);
    p = ((p << 1) & 7) | w.ref_below(u);
  }
  return true;
}

template <int T>
void CodeRow(detail::MqRegisters& r, ContextState* cx, const RowWindows& w, int32_t width,
             bool skip_uniform) {
  uint32_t up = Window(w.above, 0);
  uint32_t m = Window(w.ref_above, -w.dx), z = Window(w.ref_cur, -w.dx);
  uint32_t p = Window(w.ref_below, -w.dx);
  uint32_t left = 0;
  // The pixels entering the windows come 64 at a time from each row, so
  // the pixel loop reads no memory and tests no edge.
  for (int32_t x0 = 0; x0 < width; x0 += 64) {
    const int32_t u0 = x0 + 2 - w.dx;
    uint64_t cur = w.cur.Word(x0), above = w.above.Word(x0 + 2);
    uint64_t ref_above = w.ref_above.Word(u0), ref_cur = w.ref_cur.Word(u0);
    uint64_t ref_below = w.ref_below.Word(u0);
    const int32_t n = width - x0 < 64 ? width - x0 : 64;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t bit = static_cast<uint32_t>(cur >> 63);
      if (!skip_uniform || ((m | z | p) != 0 && (m & z & p) != 7)) {
        uint32_t ctx;
        if constexpr (T == 0) {
          ctx = left | (up << 1) | (p << 4) | (z << 7) | (m << 10);
        } else {
          ctx = left | (up << 1) | ((p & 3) << 4) | (z << 6) | (((m >> 1) & 1) << 9);
        }
        r.Encode(cx + ctx, bit);
      }
      left = bit;
      up = ((up << 1) & 7) | static_cast<uint32_t>(above >> 63);
      m = ((m << 1) & 7) | static_cast<uint32_t>(ref_above >> 63);
      z = ((z << 1) & 7) | static_cast<uint32_t>(ref_cur >> 63);
      p = ((p << 1) & 7) | static_cast<uint32_t>(ref_below >> 63);
      cur <<= 1;
      above <<= 1;
      ref_above <<= 1;
      ref_cur <<= 1;
      ref_below <<= 1;
    }
  }
}

template <int T>
void CodeRefinement(MqEncoder& encoder, ContextState* cx, const BiLevelBitmap& target,
                    const BiLevelBitmap& reference, int32_t dx, int32_t dy, bool tpgron) {
  detail::MqRegisters r = encoder.SaveRegisters();
  const int32_t width = target.Width();
  uint32_t ltp = 0;
  for (int32_t y = 0; y < target.Height(); ++y) {
    const int32_t v = y - dy;
    const RowWindows w{RowOf(target, y - 1), RowOf(target, y),        RowOf(reference, v - 1),
                       RowOf(reference, v),  RowOf(reference, v + 1), dx};
    if (tpgron) {
      const uint32_t typical = RowIsTypical(w, width) ? 1 : 0;
      r.Encode(cx + kSltpContext[T], typical ^ ltp);
      ltp = typical;
    }
    CodeRow<T>(r, cx, w, width, ltp != 0);
  }
  encoder.RestoreRegisters(r);
}

}  // namespace

uint32_t RefinementContextCount(int template_id) {
  return template_id == 0 ? 8192u : template_id == 1 ? 1024u : 0u;
}

bool RefinementRegionCoder::Setup(MqEncoder* encoder, int template_id, std::string* error) {
  const uint32_t count = RefinementContextCount(template_id);
  if (!encoder) return Fail(error, "no arithmetic encoder for the refinement region");
  if (count == 0) return Fail(error, "refinement template must be 0 or 1");
  encoder_ = Ref<MqEncoder>::Share(encoder);
  template_ = static_cast<uint8_t>(template_id);
  if (!detail::ClearContexts(count, &storage_, &contexts_)) return Fail(error, kOutOfMemory);
  return true;
}

bool EncodeRefinementRegion(RefinementRegionCoder& coder, const BiLevelBitmap& target,
                            const BiLevelBitmap& reference, int32_t dx, int32_t dy,
                            bool typical_prediction) {
  MqEncoder* encoder = coder.Encoder();
  if (!encoder || !encoder->IsCoding() || !coder.Contexts() || !target.HasStorage() ||
      !reference.HasStorage()) {
    return false;
  }
  if (coder.Template() == 0) {
    CodeRefinement<0>(*encoder, coder.Contexts(), target, reference, dx, dy, typical_prediction);
  } else {
    CodeRefinement<1>(*encoder, coder.Contexts(), target, reference, dx, dy, typical_prediction);
  }
  return true;
}

bool WriteRefinementRegion(ByteStream* stream, uint32_t segment_number, const BiLevelBitmap& target,
                           const BiLevelBitmap& reference, int template_id, bool typical_prediction,
                           std::string* error) {
  if (!stream) return Fail(error, "no output stream");
  if (!target.HasStorage() || !reference.HasStorage() || target.Width() != reference.Width() ||
      target.Height() != reference.Height()) {
    return Fail(error, "the refinement's reference must have the target's size");
  }
  if (RefinementContextCount(template_id) == 0) {
    return Fail(error, "refinement template must be 0 or 1");
  }
  SegmentHeader header;
  header.number = segment_number;
  header.type = kImmediateLosslessRefinementRegionType;
  if (!WriteSegmentHeader(header, stream)) return Fail(error, "cannot write the segment header");
  const size_t header_end = stream->Length();
  stream->PutU32BE(static_cast<uint32_t>(target.Width()));
  stream->PutU32BE(static_cast<uint32_t>(target.Height()));
  stream->PutU32BE(0);
  stream->PutU32BE(0);
  stream->PutByte(static_cast<uint8_t>(CombineOp::kReplace));
  // 7.4.7.2: GRTEMPLATE in bit 0, TPGRON in bit 1; template 0 carries GRAT.
  stream->PutByte(static_cast<uint8_t>(template_id | (typical_prediction ? 2 : 0)));
  if (template_id == 0) {
    static constexpr uint8_t kGrat[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    stream->PutBytes(kGrat, sizeof kGrat);
  }
  Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
  Ref<RefinementRegionCoder> coder = MakeRef<RefinementRegionCoder>();
  if (!encoder || !coder || !encoder->Start(stream, true)) {
    return Fail(error, "cannot start the refinement coder");
  }
  if (!coder->Setup(encoder.get(), template_id, error)) return false;
  if (!EncodeRefinementRegion(*coder, target, reference, 0, 0, typical_prediction) ||
      !encoder->Flush() || !PatchSegmentDataLength(stream, header_end)) {
    return Fail(error, "cannot code the refinement region");
  }
  return true;
}

}  // namespace zendry
