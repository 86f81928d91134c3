#include <cstdio>

#include "app/codec/codec_commands.h"

namespace zendry {

// Placeholder until the JPEG encoder is in.
int RunJpegCommand(const std::vector<std::string>&, const PageImage&, const std::string&) {
  std::fputs("zendry-codec: the JPEG encoder is not built yet\n", stderr);
  return 1;
}

}  // namespace zendry
