// zendry-codec jpx [--quality Q] [--irreversible] INPUT OUTPUT: the JPEG
// 2000 encoder on a PGM or PPM file, writing the raw code stream. Q is the
// rate, 0 to 1; above 0.9999 the stream is lossless. With --irreversible
// it is the 9/7 path's quality instead.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/codec/codec_commands.h"
#include "codecs/jpx/jpx_encoder.h"

namespace zendry {

int RunJpxCommand(const std::vector<std::string>& options, const PageImage& image,
                  const std::string& output) {
  float rate = 0.55f;
  int threads = 0;
  bool irreversible = false;
  for (size_t i = 0; i < options.size(); ++i) {
    const bool has_value = i + 1 < options.size();
    if (options[i] == "--quality" && has_value) {
      const char* text = options[++i].c_str();
      char* end = nullptr;
      errno = 0;
      const double q = std::strtod(text, &end);
      if (end == text || *end || errno || !std::isfinite(q) || q < 0 || q > 1) {
        std::fprintf(stderr, "zendry-codec: jpx: --quality wants a number in [0, 1], got %s\n",
                     text);
        return 2;
      }
      rate = static_cast<float>(q);
    } else if (options[i] == "--irreversible") {
      irreversible = true;
    } else if (options[i] == "--threads" && has_value) {
      const char* text = options[++i].c_str();
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(text, &end, 10);
      if (end == text || *end || errno || n < 0 || n > 1024) {
        std::fprintf(stderr, "zendry-codec: jpx: --threads wants 0 to 1024, got %s\n", text);
        return 2;
      }
      threads = static_cast<int>(n);
    } else {
      std::fprintf(
          stderr,
          "zendry-codec: jpx: unknown option %s (takes --quality Q, --irreversible, --threads N)\n",
          options[i].c_str());
      return 2;
    }
  }
  JpxEncoder encoder;
  encoder.SetThreads(threads);
  encoder.SetIrreversible(irreversible);
  Ref<ByteBlock> block;
  std::string error;
  if (!encoder.Encode(image, rate, &block, &error)) {
    std::fprintf(stderr, "zendry-codec: jpx: %s\n", error.c_str());
    return 1;
  }
  return WriteCodecOutput(*block, output);
}

}  // namespace zendry
