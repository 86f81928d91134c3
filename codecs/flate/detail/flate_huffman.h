// Length-limited Huffman codes for deflate: code lengths from symbol
// frequencies, and the canonical codes RFC 1951 3.2.2 assigns to them.
#pragma once

#include <cstdint>

namespace zendry::flate {

// Code lengths of n symbols (n ≤ 288) for frequencies freq, none longer
// than max_bits; symbols of frequency 0 get length 0. The code is always
// complete: when fewer than two symbols are used, the first unused ones
// are given frequency 1 first (decoders reject a code of one symbol).
void BuildCodeLengths(const uint32_t* freq, int n, int max_bits, uint8_t* lengths);

// The canonical codes of the lengths, bit-reversed for LSB-first output.
void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes);

}  // namespace zendry::flate
