// In-process timings for bench/jpeg_bench: our encoder and libjpeg-turbo's
// (as the bench runs cjpeg) on the same PGM or PPM in memory, without
// process start and file reading. Each stream is decoded before anything is
// timed. Prints "OURS_MS PEER_MS", each the best of REPEATS.
// Usage: jpeg_bench_driver IMAGE.pnm [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/codec/pnm_file.h"
#include "codecs/jpeg/jpeg_encoder.h"
#include "jpeg_test_util.h"

namespace {

using zendry::jpeg_test::Picture;

template <typename Encode>
double BestMs(int repeats, Encode encode) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    encode();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

// The page as seen, in the channel order libjpeg takes.
Picture ToPicture(const zendry::PageImage& image) {
  Picture p;
  p.width = image.Width();
  p.height = image.Height();
  p.channels = image.Kind() == zendry::kKindGrey ? 1 : 3;
  p.samples.resize(static_cast<size_t>(p.width) * p.height * p.channels);
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < p.width; ++x) {
      uint8_t* out = p.At(x, y);
      if (p.channels == 1) {
        out[0] = row[x];
      } else {
        for (int c = 0; c < 3; ++c) out[c] = row[3 * x + 2 - c];
      }
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jpeg_bench_driver IMAGE.pnm [REPEATS]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::string error;
  const zendry::Ref<zendry::PageImage> image = zendry::ReadPnm(argv[1], &error);
  if (!image || (image->Kind() != zendry::kKindBgr && image->Kind() != zendry::kKindGrey)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image ? "not a PGM or PPM" : error.c_str());
    return 1;
  }
  const Picture picture = ToPicture(*image);
  zendry::Ref<zendry::ByteBlock> ours;
  if (!zendry::JpegEncoder::Encode(*image, 0.55f, &ours, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::vector<uint8_t> ours_bytes(ours->Data(), ours->Data() + ours->Size());
  if (!zendry::jpeg_test::Decode(ours_bytes).ok ||
      !zendry::jpeg_test::Decode(zendry::jpeg_test::ReferenceEncode(picture, 55)).ok) {
    std::fprintf(stderr, "%s: a stream does not decode\n", argv[1]);
    return 1;
  }
  const double ours_ms = BestMs(repeats, [&] {
    zendry::Ref<zendry::ByteBlock> block;
    zendry::JpegEncoder::Encode(*image, 0.55f, &block);
  });
  const double peer_ms = BestMs(repeats, [&] { zendry::jpeg_test::ReferenceEncode(picture, 55); });
  std::printf("%.3f %.3f\n", ours_ms, peer_ms);
  return 0;
}
