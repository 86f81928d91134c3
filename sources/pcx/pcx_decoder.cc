// PCX image data. What is hard: run lengths may cross line ends or run past
// the image, the data may stop anywhere, and a header of a few bytes may
// declare a page of gigabytes. So lines are read through one bounded
// run-length reader whose every step consumes input, the data is read in
// pieces, never whole, and the page is allocated only once its first row
// has decoded: data that runs out early costs nothing. Rows the data does
// not reach stay white.
//
// Whether a palette page is grey or colour depends on the entries it uses;
// where the palette holds both, a first pass over the data finds them, so
// that the page is made once in its final kind instead of as indices and
// then again as colours.
#include "sources/pcx/pcx_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "sources/pcx/pcx_header.h"

namespace zendry {

namespace {

constexpr size_t kPieceBytes = 64 * 1024;

class MemoryInput final : public PcxInput {
 public:
  MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    if (!data_ || offset >= size_) return 0;
    const size_t k = std::min<size_t>(n, size_ - static_cast<size_t>(offset));
    std::memcpy(out, data_ + offset, k);
    return k;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Bytes [begin, end) of an input, a piece at a time.
class ByteFeed {
 public:
  ByteFeed(PcxInput* input, uint64_t begin, uint64_t end, uint8_t* piece)
      : input_(input), next_(begin), end_(end), piece_(piece) {}

  bool Next(uint8_t* b) {
    if (p_ == stop_ && !Refill()) return false;
    *b = *p_++;
    return true;
  }

  // Up to n bytes into out; how many.
  size_t Copy(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n && (p_ != stop_ || Refill())) {
      const size_t k = std::min<size_t>(static_cast<size_t>(stop_ - p_), n - got);
      std::memcpy(out + got, p_, k);
      p_ += k;
      got += k;
    }
    return got;
  }

 private:
  bool Refill() {
    if (next_ >= end_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, end_ - next_));
    const size_t got = input_->ReadAt(next_, piece_, want);
    next_ = got == want ? next_ + got : end_;  // a short read ends the data
    p_ = piece_;
    stop_ = piece_ + got;
    return got > 0;
  }

  PcxInput* input_;
  uint64_t next_;
  uint64_t end_;
  uint8_t* piece_;
  const uint8_t* p_ = nullptr;
  const uint8_t* stop_ = nullptr;
};

// Run-length (or plain) lines. Every step consumes input, so a reader
// always ends; a count byte without its value ends the data.
class LineReader {
 public:
  LineReader(ByteFeed* feed, bool rle) : feed_(feed), rle_(rle) {}

  // Fills out[0, n); false when the data ends first.
  bool Read(uint8_t* out, size_t n) {
    if (!rle_) return feed_->Copy(out, n) == n;
    size_t got = 0;
    while (got < n) {
      if (run_ > 0) {
        const size_t k = std::min<size_t>(run_, n - got);
        std::memset(out + got, value_, k);
        got += k;
        run_ -= static_cast<uint32_t>(k);
        continue;
      }
      uint8_t b;
      if (!feed_->Next(&b)) return false;
      if ((b & 0xC0) != 0xC0) {
        out[got++] = b;
        continue;
      }
      if (!feed_->Next(&value_)) return false;
      run_ = b & 0x3F;
    }
    return true;
  }

 private:
  ByteFeed* feed_;
  bool rle_;
  uint32_t run_ = 0;  // a run may continue into the next line
  uint8_t value_ = 0;
};

// Where a page's image data lies, its palette if it has one, and the
// buffers every pass reuses.
struct PageData {
  PcxHeader h;
  PcxInput* input = nullptr;
  uint64_t end = 0;  // the image data is [kPcxHeaderSize, end)
  bool has_vga = false;
  uint8_t vga[kPcxVgaPaletteSize] = {};
  std::unique_ptr<uint8_t[]> piece;
  std::unique_ptr<uint8_t[]> line;
  std::unique_ptr<uint8_t[]> indices;  // one row, a byte a pixel
};

// Calls row(y, line) for each complete line from the top, until the data
// ends or row says stop; the number of lines read.
template <typename Row>
int32_t ForEachLine(PageData& d, Row&& row) {
  ByteFeed feed(d.input, kPcxHeaderSize, d.end, d.piece.get());
  LineReader reader(&feed, d.h.rle);
  int32_t y = 0;
  for (; y < d.h.height && reader.Read(d.line.get(), d.h.LineBytes()); ++y) {
    if (!row(y, d.line.get())) break;
  }
  return y;
}

// A line's palette indices, one byte a pixel.
const uint8_t* Indices(PageData& d, const uint8_t* line) {
  const PcxHeader& h = d.h;
  if (h.bits == 8) return line;
  const int bits = h.bits;
  const unsigned mask = (1u << bits) - 1;
  const size_t plane_bytes = h.bytes_per_line;
  uint8_t* out = d.indices.get();
  for (int32_t x = 0; x < h.width; ++x) {
    const size_t bit = static_cast<size_t>(x) * bits;
    const int shift = 8 - bits - static_cast<int>(bit & 7);
    unsigned index = 0;
    for (int p = 0; p < h.planes; ++p) {
      index |= ((line[p * plane_bytes + (bit >> 3)] >> shift) & mask) << (p * bits);
    }
    out[x] = static_cast<uint8_t>(index);
  }
  return out;
}

// Decodes into a page of `kind` made on the first complete line; write(out,
// line) fills one row. Rows the data does not reach are white.
template <typename Write>
Ref<PageImage> DecodeInto(PageData& d, PageKind kind, Write&& write, std::string* error) {
  Ref<PageImage> page;
  bool refused = false;
  const int32_t rows = ForEachLine(d, [&](int32_t y, const uint8_t* line) {
    if (!page) {
      page = PageImage::Make(kind, d.h.width, d.h.height, 0, error);
      refused = !page;
      if (refused) return false;
    }
    write(page->Row(y), line);
    return true;
  });
  if (refused) return {};
  if (d.input->Failed()) {
    Fail(error, "cannot read the PCX page's data");
    return {};
  }
  if (rows == 0) {
    Fail(error, "the PCX page holds no complete row of image data");
    return {};
  }
  // A new page is zero-filled, which is white for kind 3.
  if (kind != kKindBilevel) {
    const size_t row_bytes = static_cast<size_t>(d.h.width) * BytesPerPixel(kind);
    for (int32_t y = rows; y < d.h.height; ++y) std::memset(page->Row(y), 0xFF, row_bytes);
  }
  return page;
}

Ref<PageImage> DecodePaletted(PageData& d, std::string* error) {
  const PcxHeader& h = d.h;
  PcxRgb table[256];
  BuildPcxPalette(h, d.has_vga ? d.vga + 1 : nullptr, table);
  const size_t width = static_cast<size_t>(h.width);
  if (h.IndexBits() == 1) {
    const uint8_t black = table[0] == PcxRgb{0, 0, 0} ? 0 : 1;
    return DecodeInto(
        d, kKindBilevel,
        [&](uint8_t* out, const uint8_t* line) {
          const uint8_t* in = Indices(d, line);
          for (size_t x = 0; x < width; ++x) out[x] = in[x] == black;
        },
        error);
  }
  const int entries = 1 << h.IndexBits();
  bool grey = std::all_of(table, table + entries, [](const PcxRgb& c) { return c.Grey(); });
  if (!grey) {
    bool used[256] = {};
    const int32_t rows = ForEachLine(d, [&](int32_t, const uint8_t* line) {
      const uint8_t* in = Indices(d, line);
      for (size_t x = 0; x < width; ++x) used[in[x]] = true;
      return true;
    });
    if (d.input->Failed()) {
      Fail(error, "cannot read the PCX page's data");
      return {};
    }
    if (rows == 0) {
      Fail(error, "the PCX page holds no complete row of image data");
      return {};
    }
    grey = true;
    for (int i = 0; i < entries; ++i) grey = grey && (!used[i] || table[i].Grey());
  }
  if (grey) {
    return DecodeInto(
        d, kKindGrey,
        [&](uint8_t* out, const uint8_t* line) {
          const uint8_t* in = Indices(d, line);
          for (size_t x = 0; x < width; ++x) out[x] = table[in[x]].r;
        },
        error);
  }
  return DecodeInto(
      d, kKindBgr,
      [&](uint8_t* out, const uint8_t* line) {
        const uint8_t* in = Indices(d, line);
        for (size_t x = 0; x < width; ++x, out += 3) {
          const PcxRgb& c = table[in[x]];
          out[0] = c.b;
          out[1] = c.g;
          out[2] = c.r;
        }
      },
      error);
}

Ref<PageImage> DecodeTrueColour(PageData& d, std::string* error) {
  const size_t width = static_cast<size_t>(d.h.width);
  const size_t plane_bytes = d.h.bytes_per_line;
  if (d.h.layout == PcxLayout::kRgbPlanes) {
    return DecodeInto(
        d, kKindBgr,
        [&](uint8_t* out, const uint8_t* in) {
          for (size_t x = 0; x < width; ++x, out += 3) {
            out[0] = in[2 * plane_bytes + x];
            out[1] = in[plane_bytes + x];
            out[2] = in[x];
          }
        },
        error);
  }
  const size_t step = static_cast<size_t>(d.h.bits / 8);
  return DecodeInto(
      d, kKindBgr,
      [&](uint8_t* out, const uint8_t* in) {
        for (size_t x = 0; x < width; ++x, out += 3, in += step) std::memcpy(out, in, 3);
      },
      error);
}

}  // namespace

bool ReadPcxInfo(const uint8_t* data, size_t size, PcxInfo* info, std::string* error) {
  PcxHeader h;
  if (!ParsePcxHeader(data, size, &h, error)) return false;
  info->width = h.width;
  info->height = h.height;
  info->resolution_x = h.dpi_x;
  info->resolution_y = h.dpi_y;
  return true;
}

Ref<PageImage> DecodePcx(PcxInput* input, std::string* error) {
  uint8_t header[kPcxHeaderSize];
  const size_t got = input->ReadAt(0, header, sizeof header);
  if (input->Failed()) {
    Fail(error, "cannot read the PCX page's data");
    return {};
  }
  std::unique_ptr<PageData> d(new (std::nothrow) PageData);
  if (!d) {
    Fail(error, "out of memory");
    return {};
  }
  if (!ParsePcxHeader(header, got, &d->h, error)) return {};
  const PcxHeader& h = d->h;
  d->input = input;
  d->end = input->Size();
  if (h.MayHaveVgaPalette() && d->end >= kPcxHeaderSize + kPcxVgaPaletteSize) {
    const uint64_t at = d->end - kPcxVgaPaletteSize;
    d->has_vga = input->ReadAt(at, d->vga, sizeof d->vga) == sizeof d->vga &&
                 d->vga[0] == kPcxVgaPaletteMark;
    if (d->has_vga) d->end = at;
  }
  d->piece.reset(new (std::nothrow) uint8_t[kPieceBytes]);
  d->line.reset(new (std::nothrow) uint8_t[h.LineBytes()]);
  d->indices.reset(new (std::nothrow) uint8_t[static_cast<size_t>(h.width)]);
  if (!d->piece || !d->line || !d->indices) {
    Fail(error, "out of memory for a line");
    return {};
  }
  if (h.layout == PcxLayout::kPalette) return DecodePaletted(*d, error);
  return DecodeTrueColour(*d, error);
}

Ref<PageImage> DecodePcx(const uint8_t* data, size_t size, std::string* error) {
  MemoryInput input(data, size);
  return DecodePcx(&input, error);
}

}  // namespace zendry
