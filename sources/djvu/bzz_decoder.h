// BZZ, DjVu's general-purpose compression (the text, annotation and
// directory chunks): blocks of a Burrows-Wheeler transform whose symbols
// are ranked by a move-to-front list ordered by frequency, each rank coded
// by the ZP coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zendry {

// Decodes `size` bytes of BZZ data into *out (replaced). At most
// `max_output` bytes come out, and no block is allocated beyond what that
// leaves. True when the stream ended properly; otherwise *out holds the
// blocks decoded before the fault and *why says what it was.
bool BzzDecode(const uint8_t* data, size_t size, size_t max_output, std::string* out,
               std::string* why);

}  // namespace zendry
