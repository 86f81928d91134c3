#include <cstdio>

#include "app/codec/codec_commands.h"

namespace zendry {

// Placeholder until the G4 encoder is in.
int RunG4Command(const std::vector<std::string>&, const PageImage&, const std::string&) {
  std::fputs("zendry-codec: the G4 encoder is not built yet\n", stderr);
  return 1;
}

}  // namespace zendry
