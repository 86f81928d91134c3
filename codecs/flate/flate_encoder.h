// zlib streams (RFC 1950) of deflate blocks (RFC 1951), for the PDF's
// /FlateDecode streams: text content, Unicode maps, font programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zendry {

enum class FlateLevel {
  kFast,  // short match search, no lazy matching: for streams written per page
  kBest,  // longer search with lazy matching: for streams written once
};

// Keeps its match tables and symbol buffer between streams, so encoding
// many small streams allocates once. Not for use by two threads at once.
class FlateEncoder {
 public:
  FlateEncoder();
  ~FlateEncoder();
  FlateEncoder(const FlateEncoder&) = delete;
  FlateEncoder& operator=(const FlateEncoder&) = delete;

  // Appends the complete zlib stream of bytes [data, data + n) to *out.
  // Never fails but for memory; the stream is at most a few bytes a
  // 64 KiB block longer than the input.
  void Encode(const uint8_t* data, size_t n, FlateLevel level, std::vector<uint8_t>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The most bytes Encode can append for an input of n bytes.
size_t FlateBound(size_t n);

}  // namespace zendry
