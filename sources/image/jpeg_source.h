// Whether a JPEG stream can go into a PDF unchanged (DCTDecode) and show
// exactly what decoding it here would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/document_reader.h"

namespace zendry {

// Reads the stream's markers and decodes it once at 1/8 scale (the entropy
// data is walked whole, which finds damage cheaply). True, with the frame's
// size, components and CMYK inversion in *out (its data left alone), for an
// undamaged 8-bit Huffman-coded stream (baseline, extended or progressive) of
// 1, 3 or 4 components with no EXIF orientation to apply. False with the
// reason in *why otherwise.
bool InspectSourceJpeg(const uint8_t* data, size_t size, SourceJpeg* out, std::string* why);

}  // namespace zendry
