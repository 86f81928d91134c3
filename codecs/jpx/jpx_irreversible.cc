// The 9/7 path. Its wavelet is the lifting of T.800 Table F.4 with the
// low-pass scaled by 1/K and the high-pass by K/2; the steps' nominal
// range must match that scaling (below), or bands decode at the wrong
// contrast. Each band's step is the image step over the band's synthesis norm,
// so that a coefficient's error weighs the same in the picture wherever it
// lies; the norms are computed, not tabled, by synthesising a unit
// coefficient. Steps are written as QCD codes them and the coefficients
// quantised with the step the decoder will read back, not the one asked.
#include "codecs/jpx/detail/jpx_irreversible.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "common/fail.h"
#include "common/run_on_threads.h"

namespace zendry::jpx {
namespace {

constexpr float kAlpha = -1.586134342059924f;
constexpr float kBeta = -0.052980118572961f;
constexpr float kGamma = 0.882911075530934f;
constexpr float kDelta = 0.443506852043971f;
constexpr float kK = 1.230174104914001f;
// The high-pass scaled by K/2 has a gain of 1 at the Nyquist frequency, so
// every band's nominal range is the samples' 8 bits. (With the high-pass
// scaled by K, as T.800 F.4.8.2 writes it, coefficients and steps both
// double per high-pass direction and the indices are the same.)
constexpr int kNominalRange = 8;
// A stream signals at most 7 guard bits (Sqcd bits 5-7).
constexpr int kMaxGuardBits = 7;

using FloatBuffer = std::unique_ptr<float[], decltype(&std::free)>;

FloatBuffer AllocateFloats(size_t count) {
  return FloatBuffer(static_cast<float*>(std::malloc(count * sizeof(float))), &std::free);
}

// One lifting step on the samples of `parity`, each taking c times the sum
// of its two neighbours, mirrored at the ends (n >= 2).
void Lift(float* x, int32_t n, int parity, float c) {
  int32_t i = parity;
  if (i == 0) {
    x[0] += 2 * c * x[1];
    i = 2;
  }
  for (; i + 1 < n; i += 2) x[i] += c * (x[i - 1] + x[i + 1]);
  if (i < n) x[i] += 2 * c * x[i - 1];
}

// The same step on whole rows of w samples: rows(i) is row i of h.
template <class Rows>
void LiftRows(Rows rows, int32_t h, int32_t w, int parity, float c) {
  for (int32_t i = parity; i < h; i += 2) {
    float* __restrict r = rows(i);
    const float* __restrict above = rows(i > 0 ? i - 1 : i + 1);
    const float* __restrict below = rows(i + 1 < h ? i + 1 : i - 1);
    for (int32_t x = 0; x < w; ++x) r[x] += c * (above[x] + below[x]);
  }
}

// One level on [0, w) × [0, h) of a plane with `stride`: columns, then rows.
// `scratch` holds h / 2 rows of w.
void Level(float* base, ptrdiff_t stride, int32_t w, int32_t h, float* scratch) {
  auto row = [&](int32_t y) { return base + y * stride; };
  if (h >= 2) {
    LiftRows(row, h, w, 1, kAlpha);
    LiftRows(row, h, w, 0, kBeta);
    LiftRows(row, h, w, 1, kGamma);
    LiftRows(row, h, w, 0, kDelta);
    const int32_t nl = (h + 1) / 2, nh = h / 2;
    for (int32_t i = 0; i < nh; ++i) {
      const float* odd = row(2 * i + 1);
      float* out = scratch + static_cast<ptrdiff_t>(i) * w;
      for (int32_t x = 0; x < w; ++x) out[x] = odd[x] * (kK / 2);
    }
    for (int32_t i = 0; i < nl; ++i) {
      const float* even = row(2 * i);
      float* out = row(i);
      for (int32_t x = 0; x < w; ++x) out[x] = even[x] * (1 / kK);
    }
    for (int32_t i = 0; i < nh; ++i) {
      std::copy_n(scratch + static_cast<ptrdiff_t>(i) * w, w, row(nl + i));
    }
  }
  if (w >= 2) {
    for (int32_t y = 0; y < h; ++y) Forward97(row(y), w, scratch);
  }
}

// Sets *eps, *mu for a step near `delta` in a band of nominal range rb;
// returns the step they stand for (T.800 E.1.1.1).
double CodeStep(double delta, int rb, int* eps, int* mu) {
  const int e = static_cast<int>(std::floor(std::log2(delta)));
  int ep = rb - e;
  int m = static_cast<int>(std::lround((delta / std::ldexp(1.0, e) - 1) * 2048));
  if (m >= 2048) {
    m = 0;
    --ep;
  }
  if (ep < 0) {
    ep = 0;
    m = 2047;
  } else if (ep > 31) {
    ep = 31;
    m = 0;
  }
  *eps = ep;
  *mu = m;
  return std::ldexp(1.0 + m / 2048.0, rb - ep);
}

// Reads the page's component c as the ICT gives it (or grey - 128), in
// picture orientation.
void LoadComponent(const PageImage& page, int c, int components, float* plane, int32_t w,
                   int32_t h) {
  static constexpr float kIct[3][3] = {
      {0.299f, 0.587f, 0.114f}, {-0.16875f, -0.33126f, 0.5f}, {0.5f, -0.41869f, -0.08131f}};
  const bool backwards = (page.Flags() & kRightToLeft) != 0;
  const bool bottom_up = (page.Flags() & kBottomUp) != 0;
  const int bpp = BytesPerPixel(page.Kind());
  const float shift = c == 0 ? 128.0f : 0.0f;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = page.Row(bottom_up ? h - 1 - y : y);
    float* out = plane + static_cast<ptrdiff_t>(y) * w;
    const ptrdiff_t step = backwards ? -bpp : bpp;
    const uint8_t* p = backwards ? src + static_cast<ptrdiff_t>(w - 1) * bpp : src;
    if (components == 1) {
      for (int32_t x = 0; x < w; ++x, p += step) out[x] = p[0] - 128.0f;
      continue;
    }
    const float cr = kIct[c][0], cg = kIct[c][1], cb = kIct[c][2];
    for (int32_t x = 0; x < w; ++x, p += step) out[x] = cr * p[2] + cg * p[1] + cb * p[0] - shift;
  }
}

// Quantises the band's region of `coefficients` into the component plane;
// returns the bit length of its largest index.
int QuantiseBand(const float* coefficients, int32_t stride, const JpxSubband& band, double step,
                 ComponentPlane* plane) {
  const float inverse = static_cast<float>(1.0 / step);
  int32_t largest = 0;
  for (int32_t y = band.y0; y < band.y1; ++y) {
    const float* src = coefficients + static_cast<ptrdiff_t>(y) * stride;
    int16_t* out = plane->Row(y);
    for (int32_t x = band.x0; x < band.x1; ++x) {
      const float v = src[x];
      const int32_t q = std::min(static_cast<int32_t>(std::fabs(v) * inverse), int32_t{32767});
      largest = std::max(largest, q);
      out[x] = static_cast<int16_t>(v < 0 ? -q : q);
    }
  }
  return std::bit_width(static_cast<uint32_t>(largest));
}

enum class Outcome { kDone, kNoMemory, kNoRange };

Outcome PrepareComponent(const PageImage& page, JpxImage* image, int c, double image_step) {
  const int32_t w = image->width, h = image->height;
  FloatBuffer plane = AllocateFloats(static_cast<size_t>(w) * h);
  FloatBuffer scratch = AllocateFloats(static_cast<size_t>(h / 2 + 1) * w + w);
  if (!plane || !scratch) return Outcome::kNoMemory;
  LoadComponent(page, c, image->component_count, plane.get(), w, h);
  int32_t lw = w, lh = h;
  for (int level = 0; level < image->levels; ++level) {
    Level(plane.get(), w, lw, lh, scratch.get());
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
  }
  JpxComponent& comp = image->components[c];
  int guard = 1;
  std::vector<std::pair<JpxSubband*, int>> bands;  // band, exponent
  for (JpxResolution& res : comp.resolutions) {
    const int level = res.index == 0 ? image->levels : image->levels - res.index + 1;
    for (int s = 0; s < res.subband_count; ++s) {
      JpxSubband& band = res.subbands[s];
      const bool high_x = band.orientation == kHL || band.orientation == kHH;
      const bool high_y = band.orientation == kLH || band.orientation == kHH;
      const double norm = SynthesisNorm(level, high_x) * SynthesisNorm(level, high_y);
      int eps = 0, mu = 0;
      const double step = CodeStep(image_step / norm, kNominalRange, &eps, &mu);
      band.step = static_cast<uint16_t>(eps << 11 | mu);
      const int bits = QuantiseBand(plane.get(), w, band, step, &comp.plane);
      guard = std::max(guard, bits - eps + 1);
      bands.emplace_back(&band, eps);
    }
  }
  if (guard > kMaxGuardBits) return Outcome::kNoRange;
  comp.guard_bits = guard;
  for (auto& [band, eps] : bands) band->max_bitplanes = guard + eps - 1;
  return Outcome::kDone;
}

}  // namespace

double StepForQuality(float quality) {
  const double q = std::clamp(static_cast<double>(quality), 0.0, 1.0);
  // The product's default quality, 0.55, is a step of 9 levels: on a
  // wavelet-decoded background about 2 dB above JPEG's error at that
  // quality, in half its bytes or less. Each tenth finer or coarser scales
  // the step by 2^0.9, about 5 dB of PSNR.
  return 9.0 * std::exp2(9.0 * (0.55 - q));
}

void Forward97(float* x, int32_t n, float* scratch) {
  if (n < 2) return;
  Lift(x, n, 1, kAlpha);
  Lift(x, n, 0, kBeta);
  Lift(x, n, 1, kGamma);
  Lift(x, n, 0, kDelta);
  const int32_t nl = (n + 1) / 2, nh = n / 2;
  for (int32_t i = 0; i < nh; ++i) scratch[i] = x[2 * i + 1] * (kK / 2);
  for (int32_t i = 0; i < nl; ++i) x[i] = x[2 * i] * (1 / kK);
  std::copy_n(scratch, nh, x + nl);
}

void Inverse97(float* x, int32_t n, float* scratch) {
  if (n < 2) return;
  const int32_t nl = (n + 1) / 2, nh = n / 2;
  std::copy_n(x + nl, nh, scratch);
  for (int32_t i = nl - 1; i >= 0; --i) x[2 * i] = x[i] * kK;
  for (int32_t i = 0; i < nh; ++i) x[2 * i + 1] = scratch[i] * (2 / kK);
  Lift(x, n, 0, -kDelta);
  Lift(x, n, 1, -kGamma);
  Lift(x, n, 0, -kBeta);
  Lift(x, n, 1, -kAlpha);
}

double SynthesisNorm(int level, bool high) {
  if (high && level < 1) level = 1;
  if (level <= 0) return 1.0;
  // Past ten splits each further one multiplies the norm by √2 to well
  // within the precision of a step.
  const int extra = level > 10 ? level - 10 : 0;
  level -= extra;
  const int32_t n = int32_t{1} << (level + 5);
  std::vector<float> x(n, 0.0f), scratch(n);
  const int32_t band = n >> level;
  x[high ? band + band / 2 : band / 2] = 1.0f;
  for (int l = level; l >= 1; --l) Inverse97(x.data(), n >> (l - 1), scratch.data());
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum) * std::pow(std::sqrt(2.0), extra);
}

bool PrepareIrreversible(const PageImage& page, JpxImage* image, double step, int threads,
                         std::string* error) {
  std::atomic<bool> memory{true}, range{true};
  const int n = std::max(1, std::min(threads, image->component_count));
  RunOnThreads(n, [&](int t) noexcept {
    for (int c = t; c < image->component_count; c += n) {
      Outcome o;
      // The band list and the norms allocate; a throw out of a worker would
      // end the process, so it is the same as a failed plane.
      try {
        o = PrepareComponent(page, image, c, step);
      } catch (const std::bad_alloc&) {
        o = Outcome::kNoMemory;
      }
      if (o == Outcome::kNoMemory) memory = false;
      if (o == Outcome::kNoRange) range = false;
    }
  });
  if (!memory) return Fail(error, "out of memory for the wavelet");
  if (!range) {
    return Fail(error, "quantised coefficients need more guard bits than a code stream signals");
  }
  return true;
}

}  // namespace zendry::jpx
