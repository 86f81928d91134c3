#include <cstdio>
#include <memory>

#include "app/codec/codec_commands.h"
#include "codecs/bilevel/jbig2_generic_region.h"

namespace zendry {

// Writes the page stream exactly as a PDF JBIG2Decode stream embeds it, so
// `jbig2dec -e` can check and time it.
int RunJbig2GenericCommand(const std::vector<std::string>& options, const PageImage& image,
                           const std::string& output) {
  if (!options.empty()) {
    std::fprintf(stderr, "zendry-codec: jbig2-generic takes no options (got %s)\n",
                 options[0].c_str());
    return 2;
  }
  std::string error;
  Ref<ByteBlock> block;
  if (!EncodeJbig2GenericPage(image, &block, &error)) {
    std::fprintf(stderr, "zendry-codec: cannot encode: %s\n", error.c_str());
    return 1;
  }
  return WriteCodecOutput(*block, output);
}

}  // namespace zendry
