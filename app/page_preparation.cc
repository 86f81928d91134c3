// A page's layers, cut and encoded, ready for the writer. The order of the
// steps is the order in which the layers reach the file, and each layer's
// pixels are gone before the next one is made: the page's buffer before
// the mask is unpacked, so the two never take memory at once.
#include "app/page_preparation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "app/background_fill.h"
#include "app/background_scale.h"
#include "app/page_layers.h"
#include "common/fail.h"

namespace zendry {
namespace {

constexpr double kFallbackDpi = 300;

// Readers may report nothing usable; a page must still get a size.
double UsableDpi(double dpi) {
  return std::isfinite(dpi) && dpi > 0 ? dpi : kFallbackDpi;
}

// pixels ÷ dpi × 72 in millionths of a point, just below the exact value:
// renderers size a page by rounding points × dpi ÷ 72 up, some with no
// tolerance, so 192.48 (401 pixels at 150 dpi) could come back as 402 from
// its binary value a hair high; 192.479999 gives 401 in every renderer.
double ToPoints(int32_t pixels, double dpi) {
  if (pixels <= 0) return 0;
  const double points = static_cast<double>(pixels) / UsableDpi(dpi) * 72;
  const double units = std::floor(points * 1e6 - 0.5);
  return std::clamp(units, 1.0, 1e13) / 1e6;
}

// Where pixel edge `pixel` of a page lies, in points: exactly, not through
// the page's size (held a millionth of a point short), so that an image
// placed from a pixel box falls on whole device pixels and is not resampled.
double Scale(int32_t pixel, double dpi) {
  return static_cast<double>(pixel) * 72.0 / UsableDpi(dpi);
}

// `part` at its place on a blank mask of the page's size; none when it does
// not fit there or the memory cannot be had.
Ref<PageImage> PageOfMask(const ColouredMask& part, int32_t width, int32_t height) {
  if (!part.mask || part.mask->Kind() != kKindBilevel || part.x < 0 || part.y < 0 ||
      int64_t{part.x} + part.mask->Width() > width ||
      int64_t{part.y} + part.mask->Height() > height) {
    return {};
  }
  Ref<PageImage> whole = PageImage::Make(kKindBilevel, width, height, 0);
  if (!whole) return {};
  for (int32_t y = 0; y < part.mask->Height(); ++y) {
    std::memcpy(whole->Row(part.y + y) + part.x, part.mask->Row(y),
                static_cast<size_t>(part.mask->Width()));
  }
  return whole;
}

void Warn(PreparedPage* page, JobWarning kind, std::string text) {
  PageStep step;
  step.type = PageStep::Type::kWarning;
  step.kind = kind;
  step.text = std::move(text);
  page->steps.push_back(std::move(step));
}

void Place(PreparedPage* page, PreparedImage image, const PdfBox& rect, std::string lead,
           bool joined = false) {
  PageStep step;
  step.type = PageStep::Type::kPlace;
  step.text = std::move(lead);
  step.joined = joined;
  step.rect = rect;
  step.image = std::move(image);
  page->steps.push_back(std::move(step));
}

// Readers draw a reduced image with the nearest sample (MuPDF and poppler
// do, at any zoom), where DjVu's renderer interpolates. At the usual
// reduction of 3 that costs little, but a background stored 6 to 12 times
// smaller than its page shows its samples as blocks: such a background is
// enlarged by interpolation to about a third of the page first (6 to 3, 12
// to 3), which gains poppler 1 to 4 dB on such pages. Smooth, the enlarged
// image costs the wavelet coder little; enlarging further costs it twice
// the bytes for a few tenths of a dB more.
int32_t EnlargementFor(const PageImage& background, const PageInfo& info) {
  const int64_t side = std::max(background.Width(), background.Height());
  const int64_t page = std::max(info.width, info.height);
  if (side <= 0 || page <= 0) return 1;
  const int64_t reduction = (page + side / 2) / side;
  return reduction >= 6 ? static_cast<int32_t>(reduction / 3) : 1;
}

// The document's own separation: its background at its own resolution, and
// the text drawn through its mask in its colours.
void PrepareStoredLayers(StoredLayers layers, const ImagePreparer& preparer, PreparedPage* page) {
  const PdfBox& box = page->box;
  // The stored layers are decoded at their own resolution: a wavelet-coded
  // background is smooth, which JPEG 2000's irreversible path codes in a
  // half to a third of JPEG's bytes; but a JPEG-coded one, and foregrounds
  // (cells of the text's colours, flat between glyphs), are often smaller
  // as JPEG. Each layer is coded both ways and keeps the smaller.
  Ref<PageImage> background = std::move(layers.background);
  const int32_t factor = background ? EnlargementFor(*background, page->info) : 1;
  if (factor > 1) {
    // Without it the background only loses smoothness, so a failure costs
    // nothing else and is not worth a warning.
    std::string why;
    if (Ref<PageImage> larger = EnlargeBackground(*background, factor, &why)) {
      background = std::move(larger);
    }
  }
  if (background) {
    Place(page, preparer.PrepareImage(background.get(), 0, ColourRoute::kSmaller), box,
          "background: ");
    background.reset();
  }
  if (!layers.colour_masks.empty()) {
    // A few exact colours: each its own stencil over the whole page. Boxes
    // at fractional points would be snapped to device pixels a pixel off by
    // renderers that compute in single precision; a page-size mask, mostly
    // blank, costs little in either coding.
    for (const ColouredMask& part : layers.colour_masks) {
      Ref<PageImage> whole = PageOfMask(part, page->info.width, page->info.height);
      Place(page,
            whole ? preparer.PrepareImageMask(whole.get(), part.colour)
                  : ImagePreparer::Failed("a mask of one colour does not fit on its page"),
            box, "text: ", true);
    }
  } else if (layers.foreground) {
    Place(page,
          preparer.PrepareMaskedImage(layers.foreground.get(), layers.mask.get(),
                                      ColourRoute::kSmaller),
          box, "text: ");
  } else {
    Place(page, preparer.PrepareImageMask(layers.mask.get(), layers.colour), box, "text: ");
  }
}

// The rendered page split by darkness into a background, cut to its ink,
// and a mask.
void PrepareSplitLayers(ReadPage page, const ImagePreparer& preparer, PreparedPage* out) {
  const PageInfo& info = page.info;
  if (page.layers.damaged) {
    Warn(out, JobWarning::kLayersSplit,
         page.layers_error.empty() ? "a layer cannot be decoded" : page.layers_error);
  }
  if (!page.image) {
    Warn(out, page.refused ? JobWarning::kPageRefused : JobWarning::kPageUnreadable,
         page.error.empty() ? "the page could not be read" : page.error);
    out->placed = false;
    return;
  }
  PageLayers layers = SplitLayers(std::move(page.image));
  if (!layers.error.empty()) {
    if (layers.background) {
      Warn(out, JobWarning::kLayerNotPlaced, "mask: " + layers.error);
    } else {
      Warn(out, JobWarning::kPageUnreadable, layers.error);
    }
  }

  const bool had_background = bool(layers.background);
  if (layers.background) {
    PixelBox box;
    PageImage* background = layers.background.get();
    if (CropWhiteMargins(background, &box) != CropResult::kAllWhite) {
      if (!layers.mask.Empty()) FillUnderMask(background, layers.mask, box);
      const PdfBox rect{Scale(box.x0, info.dpi_x), Scale(box.y0, info.dpi_y),
                        Scale(box.x1, info.dpi_x), Scale(box.y1, info.dpi_y)};
      Place(out, preparer.PrepareImage(background, 0), rect, "background: ");
    }
    layers.background.reset();
  }
  if (!layers.HasMask()) return;
  std::string why;
  Ref<PageImage> mask =
      layers.mask_page ? std::move(layers.mask_page) : UnpackMask(layers.mask, &why);
  layers.mask.Reset();
  if (!mask) {
    Warn(out, JobWarning::kLayerNotPlaced, "mask: " + why);
  } else {
    Place(out, preparer.PrepareImage(mask.get(), had_background ? 1 : 0), out->box, "mask: ");
  }
}

// Our encoders' working memory a pixel beyond the image they code, as
// measured on a 51-megapixel page and its 6-megapixel background: JPEG
// under a byte; JPEG 2000 9 on the reversible path (code blocks on every
// core) and 24 on the irreversible one (floating-point planes); a mask's
// coding or symbol analysis about half a byte, and what an analysis keeps
// for the writer (its components and residual) about a quarter.
constexpr int64_t kJpegWork = 1;
constexpr int64_t kJpxWork = 9;
constexpr int64_t kJpxSmoothWork = 24;
constexpr int64_t kMaskWorkQuarters = 2;
constexpr int64_t kMaskKeptQuarters = 1;

int64_t Pixels(const PageImage& image) {
  return int64_t{image.Width()} * image.Height();
}

int64_t ColourWork(const PageImage& image, const EncodingSettings& settings, bool both_ways) {
  const int64_t first = settings.ColourEncoder == kColourJpx ? kJpxWork : kJpegWork;
  return Pixels(image) * (both_ways ? std::max(first, kJpxSmoothWork) : first);
}

// What coding a mask of `pixels` takes while it runs, and what it keeps
// until the page is written.
int64_t MaskWork(int64_t pixels) {
  return pixels * kMaskWorkQuarters / 4;
}
int64_t MaskKept(int64_t pixels, const EncodingSettings& settings) {
  return IsBatchedBilevel(settings.BilevelEncoder) ? pixels * kMaskKeptQuarters / 4 : 0;
}

int64_t StoredLayersWork(const StoredLayers& layers, const PageInfo& info,
                         const EncodingSettings& settings) {
  const int64_t page = int64_t{info.width} * info.height;
  int64_t background = 0;
  if (const PageImage* image = layers.background.get()) {
    const int64_t factor = EnlargementFor(*image, info);
    const int64_t scale = factor * factor;
    background = ColourWork(*image, settings, true) * scale;
    if (factor > 1) background += int64_t{image->Stride()} * image->Height() * scale;
  }
  // Each colour's page-size mask is made, coded and dropped in turn; its
  // analysis stays.
  int64_t masks = MaskWork(page);
  if (!layers.colour_masks.empty()) {
    masks += page + MaskKept(page, settings) * static_cast<int64_t>(layers.colour_masks.size());
  } else {
    masks += MaskKept(page, settings);
    if (layers.foreground) masks += ColourWork(*layers.foreground, settings, true);
  }
  return std::max(background, masks);
}

int64_t SplitWork(const PageImage& image, const EncodingSettings& settings) {
  const int64_t page = Pixels(image);
  if (image.Kind() == kKindBilevel) return MaskWork(page) + MaskKept(page, settings);
  // The packed mask beside the page while the background is coded; then
  // the mask unpacked and coded once the page's pixels are gone.
  const int64_t held = int64_t{image.Stride()} * image.Height();
  const int64_t background = ColourWork(image, settings, false);
  const int64_t mask =
      std::max<int64_t>(page + MaskWork(page) + MaskKept(page, settings) - held, 0);
  return page / 8 + std::max(background, mask);
}

int64_t Bytes(const Ref<ByteBlock>& block) {
  return block ? static_cast<int64_t>(block->Size()) : 0;
}

}  // namespace

int64_t PreparedPage::HeldBytes() const {
  int64_t bytes = Bytes(jpeg.data);
  for (const PageStep& step : steps) bytes += step.image.HeldBytes();
  return bytes;
}

int64_t PreparationBytes(const ReadPage& page, const ImagePreparer& preparer) {
  if (page.jpeg.data) return 0;
  if (page.layers.mask) return StoredLayersWork(page.layers, page.info, preparer.Settings());
  if (page.image) return SplitWork(*page.image, preparer.Settings());
  return 0;
}

double PointsPerPixel(double dpi) {
  return Scale(1, dpi);
}

PdfBox DeclaredPageBox(const PageInfo& info) {
  return PdfBox{0, 0, ToPoints(info.width, info.dpi_x), ToPoints(info.height, info.dpi_y)};
}

void MakeBlank(PreparedPage* page, std::string why) {
  PreparedPage blank;
  blank.info = page->info;
  blank.box = page->box;
  blank.title = std::move(page->title);
  blank.links = std::move(page->links);
  blank.placed = false;
  Warn(&blank, JobWarning::kPageUnreadable, std::move(why));
  *page = std::move(blank);
}

namespace {

PreparedPage PrepareRead(ReadPage page, const ImagePreparer& preparer) {
  PreparedPage out;
  out.info = page.info;
  out.box = DeclaredPageBox(page.info);
  out.title = std::move(page.title);
  out.links = std::move(page.links);
  out.text = std::move(page.text);
  if (out.box.x1 <= 0 || out.box.y1 <= 0) {
    MakeBlank(&out, "a page of " + std::to_string(page.info.width) + "x" +
                        std::to_string(page.info.height) + " pixels has no size");
    return out;
  }
  out.has_content = page.image || page.jpeg.data || page.layers.mask;
  if (page.jpeg.data) {
    out.jpeg = std::move(page.jpeg);
    PageStep step;
    step.type = PageStep::Type::kJpeg;
    step.text = "page: ";
    out.steps.push_back(std::move(step));
  } else if (page.layers.mask) {
    PrepareStoredLayers(std::move(page.layers), preparer, &out);
  } else {
    PrepareSplitLayers(std::move(page), preparer, &out);
  }
  return out;
}

}  // namespace

PreparedPage PreparePage(ReadPage page, const ImagePreparer& preparer) {
  // This thread's border: a page that runs out of memory is written blank
  // with a warning (keeping its title and links), and the other pages go on.
  PreparedPage blank;
  blank.info = page.info;
  blank.box = DeclaredPageBox(page.info);
  blank.title = page.title;
  blank.links = page.links;
  try {
    return PrepareRead(std::move(page), preparer);
  } catch (const std::bad_alloc&) {
    MakeBlank(&blank, std::string(kOutOfMemory));
    return blank;
  }
}

}  // namespace zendry
