// A small JBIG2 decoder of our own for the tests, written from T.88 over the
// reference MQ decoder: files and embedded streams, page information,
// arithmetic generic regions (all templates, AT pixels, TPGDON), symbol
// dictionaries (with refinement aggregates of one instance), text regions
// with refinement, and generic refinement regions (both templates,
// TPGRON), immediate and intermediate. What it does not read (Huffman or
// MMR coding, halftones, aggregates of several instances, unknown lengths)
// it refuses, saying which, so a test can tell "not covered" from "wrong".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../jbig2/annex_e_decoder.h"
#include "symbol_test_support.h"

namespace zendry::symbols_test {

// Pixels are unpacked to one byte each. Get answers 0 outside the bitmap, so templates and
// references may reach over an edge; Set has no such check, so its callers keep x and y inside w
// by h.
struct TestBitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // one byte a pixel, 1 black

  TestBitmap() = default;
  TestBitmap(int width, int height, int value = 0)
      : w(width), h(height), px(size_t(width) * size_t(height), uint8_t(value)) {}
  int Get(int64_t x, int64_t y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * w + size_t(x)];
  }
  void Set(int x, int y, int v) { px[size_t(y) * w + size_t(x)] = uint8_t(v); }
};

// T.88 6.4.5 / 7.4.8.14: OR, AND, XOR, XNOR, REPLACE.
inline void Compose(TestBitmap& dst, const TestBitmap& src, int64_t x0, int64_t y0, int op) {
  // Pixels of src that fall outside dst are dropped and dst keeps its size. With x0 = -1, a src 4
  // wide puts its columns 1 to 3 into dst columns 0 to 2.
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      const int64_t dx = x0 + x, dy = y0 + y;
      if (dx < 0 || dy < 0 || dx >= dst.w || dy >= dst.h) continue;
      const int d = dst.Get(dx, dy), s = src.Get(x, y);
      const int v = op == 0   ? (d | s)
                    : op == 1 ? (d & s)
                    : op == 2 ? (d ^ s)
                    : op == 3 ? !(d ^ s)
                              : s;
      dst.Set(int(dx), int(dy), v);
    }
  }
}

// Decode cuts the input into segments and Segment hands them on by type. Results pass between
// segments by number, dictionaries through exported_ and intermediate regions through
// intermediate_, while immediate regions go straight onto page_. Nothing is cleared between calls
// of Decode, so an object keeps the pages and symbols it read before.
class Jbig2TestDecoder {
 public:
  // Decodes a whole file (with its header) or embedded globals and page
  // streams one after the other. False, with the reason, when it is not
  // something this decoder reads or is malformed.
  bool Decode(const std::vector<uint8_t>& data, std::string* why) {
    size_t at = 0;
    bool sequential = true;
    static const uint8_t kId[8] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};
    // Without the eight ID bytes the data is taken as bare segments from offset 0, each header
    // followed by its data. With them, flag bit 0 says whether that order holds, and bit 1 that
    // the four-byte page count is absent, so segments start at 9 instead of 13.
    if (data.size() >= 9 && std::equal(kId, kId + 8, data.begin())) {
      const uint8_t flags = data[8];
      sequential = flags & 1;
      at = (flags & 2) ? 9 : 13;
    }
    struct Header {
      uint32_t number;
      int type;
      std::vector<uint32_t> referred;
      uint32_t length;
    };
    std::vector<Header> headers;
    std::vector<size_t> offsets;
    auto u32 = [&](size_t i) { return ReadU32(data, i); };
    // The shortest header takes 11 bytes: number 4, flags 1, count 1, page 1 and length 4.
    while (at + 11 <= data.size()) {
      Header h;
      h.number = u32(at);
      const uint8_t flags = data[at + 4];
      h.type = flags & 63;
      at += 5;
      uint32_t count = data[at] >> 5;
      // A 7 in the top three bits marks the long form: a 29-bit count, then one retention bit for
      // each referred segment and one for this segment, rounded up to bytes. A count of 9 needs 10
      // bits, (9 + 8) / 8 = 2 bytes, so at moves on by 6.
      if (count == 7) {
        count = u32(at) & 0x1FFFFFFF;
        at += 4 + (count + 8) / 8;
      } else {
        at += 1;
      }
      // A segment refers only to lower numbers, so its own number settles how wide they are:
      // segment 256 uses one byte for each, segment 257 two.
      const int size = h.number <= 256 ? 1 : h.number <= 65536 ? 2 : 4;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = 0;
        for (int k = 0; k < size; ++k) r = (r << 8) | data[at++];
        h.referred.push_back(r);
      }
      at += (flags & 0x40) ? 4 : 1;
      if (at + 4 > data.size()) return Fail(why, "truncated segment header");
      h.length = u32(at);
      at += 4;
      if (h.length == 0xFFFFFFFFu) return Fail(why, "segment of unknown length");
      headers.push_back(h);
      if (sequential) {
        offsets.push_back(at);
        at += h.length;
      }
      // In the headers-first order the data follows the end-of-file header, and reading on would
      // take data bytes for headers.
      if (h.type == 51) break;
    }
    if (!sequential) {
      for (const Header& h : headers) {
        offsets.push_back(at);
        at += h.length;
      }
    }
    // Order matters: a dictionary or intermediate region must be decoded before the segment that
    // refers to it, and regions are combined onto the page one over the other.
    for (size_t i = 0; i < headers.size(); ++i) {
      const Header& h = headers[i];
      if (offsets[i] + h.length > data.size()) return Fail(why, "truncated segment data");
      const std::vector<uint8_t> body(data.begin() + ptrdiff_t(offsets[i]),
                                      data.begin() + ptrdiff_t(offsets[i] + h.length));
      if (!Segment(h.number, h.type, h.referred, body, why)) return false;
    }
    return true;
  }

  // The first page (what jbig2dec writes of a file); the number of pages.
  const TestBitmap& Page() const { return pages_.empty() ? page_ : pages_.front(); }
  // page_ joins pages_ only when another page starts, so the latest page is counted on its own.
  size_t PageCount() const { return pages_.size() + (page_.w > 0 ? 1 : 0); }
  // Segments of these kinds were decoded (refinement coverage).
  bool SawRefinement() const { return saw_refinement_; }

 private:
  static bool Fail(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
  }

  bool Segment(uint32_t number, int type, const std::vector<uint32_t>& referred,
               const std::vector<uint8_t>& d, std::string* why) {
    switch (type) {
      case 48: {
        if (d.size() < 19) return Fail(why, "short page information");
        const uint32_t w = ReadU32(d, 0), h = ReadU32(d, 4);
        if (h == 0xFFFFFFFFu || w > 20000 || h > 20000) return Fail(why, "striped or huge page");
        // The page before is put away here and not at its end-of-page segment, so a stream that
        // lacks one still keeps its pages apart.
        if (page_.w > 0) pages_.push_back(page_);
        page_ = TestBitmap(int(w), int(h), (d[16] >> 2) & 1);
        return true;
      }
      case 49:
      case 50:
      case 51:
      case 52:
      case 53:
      case 62: return true;
      case 0: return SymbolDictionary(number, referred, d, why);
      case 4:
      case 6:
      case 7: return TextRegion(number, type, referred, d, why);
      case 36:
      case 38:
      case 39: return GenericRegion(number, type, d, why);
      case 40:
      case 42:
      case 43: return RefinementRegion(number, type, referred, d, why);
      default: return Fail(why, "segment type " + std::to_string(type) + " not covered");
    }
  }

  struct Region {
    int w, h, x, y, op;
  };
  static Region RegionInfo(const std::vector<uint8_t>& d) {
    return {int(ReadU32(d, 0)), int(ReadU32(d, 4)), int(ReadU32(d, 8)), int(ReadU32(d, 12)),
            d[16] & 7};
  }

  // Intermediate regions are kept under their segment number for a later refinement and leave the
  // page alone. The other types are drawn at once with the region's own operator.
  void Place(uint32_t number, int type, const Region& r, const TestBitmap& b) {
    if (type == 4 || type == 36 || type == 40) {
      intermediate_[number] = b;
    } else {
      Compose(page_, b, r.x, r.y, r.op);
    }
  }

  // T.88 6.2.5, arithmetic, in the standard's bit order (Figures 3 to 6).
  static TestBitmap Generic(AnnexEDecoder& dec, std::vector<DecoderContext>& cx, int w, int h,
                            int tpl, const int8_t* at, bool tpgdon) {
    // The context, by template, in which a row's flag is decoded. It lies in the same array as the
    // pixel contexts, so flags and pixels that share it also share its statistics.
    static const int kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    TestBitmap b(w, h);
    int ltp = 0;
    for (int y = 0; y < h; ++y) {
      if (tpgdon) {
        // The bit tells whether the state changed, not whether the row repeats. Bits 1, 0, 1 make
        // rows 0 and 1 copies and row 2 a coded row. A copied row 0 takes the white above the
        // bitmap.
        ltp ^= dec.Decode(cx[size_t(kSltp[tpl])]);
        if (ltp) {
          for (int x = 0; x < w; ++x) b.Set(x, y, b.Get(x, y - 1));
          continue;
        }
      }
      for (int x = 0; x < w; ++x) {
        // This reads the bitmap while it is being filled, so pixels must be decoded row by row
        // from the left; one not yet decoded reads as 0.
        auto p = [&](int dx, int dy) { return uint32_t(b.Get(x + dx, y + dy)); };
        uint32_t c = 0;
        if (tpl == 0) {
          // Each neighbour owns one bit, 16 in this template, hence the 65536 contexts the callers
          // allocate. If only the left and upper neighbours are black, c is 1 + 128 = 129.
          c = p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 |
              p(2, -1) << 5 | p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 |
              p(at[2], at[3]) << 10 | p(at[4], at[5]) << 11 | p(1, -2) << 12 | p(0, -2) << 13 |
              p(-1, -2) << 14 | p(at[6], at[7]) << 15;
        } else if (tpl == 1) {
          c = p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(at[0], at[1]) << 3 | p(2, -1) << 4 |
              p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 |
              p(1, -2) << 10 | p(0, -2) << 11 | p(-1, -2) << 12;
        } else if (tpl == 2) {
          c = p(-1, 0) | p(-2, 0) << 1 | p(at[0], at[1]) << 2 | p(1, -1) << 3 | p(0, -1) << 4 |
              p(-1, -1) << 5 | p(1, -2) << 6 | p(0, -2) << 7 | p(-1, -2) << 8;
        } else {
          c = p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 |
              p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
        }
        b.Set(x, y, dec.Decode(cx[c]));
      }
    }
    return b;
  }

  // T.88 6.3.5 (Figures 12 and 13); the reference pixel under (x, y) is
  // (x - dx, y - dy).
  static TestBitmap Refine(AnnexEDecoder& dec, std::vector<DecoderContext>& cx, int w, int h,
                           int tpl, const int8_t* at, const TestBitmap& ref, int dx, int dy,
                           bool tpgron) {
    // The result is a bitmap of its own, so a caller may assign it to the object it passed as ref,
    // as TextRegion does.
    TestBitmap b(w, h);
    int ltp = 0;
    for (int y = 0; y < h; ++y) {
      // SLTP's context (Figures 14 and 15): the reference pixel under (x, y).
      if (tpgron) ltp ^= dec.Decode(cx[tpl ? 0x80u : 0x100u]);
      for (int x = 0; x < w; ++x) {
        auto t = [&](int ox, int oy) { return uint32_t(b.Get(x + ox, y + oy)); };
        // With dx = 2, pixel 5 looks at column 3 of the reference. The two bitmaps may differ in
        // size, since whatever lies beyond ref reads as 0.
        auto r = [&](int ox, int oy) { return uint32_t(ref.Get(x - dx + ox, y - dy + oy)); };
        // Unlike in Generic, the row is not skipped as a whole. A pixel whose 3 by 3 reference
        // neighbourhood has one colour takes it without decoding anything; the other pixels of the
        // row are still decoded.
        if (ltp) {
          const uint32_t m = r(0, 0);
          bool uniform = true;
          for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) uniform = uniform && r(ox, oy) == m;
          if (uniform) {
            b.Set(x, y, int(m));
            continue;
          }
        }
        uint32_t c;
        if (tpl == 0) {
          // Four bits come from the bitmap being built and nine from the reference, 13 in all,
          // which fits the 8192 contexts. The centre pixel is bit 8 here and bit 7 in the other
          // template, matching 0x100 and 0x80 above.
          c = t(-1, 0) | t(1, -1) << 1 | t(0, -1) << 2 | t(at[0], at[1]) << 3 | r(1, 1) << 4 |
              r(0, 1) << 5 | r(-1, 1) << 6 | r(1, 0) << 7 | r(0, 0) << 8 | r(-1, 0) << 9 |
              r(1, -1) << 10 | r(0, -1) << 11 | r(at[2], at[3]) << 12;
        } else {
          c = t(-1, 0) | t(1, -1) << 1 | t(0, -1) << 2 | t(-1, -1) << 3 | r(1, 1) << 4 |
              r(0, 1) << 5 | r(1, 0) << 6 | r(0, 0) << 7 | r(-1, 0) << 8 | r(0, -1) << 9;
        }
        b.Set(x, y, dec.Decode(cx[c]));
      }
    }
    return b;
  }

  bool GenericRegion(uint32_t number, int type, const std::vector<uint8_t>& d, std::string* why) {
    if (d.size() < 18) return Fail(why, "short generic region");
    const Region r = RegionInfo(d);
    const uint8_t flags = d[17];
    if (flags & 1) return Fail(why, "MMR generic region not covered");
    const int tpl = (flags >> 1) & 3;
    int8_t at[8] = {};
    // Template 0 has four adaptive pixels, the others one, each a signed x and y byte. The coded
    // data follows them, at offset 26 or 20.
    const size_t at_bytes = tpl == 0 ? 8 : 2;
    for (size_t i = 0; i < at_bytes; ++i) at[i] = int8_t(d[18 + i]);
    const size_t start = 18 + at_bytes;
    AnnexEDecoder dec(d.data() + start, d.size() - start);
    std::vector<DecoderContext> cx(65536);
    Place(number, type, r, Generic(dec, cx, r.w, r.h, tpl, at, (flags >> 3) & 1));
    return true;
  }

  bool RefinementRegion(uint32_t number, int type, const std::vector<uint32_t>& referred,
                        const std::vector<uint8_t>& d, std::string* why) {
    if (d.size() < 18) return Fail(why, "short refinement region");
    const Region r = RegionInfo(d);
    const int tpl = d[17] & 1;
    const bool tpgron = (d[17] >> 1) & 1;
    int8_t at[4] = {};
    size_t start = 18;
    if (tpl == 0) {
      for (int i = 0; i < 4; ++i) at[i] = int8_t(d[18 + i]);
      start += 4;
    }
    TestBitmap ref;
    bool found = false;
    // The first referred segment that is a stored intermediate region becomes the reference. It
    // leaves the map, so it serves a single refinement.
    for (uint32_t s : referred) {
      auto it = intermediate_.find(s);
      if (it != intermediate_.end()) {
        ref = it->second;
        intermediate_.erase(it);
        found = true;
        break;
      }
    }
    if (!found) {
      // Otherwise the reference is the page as drawn so far, cut to the region's frame. That is
      // why Refine gets offsets of 0 in both cases.
      ref = TestBitmap(r.w, r.h);
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) ref.Set(x, y, page_.Get(r.x + x, r.y + y));
    }
    AnnexEDecoder dec(d.data() + start, d.size() - start);
    std::vector<DecoderContext> cx(8192);
    saw_refinement_ = true;
    Place(number, type, r, Refine(dec, cx, r.w, r.h, tpl, at, ref, 0, 0, tpgron));
    return true;
  }

  // The order of referred decides the symbol IDs: after a dictionary of 3 symbols, ID 3 is the
  // first symbol of the next one. Segments without exported symbols are passed over.
  std::vector<TestBitmap> InputSymbols(const std::vector<uint32_t>& referred) const {
    std::vector<TestBitmap> in;
    for (uint32_t s : referred) {
      auto it = exported_.find(s);
      if (it != exported_.end()) in.insert(in.end(), it->second.begin(), it->second.end());
    }
    return in;
  }

  // The fewest bits that can number n symbols: 5 needs 3, 4 needs 2, and 0 or 1 needs none.
  static int CodeLength(size_t n) {
    int len = 0;
    while ((size_t{1} << len) < n) ++len;
    return len;
  }

  // Builds one list, input symbols first and new ones after them, then picks the exported ones
  // from it. Integers, IDs and pixels share one arithmetic stream, so the reads on ints and dec
  // must keep their order.
  bool SymbolDictionary(uint32_t number, const std::vector<uint32_t>& referred,
                        const std::vector<uint8_t>& d, std::string* why) {
    if (d.size() < 2) return Fail(why, "short symbol dictionary");
    const uint16_t flags = uint16_t(d[0] << 8 | d[1]);
    if (flags & 1) return Fail(why, "Huffman symbol dictionary not covered");
    const bool refagg = flags & 2;
    const int tpl = (flags >> 10) & 3;
    const int rtpl = (flags >> 12) & 1;
    size_t at = 2;
    int8_t sdat[8] = {}, sdrat[4] = {};
    for (int i = 0; i < (tpl == 0 ? 8 : 2); ++i) sdat[i] = int8_t(d[at++]);
    if (refagg && rtpl == 0) {
      for (int i = 0; i < 4; ++i) sdrat[i] = int8_t(d[at++]);
    }
    const uint32_t exported = ReadU32(d, at), fresh = ReadU32(d, at + 4);
    at += 8;
    std::vector<TestBitmap> symbols = InputSymbols(referred);
    const size_t inputs = symbols.size();
    AnnexEDecoder dec(d.data() + at, d.size() - at);
    // IDs must also reach the new symbols, since a refinement may build on one decoded earlier in
    // this dictionary. With 2 inputs and 3 new symbols they take 3 bits.
    IntegerDecoder ints(&dec, CodeLength(inputs + fresh));
    std::vector<DecoderContext> gb(65536), gr(8192);
    int64_t v = 0;
    int height = 0;
    while (symbols.size() < inputs + fresh) {
      if (!ints.Int(1, &v)) return Fail(why, "OOB height step");
      // Height adds up from class to class, while width restarts at 0 in each class and grows
      // until OOB ends it. Width steps of 5 and 2 give symbols 5 and 7 wide.
      height += int(v);
      int width = 0;
      while (ints.Int(4, &v)) {
        width += int(v);
        if (width <= 0 || height <= 0 || width > 4000 || height > 4000) {
          return Fail(why, "bad symbol size");
        }
        if (!refagg) {
          symbols.push_back(Generic(dec, gb, width, height, tpl, sdat, false));
          continue;
        }
        int64_t instances = 0, rdx = 0, rdy = 0;
        ints.Int(0, &instances);
        if (instances != 1) return Fail(why, "aggregates of several instances not covered");
        const uint32_t id = ints.Id();
        ints.Int(10, &rdx);
        ints.Int(11, &rdy);
        // An ID can be in range for the finished list and still name a symbol not decoded yet.
        if (id >= symbols.size()) return Fail(why, "aggregate of an unknown symbol");
        saw_refinement_ = true;
        symbols.push_back(
            Refine(dec, gr, width, height, rtpl, sdrat, symbols[id], int(rdx), int(rdy), false));
        if (symbols.size() > inputs + fresh) return Fail(why, "too many symbols");
      }
    }
    // The export runs alternate, starting with "not exported".
    std::vector<TestBitmap>& out = exported_[number];
    bool flag = false;
    for (size_t i = 0; i < symbols.size();) {
      // With 2 inputs and 3 new symbols, runs of 2 and 3 export just the new ones. A run of 0 only
      // flips the flag, which lets the export start at the first symbol.
      if (!ints.Int(5, &v) || v < 0 || i + size_t(v) > symbols.size()) {
        return Fail(why, "bad export run");
      }
      for (int64_t k = 0; k < v; ++k, ++i) {
        if (flag) out.push_back(symbols[i]);
      }
      flag = !flag;
    }
    if (out.size() != exported) return Fail(why, "export count differs");
    return true;
  }

  bool TextRegion(uint32_t number, int type, const std::vector<uint32_t>& referred,
                  const std::vector<uint8_t>& d, std::string* why) {
    if (d.size() < 19) return Fail(why, "short text region");
    const Region r = RegionInfo(d);
    const uint16_t flags = uint16_t(d[17] << 8 | d[18]);
    if (flags & 1) return Fail(why, "Huffman text region not covered");
    const bool refine = flags & 2;
    const int strips = 1 << ((flags >> 2) & 3);
    const int corner = (flags >> 4) & 3;  // 0 BL, 1 TL, 2 BR, 3 TR
    const bool transposed = (flags >> 6) & 1;
    const int combop = (flags >> 7) & 3;
    const int defpixel = (flags >> 9) & 1;
    int dsoffset = (flags >> 10) & 0x1F;
    // The five bits are a signed number: 31 stands for -1 and 16 for -16.
    if (dsoffset > 15) dsoffset -= 32;
    const int rtpl = (flags >> 15) & 1;
    size_t at = 19;
    int8_t sbrat[4] = {};
    if (refine && rtpl == 0) {
      for (int i = 0; i < 4; ++i) sbrat[i] = int8_t(d[at++]);
    }
    const uint32_t count = ReadU32(d, at);
    at += 4;
    const std::vector<TestBitmap> symbols = InputSymbols(referred);
    AnnexEDecoder dec(d.data() + at, d.size() - at);
    IntegerDecoder ints(&dec, CodeLength(symbols.size()));
    std::vector<DecoderContext> gr(8192);
    TestBitmap region(r.w, r.h, defpixel);
    int64_t v = 0;
    ints.Int(3, &v);
    // The first value counts backwards, and each strip then adds its own step. With strips = 4, a
    // first value of 1 and a step of 3 give -4 and then 8, and a cur_t of 2 puts the symbol at 10.
    int64_t strip_t = -v * strips, first_s = 0;
    uint32_t done = 0;
    while (done < count) {
      ints.Int(3, &v);
      strip_t += v * strips;
      int64_t cur_s = 0;
      for (bool first = true;; first = false) {
        // A strip's first symbol is placed from the first symbol of the strip before, so first_s
        // is kept apart from cur_s. The later ones are placed from the end of their predecessor,
        // and OOB ends the strip.
        if (first) {
          ints.Int(6, &v);
          first_s += v;
          cur_s = first_s;
        } else {
          if (!ints.Int(2, &v)) break;
          cur_s += v + dsoffset;
        }
        int64_t cur_t = 0;
        // Strips one line high carry no such value, and reading one would put the stream out of
        // step.
        if (strips != 1) ints.Int(7, &cur_t);
        const int64_t t = strip_t + cur_t;
        const uint32_t id = ints.Id();
        if (id >= symbols.size()) return Fail(why, "unknown symbol ID");
        int64_t ri = 0;
        if (refine) ints.Int(12, &ri);
        TestBitmap ib = symbols[id];
        if (ri) {
          int64_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
          ints.Int(9, &rdw);
          ints.Int(8, &rdh);
          ints.Int(10, &rdx);
          ints.Int(11, &rdy);
          const int64_t w = ib.w + rdw, h = ib.h + rdh;
          if (w <= 0 || h <= 0 || w > 4000 || h > 4000) return Fail(why, "bad refined size");
          // GRREFERENCEDX = ⌊RDW / 2⌋ + RDX (6.4.11.3).
          const int64_t dx = (rdw >= 0 ? rdw / 2 : -((-rdw + 1) / 2)) + rdx;
          // Halves are rounded down for negative changes too: -3 gives -((3 + 1) / 2) = -2, where
          // plain division would give -1.
          const int64_t dy = (rdh >= 0 ? rdh / 2 : -((-rdh + 1) / 2)) + rdy;
          saw_refinement_ = true;
          ib = Refine(dec, gr, int(w), int(h), rtpl, sbrat, ib, int(dx), int(dy), false);
        }
        // The symbol's extent is added before placing when the reference corner is on its far
        // side, and after placing otherwise; either way cur_s ends on the last pixel. From 10 with
        // a width of 6, a right corner gives s = 15 and x = 10, a left one x = 10 and then cur_s =
        // 15.
        if (!transposed && corner > 1) cur_s += ib.w - 1;
        if (transposed && !(corner & 1)) cur_s += ib.h - 1;
        const int64_t s = cur_s;
        int64_t x, y;
        if (!transposed) {
          x = (corner == 2 || corner == 3) ? s - ib.w + 1 : s;
          y = (corner == 0 || corner == 2) ? t - ib.h + 1 : t;
        } else {
          x = (corner == 2 || corner == 3) ? t - ib.w + 1 : t;
          y = (corner == 0 || corner == 2) ? s - ib.h + 1 : s;
        }
        Compose(region, ib, x, y, combop);
        if (!transposed && corner < 2) cur_s += ib.w - 1;
        if (transposed && (corner & 1)) cur_s += ib.h - 1;
        // The strip runs on to its OOB even after the last announced instance, so a surplus one is
        // noticed here.
        if (++done > count) return Fail(why, "more instances than announced");
      }
    }
    Place(number, type, r, region);
    return true;
  }

  TestBitmap page_;                // the page being decoded
  std::vector<TestBitmap> pages_;  // the pages before it
  bool saw_refinement_ = false;
  std::map<uint32_t, std::vector<TestBitmap>> exported_;
  // Regions waiting for a refinement, by segment number.
  std::map<uint32_t, TestBitmap> intermediate_;
};

}  // namespace zendry::symbols_test
