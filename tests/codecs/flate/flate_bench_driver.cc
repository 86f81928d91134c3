// Times our Flate encoder against zlib's on the files named, in process:
// for each, bytes and best-of-N milliseconds at our two levels and zlib's
// levels 1 and 6, after checking that zlib inflates each of our streams to
// the file. One line a file: name size, then "ours-fast bytes ms" and so on.
//
// usage: flate_bench_driver [--runs N] FILE...
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/flate/flate_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool Inflates(const Bytes& stream, const Bytes& data) {
  Bytes out(data.size() + 1);
  uLongf n = out.size();
  return uncompress(out.data(), &n, stream.data(), stream.size()) == Z_OK && n == data.size() &&
         std::memcmp(out.data(), data.data(), n) == 0;
}

template <typename Encode>
void Time(const char* name, int runs, const Bytes& data, Encode encode) {
  Bytes out;
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    out.clear();
    const auto start = Clock::now();
    encode(&out);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (!Inflates(out, data)) {
    std::fprintf(stderr, "%s: the stream does not inflate to the input\n", name);
    std::exit(1);
  }
  std::printf(" %s %zu %.3f", name, out.size(), best);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  zendry::FlateEncoder ours;
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s %zu", argv[i], data.size());
    for (const auto& [name, level] : {std::pair{"ours-fast", zendry::FlateLevel::kFast},
                                      std::pair{"ours-best", zendry::FlateLevel::kBest}}) {
      Time(name, runs, data,
           [&](Bytes* out) { ours.Encode(data.data(), data.size(), level, out); });
    }
    for (const auto& [name, level] : {std::pair{"zlib-1", 1}, std::pair{"zlib-6", 6}}) {
      Time(name, runs, data, [&](Bytes* out) {
        uLongf n = compressBound(data.size());
        out->resize(n);
        compress2(out->data(), &n, data.data(), data.size(), level);
        out->resize(n);
      });
    }
    std::printf("\n");
  }
  return 0;
}
