/*
 * Puts an encoder's block into a file with one binary write, and counts it as written only when
 * the close succeeds too.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/codec/codec_commands.h"

namespace zendry {

int WriteCodecOutput(const ByteBlock& block, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "zendry-codec: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(block.Data(), 1, block.Size(), f) == block.Size();
  // Kept before fclose, which can change errno, so a short write is reported with its own cause.
  const int error = errno;
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "zendry-codec: cannot write %s: %s\n", path.c_str(),
                 std::strerror(written ? errno : error));
    std::remove(path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace zendry
