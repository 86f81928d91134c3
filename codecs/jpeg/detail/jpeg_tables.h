// Tables of the JPEG baseline encoder: quantisation from a quality, the
// zigzag scan, and optimal Huffman tables with their canonical codes. Kept
// apart from the encoder so tests can check each against T.81 directly.
#pragma once

#include <cstdint>

namespace zendry::jpeg {

// Natural (row-major) position of each zigzag index, T.81 Figure A.6.
extern const uint8_t kZigzagToNatural[64];

// Scale factor of a quality in (0, 1]: 50 at 0.5, 0 at 1, 50000 below 0.001.
// The caller guarantees a finite quality of at most 1.
int32_t QualityScale(float quality);

// Table 0 (luminance, T.81 K.1) or 1 (chrominance, K.2) scaled by `scale`,
// in zigzag order, every entry within 1..255.
void MakeQuantTable(int table, int32_t scale, uint8_t out[64]);

// BITS and HUFFVAL of one Huffman table (T.81 C.2, B.2.4.2).
struct HuffmanTableBits {
  uint8_t bits[17] = {};  // bits[l]: number of codes of length l, 1..16
  uint8_t values[256] = {};
  int value_count = 0;  // sum of bits[1..16]
};

// Optimal table for the symbol counts[0..symbol_count-1] (symbol_count at
// most 256): lengths limited to 16, no code of all 1-bits, symbols with a
// zero count left out.
void BuildOptimalHuffman(const uint32_t* counts, int symbol_count, HuffmanTableBits* huffman);

// Canonical codes of a table (T.81 Annex C), per symbol; symbols the table
// lacks get length 0. False when BITS asks for more codes than fit.
struct HuffmanCodes {
  uint16_t code[256];
  uint8_t length[256];
};
bool DeriveHuffmanCodes(const HuffmanTableBits& huffman, HuffmanCodes* codes);

}  // namespace zendry::jpeg
