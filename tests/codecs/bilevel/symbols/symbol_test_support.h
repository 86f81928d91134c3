// Helpers of the symbol coding tests: an independent reader of the segments
// we write (integer, symbol ID and generic decoding over the reference MQ
// decoder), and adapters over the shared jbig2dec and TIFF helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../jbig2/annex_e_decoder.h"
#include "app/codec/pnm_file.h"
#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/bilevel/jbig2_batch.h"
#include "common/byte_block.h"
#include "common/page_image.h"
#include "tests/support/bilevel_tiff.h"
#include "tests/support/jbig2dec_oracle.h"

namespace zendry::symbols_test {

using testing::AnnexEDecoder;
using testing::DecoderContext;

struct ParsedSegment {
  uint32_t number = 0;
  uint8_t type = 0;
  std::vector<uint32_t> referred;
  uint32_t page = 0;
  std::vector<uint8_t> data;
};

// Splits an embedded stream into its segments (T.88 7.2; short forms only).
inline std::vector<ParsedSegment> ParseSegments(const uint8_t* p, size_t n) {
  std::vector<ParsedSegment> out;
  size_t at = 0;
  auto u32 = [&](size_t i) {
    return (uint32_t{p[i]} << 24) | (uint32_t{p[i + 1]} << 16) | (uint32_t{p[i + 2]} << 8) |
           p[i + 3];
  };
  while (at + 11 <= n) {
    ParsedSegment s;
    s.number = u32(at);
    const uint8_t flags = p[at + 4];
    s.type = flags & 0x3F;
    const int count = p[at + 5] >> 5;
    at += 6;
    for (int i = 0; i < count; ++i) s.referred.push_back(p[at++]);
    if (flags & 0x40) {
      s.page = u32(at);
      at += 4;
    } else {
      s.page = p[at++];
    }
    const uint32_t length = u32(at);
    at += 4;
    if (at + length > n) break;
    s.data.assign(p + at, p + at + length);
    at += length;
    out.push_back(std::move(s));
  }
  return out;
}

inline std::vector<ParsedSegment> ParseSegments(const ByteBlock& b) {
  return ParseSegments(b.Data(), b.Size());
}

inline uint32_t ReadU32(const std::vector<uint8_t>& d, size_t i) {
  return (uint32_t{d[i]} << 24) | (uint32_t{d[i + 1]} << 16) | (uint32_t{d[i + 2]} << 8) | d[i + 3];
}

// T.88 A.2 and A.3 written out plainly, with the contexts of every
// procedure and of IAID.
class IntegerDecoder {
 public:
  IntegerDecoder(AnnexEDecoder* d, int code_length)
      : d_(d), code_length_(code_length), cx_(13 * 512), id_(size_t{1} << code_length) {}

  // The value, or false for OOB.
  bool Int(int proc, int64_t* value) {
    DecoderContext* cx = &cx_[size_t(proc) * 512];
    uint32_t prev = 1;
    auto bit = [&] {
      const int b = d_->Decode(cx[prev]);
      prev = prev < 256 ? (prev << 1) | b : (((prev << 1) | b) & 511) | 256;
      return b;
    };
    auto bits = [&](int n) {
      int64_t v = 0;
      for (int i = 0; i < n; ++i) v = (v << 1) | bit();
      return v;
    };
    const int s = bit();
    int64_t v;
    if (!bit()) {
      v = bits(2);
    } else if (!bit()) {
      v = bits(4) + 4;
    } else if (!bit()) {
      v = bits(6) + 20;
    } else if (!bit()) {
      v = bits(8) + 84;
    } else if (!bit()) {
      v = bits(12) + 340;
    } else {
      v = bits(32) + 4436;
    }
    if (s && v == 0) return false;
    *value = s ? -v : v;
    return true;
  }

  uint32_t Id() {
    uint32_t prev = 1;
    for (int i = 0; i < code_length_; ++i) prev = (prev << 1) | d_->Decode(id_[prev]);
    return prev - (1u << code_length_);
  }

 private:
  AnnexEDecoder* d_;
  int code_length_;
  std::vector<DecoderContext> cx_;
  std::vector<DecoderContext> id_;
};

// Generic template 0 with nominal AT pixels over a shared decoder and
// contexts (a symbol dictionary's bitmaps); one byte per pixel.
inline std::vector<uint8_t> DecodeTemplate0(AnnexEDecoder& d, std::vector<DecoderContext>& cx,
                                            int w, int h) {
  static const int kPix[16][2] = {{-1, 0}, {-2, 0}, {-3, 0},  {-4, 0},  {3, -1},  {2, -1},
                                  {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}, {2, -2},
                                  {1, -2}, {0, -2}, {-1, -2}, {-2, -2}};
  std::vector<uint8_t> out(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = 0;
      for (int i = 0; i < 16; ++i) {
        const int px = x + kPix[i][0], py = y + kPix[i][1];
        if (px >= 0 && py >= 0 && px < w) c |= uint32_t{out[size_t(py) * w + px]} << i;
      }
      out[size_t(y) * w + x] = uint8_t(d.Decode(cx[c]));
    }
  }
  return out;
}

enum Proc { kIadh = 1, kIads = 2, kIadt = 3, kIadw = 4, kIaex = 5, kIafs = 6, kIait = 7 };

struct DecodedDictionary {
  uint32_t exported = 0, fresh = 0;
  std::vector<std::string> values;  // "IADH 10", "IADW OOB", ...
  struct Symbol {
    int w, h;
    std::vector<uint8_t> pixels;
  };
  std::vector<Symbol> symbols;
};

// Reads the data of a symbol dictionary segment as we write it.
inline DecodedDictionary DecodeDictionary(const std::vector<uint8_t>& data) {
  DecodedDictionary out;
  out.exported = ReadU32(data, 10);
  out.fresh = ReadU32(data, 14);
  AnnexEDecoder d(data.data() + 18, data.size() - 18);
  IntegerDecoder ints(&d, 0);
  std::vector<DecoderContext> gb(65536);
  int64_t v = 0;
  int height = 0;
  while (out.symbols.size() < out.fresh) {
    ints.Int(kIadh, &v);
    out.values.push_back("IADH " + std::to_string(v));
    height += int(v);
    int width = 0;
    while (ints.Int(kIadw, &v)) {
      out.values.push_back("IADW " + std::to_string(v));
      width += int(v);
      out.symbols.push_back({width, height, DecodeTemplate0(d, gb, width, height)});
    }
    out.values.push_back("OOB");
  }
  if (out.fresh == 0) {
    out.values.push_back(ints.Int(kIadw, &v) ? "IADW " + std::to_string(v) : "OOB");
  }
  // The export runs: none left out, then the exported ones.
  for (int run = 0; run < 2; ++run) {
    ints.Int(kIaex, &v);
    out.values.push_back("IAEX " + std::to_string(v));
  }
  return out;
}

struct DecodedText {
  uint16_t flags = 0;
  uint32_t instances = 0;
  std::vector<int64_t> iadt;  // every IADT value in order
  struct Placed {
    int64_t x, y;
    uint32_t id;
  };
  std::vector<Placed> placed;
};

// Reads a text region's data (T.88 6.4.5) against symbol widths `widths`.
inline DecodedText DecodeTextRegion(const std::vector<uint8_t>& data,
                                    const std::vector<int>& widths) {
  DecodedText out;
  out.flags = uint16_t((data[17] << 8) | data[18]);
  out.instances = ReadU32(data, 19);
  const int log_strips = (out.flags >> 2) & 3;
  const int strips = 1 << log_strips;
  int ds = (out.flags >> 10) & 0x1F;
  if (ds >= 16) ds -= 32;
  int code_length = 0;
  while ((size_t{1} << code_length) < widths.size()) ++code_length;
  AnnexEDecoder d(data.data() + 23, data.size() - 23);
  IntegerDecoder ints(&d, code_length);
  int64_t v = 0;
  ints.Int(kIadt, &v);
  out.iadt.push_back(v);
  int64_t strip_t = -v * strips, first_s = 0;
  while (out.placed.size() < out.instances) {
    ints.Int(kIadt, &v);
    out.iadt.push_back(v);
    strip_t += v * strips;
    int64_t cur_s = 0;
    for (bool first = true;; first = false) {
      if (first) {
        ints.Int(kIafs, &v);
        first_s += v;
        cur_s = first_s;
      } else {
        if (!ints.Int(kIads, &v)) break;
        cur_s += v + ds;
      }
      int64_t t = 0;
      if (strips != 1) ints.Int(kIait, &t);
      const uint32_t id = ints.Id();
      out.placed.push_back({cur_s, strip_t + t, id});
      if (id >= widths.size() || out.placed.size() > out.instances) return out;
      cur_s += widths[id] - 1;
    }
  }
  return out;
}

// Symbol batches for the tests; none when one cannot be made.
inline Ref<SymbolBatch> LossyBatch(double match_threshold, double match_weight) {
  Ref<SymbolBatch> batch;
  return MakeSymbolBatch(match_threshold, match_weight, &batch) ? batch : nullptr;
}
inline Ref<SymbolBatch> ExactBatch(double refine_limit = kExactRefineLimit) {
  Ref<SymbolBatch> batch;
  return MakeExactSymbolBatch(kExactMatchThreshold, kExactMatchWeight, refine_limit, &batch)
             ? batch
             : nullptr;
}

using test::HaveJbig2dec;

inline std::string StreamOf(const ByteBlock& b) {
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

// jbig2dec's picture of an embedded page stream with its globals; none when
// it refuses them.
inline Ref<PageImage> DecodeWithJbig2dec(const ByteBlock& globals, const ByteBlock& page) {
  return test::DecodeWithJbig2dec({StreamOf(globals), StreamOf(page)});
}

// jbig2dec's picture of a page stream that needs no globals, or of a whole
// file (with its header) when `embedded` is false.
inline Ref<PageImage> DecodePageWithJbig2dec(const ByteBlock& page, bool embedded = true) {
  return test::DecodeWithJbig2dec({StreamOf(page)}, embedded);
}

// Pixels of a decoded page image and a bitmap that differ (-1 for a size mismatch).
inline int64_t CountDifferences(const PageImage& a, const BiLevelBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int64_t n = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) n += (a.Row(y)[x] != 0) != (b.GetPixel(x, y) != 0);
  }
  return n;
}

// Every page of a bi-level TIFF (see test::ReadBilevelTiffPages).
inline std::vector<Ref<PageImage>> ReadBilevelTiff(const std::string& path, float* dpi = nullptr) {
  return test::ReadBilevelTiffPages(path, dpi);
}

// Text-like pages: a few glyph shapes, each drawn with small variations, on
// lines with rule lines and dots that stay in the residual.
inline Ref<BiLevelBitmap> SyntheticPage(std::mt19937& rng,
                                        const std::vector<Ref<BiLevelBitmap>>& font, int w, int h) {
  Ref<BiLevelBitmap> page = BiLevelBitmap::CreateCleared(w, h);
  for (int y = 8; y + 24 < h; y += 22 + int(rng() % 6)) {
    for (int x = int(rng() % 6); x + 16 < w; x += 12 + int(rng() % 8)) {
      Ref<BiLevelBitmap> g = Copy(*font[rng() % font.size()]);
      if (rng() % 3 == 0) g->SetPixel(int(rng() % g->Width()), int(rng() % g->Height()), 1);
      Blit(*page, *g, 0, 0, g->Width(), g->Height(), x, y + int(rng() % 3), CombineOp::kOr);
    }
    if (rng() % 3 == 0) {
      for (int x = 0; x < w; ++x) page->SetPixel(x, y + 20, 1);
    }
  }
  for (int k = 0; k < 30; ++k) page->SetPixel(int(rng() % w), int(rng() % h), 1);
  return page;
}

// Twelve random glyphs with a solid corner, so that each is one component.
inline std::vector<Ref<BiLevelBitmap>> SyntheticFont(std::mt19937& rng) {
  std::vector<Ref<BiLevelBitmap>> font;
  for (int i = 0; i < 12; ++i) {
    Ref<BiLevelBitmap> g = BiLevelBitmap::CreateCleared(8 + int(rng() % 5), 12 + int(rng() % 6));
    for (int y = 0; y < g->Height(); ++y) {
      for (int x = 0; x < g->Width(); ++x) g->SetPixel(x, y, (x < 3 || y < 3 || rng() % 4 == 0));
    }
    font.push_back(g);
  }
  return font;
}

}  // namespace zendry::symbols_test
