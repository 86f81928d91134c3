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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(output.c_str(), "wb"),
                                                       std::fclose);
  if (!file) {
    std::fprintf(stderr, "zendry-codec: cannot create %s\n", output.c_str());
    return 1;
  }
  const bool written = std::fwrite(block->Data(), 1, block->Size(), file.get()) == block->Size();
  if (!written || std::fclose(file.release()) != 0) {
    std::fprintf(stderr, "zendry-codec: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace zendry
