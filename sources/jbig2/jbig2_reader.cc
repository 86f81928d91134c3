// JBIG2 documents: the file is read whole (JBIG2 files are small), its
// structure comes from our own walk over the segment headers, and pages
// are decoded by libjbig2dec only when asked for. The decoder's memory cap
// follows the document: generous for what its pages and data can need,
// far below what a crafted dictionary can make libjbig2dec allocate.
#include "sources/jbig2/jbig2_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "sources/jbig2/jbig2_page_decoder.h"
#include "sources/jbig2/jbig2_stream_index.h"

namespace zendry {

namespace {

// Far beyond any JBIG2 document; a larger file is refused, not read.
constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;
// The decoder's memory: room for the largest page several times over (the
// page, a region as large, the pages a run keeps) and for dictionaries far
// richer than the data's size suggests, never above 512 MiB.
constexpr uint64_t kDecoderBaseBytes = uint64_t{64} << 20;
constexpr uint64_t kDecoderPageCopies = 4;
constexpr uint64_t kDecoderBytesPerDataByte = 32;
constexpr uint64_t kMaxDecoderBytes = uint64_t{512} << 20;
// Rows counted for a page whose height is open: libjbig2dec's largest stripe.
constexpr uint64_t kOpenHeightRows = 0x7FFF;
constexpr uint8_t kFileMagic[8] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};

// A file's bytes; allocation failure is reported, not thrown.
struct Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  const uint8_t* data() const { return bytes.get(); }
};

bool ReadWholeFile(const std::string& path, uint64_t limit, Buffer* out, std::string* error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    *error = "cannot open file";
    return false;
  }
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    *error = "cannot seek in file";
    return false;
  }
  const off_t size = ftello(f.get());
  if (size < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) {
    *error = "cannot tell the file's size";
    return false;
  }
  if (static_cast<uint64_t>(size) > limit) {
    *error = "JBIG2 file too large";
    return false;
  }
  out->size = static_cast<size_t>(size);
  out->bytes.reset(new (std::nothrow) uint8_t[out->size ? out->size : 1]);
  if (!out->bytes) {
    *error = "out of memory for the file";
    return false;
  }
  if (std::fread(out->bytes.get(), 1, out->size, f.get()) != out->size) {
    *error = "cannot read file";
    return false;
  }
  return true;
}

// The globals file of an embedded stream: the name with its extension
// replaced by .glob.
std::string GlobalsPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? path.substr(0, dot) : path) + ".glob";
}

// Pages no PageImage can hold are refused before anything is decoded.
bool PageFits(const Jbig2PageEntry& page, std::string* why) {
  const uint64_t w = page.width, h = page.height;
  const bool open = page.height == kJbig2OpenHeight;
  if (w == 0 || h == 0) {
    *why = "the page has no pixels";
    return false;
  }
  if (w > static_cast<uint64_t>(kMaxImageSide) ||
      (!open && (h > static_cast<uint64_t>(kMaxImageSide) ||
                 w * h > static_cast<uint64_t>(kMaxImageBytes)))) {
    *why = "the page is " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, beyond the limit of " + std::to_string(kMaxImageSide) +
           " a side and 2 GiB in all";
    return false;
  }
  return true;
}

size_t DecoderCap(const std::vector<Jbig2PageEntry>& pages, uint64_t data_bytes) {
  uint64_t largest = 0;
  for (const Jbig2PageEntry& page : pages) {
    if (!page.refused.empty()) continue;
    const uint64_t rows = page.height == kJbig2OpenHeight ? kOpenHeightRows : page.height;
    largest = std::max(largest, (uint64_t{page.width} + 7) / 8 * rows);
  }
  const uint64_t cap =
      kDecoderBaseBytes + kDecoderPageCopies * largest + kDecoderBytesPerDataByte * data_bytes;
  return static_cast<size_t>(std::min(cap, kMaxDecoderBytes));
}

// Eight pixels of one packed byte as eight bytes of 0 and 1.
struct Unpacked {
  uint8_t pixels[256][8];
  Unpacked() {
    for (int b = 0; b < 256; ++b) {
      for (int i = 0; i < 8; ++i) pixels[b][i] = (b >> (7 - i)) & 1;
    }
  }
};

Ref<PageImage> ToPageImage(const Jbig2Bitmap& page, std::string* error) {
  static const Unpacked unpacked;
  if (page.width > INT32_MAX || page.height > INT32_MAX) {
    *error = "JBIG2 page too large";
    return {};
  }
  Ref<PageImage> image = PageImage::Make(kKindBilevel, static_cast<int32_t>(page.width),
                                         static_cast<int32_t>(page.height), 0, error);
  if (!image) return {};
  const uint32_t whole = page.width / 8, rest = page.width % 8;
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* in = page.data + static_cast<size_t>(y) * page.stride;
    uint8_t* out = image->Row(static_cast<int32_t>(y));
    for (uint32_t i = 0; i < whole; ++i, out += 8) std::memcpy(out, unpacked.pixels[in[i]], 8);
    if (rest) std::memcpy(out, unpacked.pixels[in[whole]], rest);
  }
  return image;
}

}  // namespace

struct Jbig2Reader::State {
  Buffer data;
  Buffer globals;
  bool embedded = false;
  Jbig2StreamIndex index;
  std::unique_ptr<Jbig2PageDecoder> decoder;  // after the bytes it reads
  // A page decoded ahead of GetPage, to learn its height.
  int32_t pending_index = -1;
  Ref<PageImage> pending;

  Ref<PageImage> Decode(int32_t at, std::string* error) {
    Jbig2PageEntry& page = index.pages[static_cast<size_t>(at)];
    if (!page.refused.empty()) {
      *error = page.refused;
      return {};
    }
    Jbig2Bitmap bitmap;
    if (!decoder->Decode(at, page.start, &bitmap, error)) {
      page.refused = *error;
      return {};
    }
    if (page.height == kJbig2OpenHeight) page.height = bitmap.height;
    if (bitmap.width != page.width || bitmap.height != page.height) {
      // libjbig2dec sizes every page by its page information.
      *error = "the page decodes to " + std::to_string(bitmap.width) + " x " +
               std::to_string(bitmap.height) + " pixels, not the " + std::to_string(page.width) +
               " x " + std::to_string(page.height) + " its page information gives";
      page.refused = *error;
      return {};
    }
    return ToPageImage(bitmap, error);
  }
};

Jbig2Reader::Jbig2Reader() : PageTableReader("JBIG2") {}

Jbig2Reader::~Jbig2Reader() = default;

bool Jbig2Reader::OpenDocument(const std::string& path, std::vector<Entry>* table) {
  state_.reset();
  std::string& error = *ErrorOut();
  std::unique_ptr<State> state = MakeState<State>();
  if (!state) return false;
  State& s = *state;
  if (!ReadWholeFile(path, kMaxFileBytes, &s.data, &error)) return false;
  s.embedded = s.data.size < sizeof kFileMagic ||
               std::memcmp(s.data.data(), kFileMagic, sizeof kFileMagic) != 0;
  std::string globals_path;
  if (s.embedded) {
    globals_path = GlobalsPath(path);
    if (globals_path != path) {
      if (std::FILE* probe = std::fopen(globals_path.c_str(), "rb")) {
        std::fclose(probe);
        std::string why;
        if (!ReadWholeFile(globals_path, kMaxFileBytes, &s.globals, &why)) {
          error = "cannot read the globals file " + globals_path + ": " + why;
          return false;
        }
      } else {
        globals_path.clear();
      }
    }
  }
  s.index =
      IndexJbig2Stream(s.data.data(), s.data.size, s.embedded, s.globals.data(), s.globals.size);
  bool any = false;
  for (Jbig2PageEntry& page : s.index.pages) {
    if (page.refused.empty()) PageFits(page, &page.refused);
    if (page.lacks_segments && s.embedded && globals_path.empty()) {
      page.refused += " (an embedded stream takes its shared segments from " + GlobalsPath(path) +
                      ", which is missing)";
    }
    any = any || page.refused.empty();
  }
  if (!any) {
    error = s.index.pages.empty() ? s.index.refused : "page 1: " + s.index.pages.front().refused;
    return false;
  }
  Jbig2Source source;
  source.stream = s.data.data();
  source.stream_size = s.data.size;
  source.embedded = s.embedded;
  source.has_shared_segments = s.index.has_shared_segments;
  source.globals = s.globals.data();
  source.globals_size = s.globals.size;
  s.decoder.reset(new (std::nothrow) Jbig2PageDecoder(
      source, DecoderCap(s.index.pages, uint64_t{s.data.size} + s.globals.size)));
  if (!s.decoder) {
    error = "out of memory";
    return false;
  }
  table->reserve(s.index.pages.size());
  for (const Jbig2PageEntry& page : s.index.pages) {
    Entry entry;
    entry.width = static_cast<int32_t>(std::min<uint32_t>(page.width, INT32_MAX));
    entry.height = static_cast<int32_t>(std::min<uint32_t>(page.height, INT32_MAX));
    entry.resolution_x = page.dpi_x;
    entry.resolution_y = page.dpi_y;
    // Only decoding tells an open height, and only where decoding may run.
    if (page.height == kJbig2OpenHeight) {
      entry.height = 0;
      entry.known = !page.refused.empty();
    }
    table->push_back(entry);
  }
  state_ = std::move(state);
  return true;
}

// A page GetPage decoded already has its height; any other is decoded now.
void Jbig2Reader::LearnPage(int32_t index, Entry* entry) {
  State& s = *state_;
  const Jbig2PageEntry& page = s.index.pages[static_cast<size_t>(index)];
  if (page.height == kJbig2OpenHeight && page.refused.empty()) {
    s.pending = s.Decode(index, ErrorOut());
    s.pending_index = s.pending ? index : -1;
  }
  if (page.height != kJbig2OpenHeight) {
    entry->height = static_cast<int32_t>(std::min<uint32_t>(page.height, INT32_MAX));
  }
}

Ref<PageImage> Jbig2Reader::DecodePage(int32_t index) {
  State& s = *state_;
  if (s.pending_index == index) {
    s.pending_index = -1;
    return std::move(s.pending);
  }
  return s.Decode(index, ErrorOut());
}

}  // namespace zendry
