// zendry-codec g4: the raw CCITT Group 4 data of a PBM page, byte for byte
// what a PDF image stream with /K -1 /Columns /Rows would hold.
#include <cstdio>
#include <memory>

#include "app/codec/codec_commands.h"
#include "codecs/bilevel/ccitt_encoder.h"

namespace zendry {

int RunG4Command(const std::vector<std::string>& options, const PageImage& image,
                 const std::string& output) {
  if (!options.empty()) {
    std::fprintf(stderr, "zendry-codec: g4 takes no options (got %s)\n", options[0].c_str());
    return 2;
  }
  Ref<ByteBlock> block;
  std::string error;
  if (!CcittEncoder::Encode(&image, -1, &block, &error)) {
    std::fprintf(stderr, "zendry-codec: cannot encode: %s\n", error.c_str());
    return 1;
  }
  return WriteCodecOutput(*block, output);
}

}  // namespace zendry
