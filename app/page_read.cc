/*
 * Takes one page from a PageSource into a ReadPage and does the byte arithmetic around that read.
 * PageReadBytes bounds the cost from the declared size before anything is decoded, and
 * ReadPageBytes adds up what the page holds afterwards. ReadPageContent does the read and needs
 * page->info filled in first, since the limit check rests on it. The estimate and the read share
 * one limit test, so a page that is refused its image is also counted as 0.
 */
#include "app/page_read.h"

#include <algorithm>
#include <cstdio>

namespace zendry {
namespace {

// One decimal, with a trailing ".0" dropped: 12345678 gives "12.3" and 2000000 gives "2".
std::string Megapixels(double pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", pixels / 1e6);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

bool Refused(const PageInfo& info, const PageReadOptions& options) {
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, past what 32 bits hold. A page
  // exactly at the limit is still read.
  const int64_t pixels = int64_t{info.width} * info.height;
  return options.max_page_pixels > 0 && pixels > options.max_page_pixels;
}

}  // namespace

int64_t PageReadBytes(const PageInfo& info, const PageReadOptions& options, int64_t decoding,
                      int64_t result) {
  if (Refused(info, options) || info.width <= 0 || info.height <= 0) return 0;
  // An estimate past four a pixel is no reader's: the cap keeps a confused
  // one from holding up the pipeline.
  const int64_t most = int64_t{info.width} * info.height * 4;
  // For 100 x 100 the cap is 40000: an estimate of 10000 stands, while 50000 or 0 becomes 40000.
  const int64_t image = result > 0 ? std::min(result, most) : most;
  return image + std::max<int64_t>(decoding, 0);
}

int64_t ReadPageBytes(const ReadPage& page) {
  const auto image = [](const Ref<PageImage>& i) {
    // Widened before multiplying, and an absent image counts as 0, so whichever form the page came
    // in can be summed the same way.
    return i ? int64_t{i->Stride()} * i->Height() : 0;
  };
  int64_t bytes = image(page.image) + image(page.layers.background) +
                  image(page.layers.foreground) + image(page.layers.mask);
  for (const ColouredMask& part : page.layers.colour_masks) bytes += image(part.mask);
  if (page.jpeg.data) bytes += static_cast<int64_t>(page.jpeg.data->Size());
  return bytes;
}

namespace {

void ReadImage(PageSource& source, int32_t index, const PageReadOptions& options, ReadPage* page) {
  // Asked before the limit is checked, so a page over the limit can still come as its stream.
  if (options.jpegs && source.GetSourceJpeg(index, &page->jpeg)) return;
  page->jpeg = {};
  if (Refused(page->info, options)) {
    const int64_t pixels = int64_t{page->info.width} * page->info.height;
    page->refused = true;
    page->error = std::to_string(page->info.width) + "x" + std::to_string(page->info.height) +
                  " pixels (" + Megapixels(static_cast<double>(pixels)) +
                  " megapixels) pass the limit of " +
                  Megapixels(static_cast<double>(options.max_page_pixels)) + " megapixels a page";
    return;
  }
  if (options.layers) {
    if (source.GetStoredLayers(index, &page->layers)) return;
    // Taken before GetPageImage runs, as a failure there could replace the reason. The page then
    // falls back to its image and may end up with both an image and a layers_error.
    if (page->layers.damaged) page->layers_error = source.LastError();
  }
  page->image = source.GetPageImage(index);
  if (!page->image) page->error = source.LastError();
}

}  // namespace

void ReadPageContent(PageSource& source, int32_t index, const PageReadOptions& options,
                     ReadPage* page) {
  // Title and links come first and do not depend on the image, so a refused or failed page still
  // has them.
  page->title = source.PageTitle(index);
  source.GetPageLinks(index, &page->links);
  ReadImage(source, index, options, page);
  // Only over a page that could be read: a page written blank shows
  // nothing to find its words on, and may not even have its own size.
  if (!options.text || !(page->image || page->jpeg.data || page->layers.mask)) return;
  source.GetPageText(index, &page->text);
}

}  // namespace zendry
