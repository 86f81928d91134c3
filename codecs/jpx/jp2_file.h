// The JP2 file around a code stream: PDF's JPXDecode reads a file of the
// JPEG 2000 family, and readers that take a bare code stream complain
// before they fall back to it.
#pragma once

#include <string>

#include "common/byte_block.h"
#include "common/ref_counted.h"

namespace zendry {

// Wraps a code stream of one or three components of equal depth as a
// JP2 file (signature, file type, header with sRGB or greyscale colour,
// the stream); its size, components and depth are read from its SIZ
// marker. On success *result holds the file with one reference for the
// caller. False, with a reason in *error and *result untouched, when the
// stream has no sound SIZ, is too long for a box, or memory runs out
// ("out of memory").
bool WrapInJp2File(const ByteBlock& codestream, Ref<ByteBlock>* result,
                   std::string* error = nullptr);

}  // namespace zendry
