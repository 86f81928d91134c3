// In-process timings for bench/components_bench and bench/g4_bench: the
// engine's own cost on a PBM page, without process start and file reading.
// Mode tiff-g4 times libtiff's G4 encoder on the same page (packed
// min-is-white rows in memory, one strip, written to OUT.tif).
// Usage: bitmap_bench_driver components|g4|tiff-g4 PAGE.pbm [REPEATS [OUT.tif]]
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/codec/pnm_file.h"
#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/bilevel/ccitt_encoder.h"
#include "codecs/bilevel/connected_components.h"

namespace {

// Reads one PBM page, then times one of three jobs on it: component extraction, the engine's G4
// encoder or libtiff's. The page is loaded before any clock starts, and the chosen job is repeated
// to get its fastest and mean time. Every pass takes its own start time and hands it to Seconds
// once the work is done. The components mode also reports memory, so it resets the peak counter
// just before its loop and reads it just after.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A line of /proc/self/status in KiB ("VmHWM:", "VmRSS:"); 0 when absent.
long StatusKib(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long value = 0;
  while (std::fgets(line, sizeof line, f)) {
    // atol skips the blanks after the key and stops at the unit, so a line "VmRSS:   1234 kB"
    // gives 1234.
    if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
  }
  std::fclose(f);
  return value;
}

// Starts a new peak-RSS measurement (Linux 4.0 and later).
void ResetPeakRss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    // Writing 5 sets VmHWM back to the current resident size. If the file can't be opened, the
    // peak still covers the whole life of the process.
    std::fputs("5", f);
    std::fclose(f);
  }
}

// libtiff's encoder on rows packed as 1-bit min-is-white, best of `repeats`.
int TimeLibtiff(const zendry::PageImage& image, int repeats, const char* out) {
  const int32_t w = image.Width(), h = image.Height();
  const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
  // Zero bits are white here, so only black pixels need setting and the pad bits stay white.
  std::vector<uint8_t> packed(row_bytes * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x80 >> 2 = 0x20.
      if (image.Row(y)[x]) packed[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  double best = 1e30, total = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    TIFF* tif = TIFFOpen(out, "w");
    if (!tif) return 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Each G4 strip starts from a white reference line, so one strip of h rows lets every later
    // row be coded against the row above it.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      if (TIFFWriteScanline(tif, packed.data() + y * row_bytes, y, 0) < 0) return 1;
    }
    // Closing writes out buffered data and the directory, so it has to come before the clock is
    // read.
    TIFFClose(tif);
    const double s = Seconds(start);
    best = std::min(best, s);
    total += s;
  }
  std::printf("width %d height %d best_ms %.2f mean_ms %.2f\n", w, h, best * 1e3,
              total / repeats * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "components") && std::strcmp(argv[1], "g4") &&
                   std::strcmp(argv[1], "tiff-g4"))) {
    std::fputs("usage: bitmap_bench_driver components|g4|tiff-g4 PAGE.pbm [REPEATS [OUT.tif]]\n",
               stderr);
    return 2;
  }
  const bool g4 = std::strcmp(argv[1], "g4") == 0;
  // atoi gives 0 for text that isn't a number; raising it to 1 keeps the mean from dividing by
  // zero.
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  std::string error;
  zendry::Ref<zendry::PageImage> image = zendry::ReadPnm(argv[2], &error);
  if (!image) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  if (std::strcmp(argv[1], "tiff-g4") == 0) {
    return TimeLibtiff(*image, repeats, argc > 4 ? argv[4] : "/tmp/bitmap_bench_driver.tif");
  }
  double best = 1e30, total = 0;
  size_t count = 0;
  if (g4) {
    for (int i = 0; i < repeats; ++i) {
      // A new reference per pass means the previous block is released outside the timed span.
      zendry::Ref<zendry::ByteBlock> block;
      const auto start = std::chrono::steady_clock::now();
      if (!zendry::CcittEncoder::Encode(image.get(), -1, &block, &error)) {
        std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
        return 1;
      }
      const double s = Seconds(start);
      best = std::min(best, s);
      total += s;
      count = block->Size();
    }
    std::printf("width %d height %d bytes %zu best_ms %.2f mean_ms %.2f\n", image->Width(),
                image->Height(), count, best * 1e3, total / repeats * 1e3);
    return 0;
  }
  // The conversion is left out of the timing, whereas in g4 mode Encode takes the page image
  // itself.
  zendry::Ref<zendry::BiLevelBitmap> page = zendry::BitmapFromPageImage(*image, &error);
  if (!page) {
    std::fprintf(stderr, "cannot convert: %s\n", error.c_str());
    return 1;
  }
  // Must precede the VmRSS reading, so that this reference no longer keeps the byte-per-pixel page
  // in the baseline.
  image.reset();
  const long rss_before = StatusKib("VmRSS:");
  ResetPeakRss();
  for (int i = 0; i < repeats; ++i) {
    // Declared inside the loop, so freeing the components happens after the time is taken.
    std::vector<zendry::Ref<zendry::ConnectedComponent>> components;
    const auto start = std::chrono::steady_clock::now();
    if (!zendry::ExtractComponents(*page, 9999, 9999, &components)) {
      std::fputs("extraction failed\n", stderr);
      return 1;
    }
    const double s = Seconds(start);
    best = std::min(best, s);
    total += s;
    count = components.size();
  }
  // pages_per_s comes from the fastest pass: a best of 0.02 s prints 50.0.
  std::printf(
      "width %d height %d components %zu best_ms %.2f mean_ms %.2f pages_per_s %.1f "
      "rss_before_kib %ld peak_kib %ld\n",
      page->Width(), page->Height(), count, best * 1e3, total / repeats * 1e3, 1.0 / best,
      rss_before, StatusKib("VmHWM:"));
  return 0;
}
