// JPEG 2000 encoding in five steps: the page into signed planes (DC shift,
// RCT), the 5/3 wavelet in place, the subband and code-block records with
// their plane limits from the rate, tier-1 on every code-block (threads for
// a large image), then the markers and one packet per resolution and
// component in LRCP order.
//
// Two things the plain scheme gets wrong are handled here: the RCT's colour
// differences have 9 bits of range, so their bands get a QCC with
// exponents one higher (else a block could need a negative count of zero
// bit-planes and the stream would not decode), and a small image gets only
// as many levels as its smaller side allows, since a level with an empty
// subband cannot be coded.
#include "codecs/jpx/jpx_encoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "codecs/jpx/detail/jpx_colour.h"
#include "codecs/jpx/detail/jpx_image.h"
#include "codecs/jpx/detail/jpx_irreversible.h"
#include "codecs/jpx/detail/jpx_markers.h"
#include "codecs/jpx/detail/jpx_packet.h"
#include "codecs/jpx/detail/jpx_rate_table.h"
#include "codecs/jpx/detail/jpx_tier1.h"
#include "codecs/jpx/detail/jpx_wavelet.h"
#include "common/byte_stream.h"
#include "common/fail.h"
#include "common/run_on_threads.h"

namespace zendry {
namespace {

// The default precinct (2^15 samples a side, as COD signals) must hold
// every resolution, since each resolution writes one packet.
constexpr int32_t kMaxSide = 32768;
// T.800 allows at most 32 decomposition levels.
constexpr int kMaxResolutions = 33;
// Below this many samples threads cost more than they save.
constexpr int64_t kParallelSamples = int64_t{1} << 18;

int ThreadsFor(int asked, int64_t samples) {
  if (asked > 0) return asked;
  if (samples < kParallelSamples) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? static_cast<int>(cores) : 1;
}

// The components' wavelets side by side, one thread each, when threads
// are allowed.
bool TransformComponents(jpx::JpxImage* image, int threads) {
  std::atomic<bool> ok{true};
  RunOnThreads(std::min(threads, image->component_count), [&](int t) noexcept {
    for (int c = t; c < image->component_count; c += threads) {
      if (!jpx::ForwardWavelet(&image->components[c].plane, image->levels)) ok = false;
    }
  });
  return ok;
}

// Rows in bands, one a thread; the first touch of the planes' pages is
// a good part of the work.
void PrepareInBands(const PageImage& page, jpx::JpxImage* image, int threads) {
  const int32_t height = image->height;
  const int bands = std::min<int>(threads, (height + 63) / 64);
  RunOnThreads(bands, [&](int t) noexcept {
    const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(height) * t / bands);
    const int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(height) * (t + 1) / bands);
    jpx::PrepareComponents(page, image, y0, y1);
  });
}

}  // namespace

bool JpxEncoder::Encode(const PageImage& image, float rate, Ref<ByteBlock>* result,
                        std::string* error) const {
  if (!result) return Fail(error, "no place for the result");
  return FailOnOutOfMemory(error, [&] { return Run(image, rate, result, error); });
}

bool JpxEncoder::Run(const PageImage& image, float rate, Ref<ByteBlock>* result,
                     std::string* error) const {
  char text[160];
  const PageKind kind = image.Kind();
  const int32_t width = image.Width(), height = image.Height();
  if (kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) {
    std::snprintf(text, sizeof text, "image kind %d is neither colour nor grey",
                  static_cast<int>(kind));
    return Fail(error, text);
  }
  if (width <= 0 || height <= 0) {
    std::snprintf(text, sizeof text, "image size %dx%d is empty", width, height);
    return Fail(error, text);
  }
  if (width > kMaxSide || height > kMaxSide) {
    std::snprintf(text, sizeof text,
                  "image size %dx%d passes the JPEG 2000 limit of %d pixels a side", width, height,
                  kMaxSide);
    return Fail(error, text);
  }
  if (image.Stride() < static_cast<int64_t>(width) * BytesPerPixel(kind)) {
    std::snprintf(text, sizeof text, "row stride %d is less than %d pixels need", image.Stride(),
                  width);
    return Fail(error, text);
  }
  if (!image.Pixels()) return Fail(error, "image has no pixels");
  if (std::isnan(rate)) return Fail(error, "rate is not a number");
  if (resolution_count_ < 1 || resolution_count_ > kMaxResolutions) {
    std::snprintf(text, sizeof text, "resolution count %d is not between 1 and %d",
                  resolution_count_, kMaxResolutions);
    return Fail(error, text);
  }

  jpx::JpxImage prepared;
  prepared.width = width;
  prepared.height = height;
  prepared.component_count = kind == kKindGrey ? 1 : 3;
  prepared.component_transform = kind == kKindGrey ? 0 : 1;
  prepared.irreversible = irreversible_;
  prepared.levels = jpx::DecompositionLevels(width, height, resolution_count_ - 1);
  for (int c = 0; c < prepared.component_count; ++c) {
    jpx::JpxComponent& comp = prepared.components[c];
    comp.range_bits = c == 0 || irreversible_ ? 8 : 9;
    if (!comp.plane.Allocate(width, height))
      return Fail(error, "out of memory for the component planes");
  }
  const int64_t samples = static_cast<int64_t>(width) * height * prepared.component_count;
  const int threads = ThreadsFor(threads_, samples);
  if (irreversible_) {
    jpx::BuildGeometry(&prepared);
    if (!jpx::PrepareIrreversible(image, &prepared, jpx::StepForQuality(rate), threads, error)) {
      return false;
    }
  } else {
    PrepareInBands(image, &prepared, threads);
    if (!TransformComponents(&prepared, threads))
      return Fail(error, "out of memory for the wavelet");
    jpx::BuildGeometry(&prepared);
  }
  const jpx::PlaneLimits limits = jpx::MakePlaneLimits(irreversible_ ? 1.0f : rate);
  for (int c = 0; c < prepared.component_count; ++c) {
    for (jpx::JpxResolution& res : prepared.components[c].resolutions) {
      const int level = prepared.levels - res.index + 1;
      for (int s = 0; s < res.subband_count; ++s) {
        jpx::JpxSubband& band = res.subbands[s];
        band.limit = jpx::LimitFor(limits, c, band.orientation, level);
      }
    }
  }

  std::vector<Ref<ByteStream>> coded;
  if (!jpx::CodeAllBlocks(&prepared, threads, &coded))
    return Fail(error, "out of memory for the coded code-blocks");
  // The exponents cover whatever 8-bit samples can give (the low-pass gain
  // of the 5/3 stays below 3, the high-pass below 8); a block beyond them
  // could not say how many planes it lacks, so it is refused, not written.
  for (const jpx::JpxComponent& comp : prepared.components) {
    for (const jpx::JpxResolution& res : comp.resolutions) {
      for (int s = 0; s < res.subband_count; ++s) {
        for (const jpx::JpxCodeBlock& b : res.subbands[s].blocks) {
          if (b.bitplanes > res.subbands[s].max_bitplanes)
            return Fail(error, "coefficients exceed the range the code stream signals");
        }
      }
    }
  }
  std::vector<const ByteStream*> coders;
  for (const Ref<ByteStream>& s : coded) coders.push_back(s.get());

  Ref<ByteStream> out = MakeRef<ByteStream>(ByteStream::kDefaultStep);
  if (!out) return Fail(error, "out of memory for the output");
  size_t body = 0;
  for (const ByteStream* s : coders) body += s->Length();
  out->Reserve(body + body / 16 + 1024);
  jpx::WriteMainHeader(prepared, out.get());
  const size_t sot = jpx::BeginTile(out.get());
  for (int r = 0; r <= prepared.levels; ++r) {
    for (int c = 0; c < prepared.component_count; ++c) {
      jpx::WritePacket(prepared.components[c].resolutions[r], {coders.data()}, out.get());
    }
  }
  if (!jpx::EndTile(out.get(), sot)) {
    return Fail(error,
                out->Failed() ? "out of memory for the output" : "tile is longer than 4 GiB");
  }
  jpx::WriteEnd(out.get());
  if (out->Failed()) return Fail(error, "out of memory for the output");
  Ref<ByteBlock> block = out->DetachBlock();
  if (!block) return Fail(error, "out of memory for the output");
  *result = std::move(block);
  return true;
}

}  // namespace zendry
