// zendry-codec: runs one of our encoders on a PNM file and writes its raw
// output, for benchmarks and oracle tests.
//
// Usage: zendry-codec ENCODER [options] INPUT OUTPUT
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/codec/codec_commands.h"
#include "app/codec/pnm_file.h"

namespace {

using zendry::PageImage;
using zendry::Ref;

struct Encoder {
  const char* name;
  const char* input;  // which PNM kinds it takes
  const char* summary;
  // Returns 0 on success, otherwise prints its own reason and returns 1 or 2.
  int (*run)(const std::vector<std::string>& options, const PageImage& image,
             const std::string& output);
};

// Rewrites the picture as PNM: checks the reading path end to end.
int RunPnm(const std::vector<std::string>& options, const PageImage& image,
           const std::string& output) {
  if (!options.empty()) {
    std::fprintf(stderr, "zendry-codec: pnm takes no options (got %s)\n", options[0].c_str());
    return 2;
  }
  std::string error;
  if (!zendry::WritePnm(output, image, &error)) {
    std::fprintf(stderr, "zendry-codec: cannot write %s: %s\n", output.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

const Encoder kEncoders[] = {
    {"pnm", "PBM, PGM or PPM", "rewrites the image as PNM (checks the reader)", RunPnm},
    {"jpeg", "PGM or PPM", "JPEG baseline; --quality Q (0 to 1, default 0.55)",
     zendry::RunJpegCommand},
    {"jpx", "PGM or PPM",
     "JPEG 2000 code stream; --quality Q (rate 0 to 1, above 0.9999 lossless; default 0.55), "
     "--threads N (0: all cores for a large image)",
     zendry::RunJpxCommand},
    {"g4", "PBM", "CCITT Group 4 data as a PDF embeds it", zendry::RunG4Command},
    {"jbig2-generic", "PBM", "a JBIG2 generic-region page stream as a PDF embeds it",
     zendry::RunJbig2GenericCommand},
};

void Usage(std::FILE* out) {
  std::fputs(
      "Usage: zendry-codec ENCODER [options] INPUT OUTPUT\n"
      "Runs one encoder on a PNM file (PBM bi-level, PGM grey, PPM colour).\n"
      "Encoders:\n",
      out);
  for (const Encoder& e : kEncoders) {
    std::fprintf(out, "  %-14s %s; input %s\n", e.name, e.summary, e.input);
  }
  std::fputs(
      "  jbig2          [--threshold T] [--weight W] [--mode M] [--limit N]\n"
      "                 [--exact REFINE-LIMIT] [--refine-template 0|1] PAGE.pbm... OUTDIR\n"
      "                 symbol coding of a batch: globals.jb2, one stream and one drawn PBM a "
      "page\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  if (args[0] == "-h" || args[0] == "--help") {
    Usage(stdout);
    return 0;
  }
  // jbig2 codes a batch of pages into a folder; it reads its own inputs.
  if (args[0] == "jbig2") {
    return zendry::RunJbig2Command(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  const Encoder* encoder = nullptr;
  for (const Encoder& e : kEncoders) {
    if (args[0] == e.name) encoder = &e;
  }
  if (!encoder) {
    std::fprintf(stderr, "zendry-codec: unknown encoder: %s\n", args[0].c_str());
    Usage(stderr);
    return 2;
  }
  if (args.size() < 3) {
    std::fprintf(stderr, "zendry-codec: %s needs INPUT and OUTPUT\n", encoder->name);
    return 2;
  }
  const std::string input = args[args.size() - 2];
  const std::string output = args[args.size() - 1];
  const std::vector<std::string> options(args.begin() + 1, args.end() - 2);

  std::string error;
  Ref<PageImage> image = zendry::ReadPnm(input, &error);
  if (!image) {
    std::fprintf(stderr, "zendry-codec: cannot read %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  return encoder->run(options, *image, output);
}
