// The encoder commands of zendry-codec. Each takes the options between the
// encoder name and the file names, the image read from INPUT, and OUTPUT;
// it returns the exit status (0, 1 failure, 2 bad usage) and prints its own
// reason on stderr.
#pragma once

#include <string>
#include <vector>

#include "sources/page_image.h"

namespace zendry {

using CodecCommand = int (*)(const std::vector<std::string>& options, const PageImage& image,
                             const std::string& output);

int RunJpegCommand(const std::vector<std::string>& options, const PageImage& image,
                   const std::string& output);
int RunG4Command(const std::vector<std::string>& options, const PageImage& image,
                 const std::string& output);
// Takes several pages: the options hold every argument after "jbig2".
int RunJbig2Command(const std::vector<std::string>& arguments);
int RunJbig2GenericCommand(const std::vector<std::string>& options, const PageImage& image,
                           const std::string& output);

}  // namespace zendry
