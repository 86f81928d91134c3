#include <cstdio>

#include "app/codec/codec_commands.h"

namespace zendry {

// Placeholder until the symbol coder is in.
int RunJbig2Command(const std::vector<std::string>&) {
  std::fputs("zendry-codec: the JBIG2 symbol encoder is not built yet\n", stderr);
  return 1;
}

}  // namespace zendry
