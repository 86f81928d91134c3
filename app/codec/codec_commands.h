// The encoder commands of zendry-codec. Each takes the options between the
// encoder name and the file names, the image read from INPUT, and OUTPUT;
// it returns the exit status (0, 1 failure, 2 bad usage) and prints its own
// reason on stderr.
#pragma once

#include <string>
#include <vector>

#include "common/byte_block.h"
#include "common/page_image.h"

namespace zendry {

using CodecCommand = int (*)(const std::vector<std::string>& options, const PageImage& image,
                             const std::string& output);

// Writes an encoder's output to `path`; on failure says why on stderr,
// removes a partial file and returns 1; 0 on success.
int WriteCodecOutput(const ByteBlock& block, const std::string& path);

int RunJpegCommand(const std::vector<std::string>& options, const PageImage& image,
                   const std::string& output);
int RunJpxCommand(const std::vector<std::string>& options, const PageImage& image,
                  const std::string& output);
int RunG4Command(const std::vector<std::string>& options, const PageImage& image,
                 const std::string& output);
// Takes several pages: the options hold every argument after "jbig2".
int RunJbig2Command(const std::vector<std::string>& arguments);
int RunJbig2GenericCommand(const std::vector<std::string>& options, const PageImage& image,
                           const std::string& output);

}  // namespace zendry
