// zendry-codec jpeg [--quality Q] INPUT OUTPUT: the baseline encoder on a
// PGM or PPM file, writing the bare JPEG stream.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/codec/codec_commands.h"
#include "codecs/jpeg/jpeg_encoder.h"

namespace zendry {

int RunJpegCommand(const std::vector<std::string>& options, const PageImage& image,
                   const std::string& output) {
  float quality = 0.55f;
  for (size_t i = 0; i < options.size(); ++i) {
    // A trailing --quality without a value fails this test and is reported below as an unknown
    // option. When it is repeated, the last value wins.
    if (options[i] == "--quality" && i + 1 < options.size()) {
      const char* text = options[++i].c_str();
      char* end = nullptr;
      errno = 0;
      const double q = std::strtod(text, &end);
      // end == text catches an empty or non-numeric value, *end trailing text such as "0.5x".
      // isfinite is needed for NaN, which would pass both range comparisons. 0 is refused, 1
      // accepted.
      if (end == text || *end || errno || !std::isfinite(q) || q <= 0 || q > 1) {
        std::fprintf(stderr, "zendry-codec: jpeg: --quality wants a number in (0, 1], got %s\n",
                     text);
        return 2;
      }
      quality = static_cast<float>(q);
    } else {
      std::fprintf(stderr, "zendry-codec: jpeg: unknown option %s (takes --quality Q)\n",
                   options[i].c_str());
      return 2;
    }
  }
  Ref<ByteBlock> block;
  std::string error;
  // The encoder fills block only for use after success, so it is dereferenced just past this
  // check.
  if (!JpegEncoder::Encode(image, quality, &block, &error)) {
    std::fprintf(stderr, "zendry-codec: jpeg: %s\n", error.c_str());
    return 1;
  }
  return WriteCodecOutput(*block, output);
}

}  // namespace zendry
