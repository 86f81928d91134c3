#include <cstdio>

#include "app/codec/codec_commands.h"

namespace zendry {

// Placeholder until the JBIG2 generic encoder is in.
int RunJbig2GenericCommand(const std::vector<std::string>&, const PageImage&,
                           const std::string&) {
  std::fputs("zendry-codec: the JBIG2 generic encoder is not built yet\n", stderr);
  return 1;
}

}  // namespace zendry
