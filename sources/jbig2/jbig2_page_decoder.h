// libjbig2dec driven by our own segment walk: the shared segments are
// decoded once, pages in runs that may start at any page, and every
// context of a document allocates under one cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sources/jbig2/jbig2_segment_walk.h"

namespace zendry {

// The bytes a document is decoded from; they must outlive its decoder.
struct Jbig2Source {
  const uint8_t* stream = nullptr;
  size_t stream_size = 0;
  bool embedded = false;
  bool has_shared_segments = false;  // as the stream's index says
  const uint8_t* globals = nullptr;  // an embedded stream's globals file, or none
  size_t globals_size = 0;
};

// A page as the decoder holds it: rows of packed bits, the first pixel in
// the high bit, 1 black.
struct Jbig2Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  const uint8_t* data = nullptr;
};

class Jbig2PageDecoder {
 public:
  Jbig2PageDecoder(const Jbig2Source& source, size_t memory_cap);
  ~Jbig2PageDecoder();
  Jbig2PageDecoder(const Jbig2PageDecoder&) = delete;
  Jbig2PageDecoder& operator=(const Jbig2PageDecoder&) = delete;

  // Decodes page `index`, whose segments begin at `start`: by going on
  // with the run that gave the page before it, or by starting a run there.
  // *out stays valid until the next call. false with the reason in *error,
  // which names the memory cap when the cap was the cause.
  bool Decode(int32_t index, Jbig2WalkPosition start, Jbig2Bitmap* out, std::string* error);

  size_t MemoryCap() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zendry
