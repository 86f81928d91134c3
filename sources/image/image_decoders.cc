// Format sniffing and the checks shared by the decoders. Signatures are
// matched on whole leading bytes; a format whose container is shared (AVIF
// and HEIF in ISO base media files) is told by its ftyp brands.
#include "sources/image/image_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace image_detail {

namespace {

// No scan is finer; anything above is a broken header, not a resolution.
constexpr double kMaxDpi = 1e6;
constexpr double kDefaultDpi = 300.0;

// NaN and the infinities fail isfinite, zero and negatives fail the second test, and the ceiling
// itself still passes.
bool Usable(double v) {
  return std::isfinite(v) && v > 0 && v <= kMaxDpi;
}

}  // namespace

// The tests run in a fixed order: positive sides, then the limit per side, then the byte count, so
// the product is formed only from sides already bounded. *error is written only on refusal.
bool CheckSize(int64_t width, int64_t height, int bytes_per_pixel, int64_t max_bytes,
               std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "invalid image size " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    *error = "image too large: " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels (limit " + std::to_string(kMaxImageSide) + " per side)";
    return false;
  }
  // Both sides are at most 2^20 here, so the product fits easily.
  const int64_t bytes = width * height * bytes_per_pixel;
  // Two ceilings apply, the caller's and the fixed one, and the lower wins; meeting a ceiling
  // exactly is allowed. 1000x1000 at 3 bytes a pixel needs 3,000,000 bytes and passes with
  // max_bytes at 3,000,000 if the fixed ceiling permits it.
  if (bytes > max_bytes || bytes > kMaxImageBytes) {
    *error = "image too large: " + std::to_string(width) + "x" + std::to_string(height) +
             " needs " + std::to_string(bytes) + " bytes";
    return false;
  }
  return true;
}

// Repeats the size check with the byte count of `kind`, so the narrowing casts below only see
// sides within kMaxImageSide. A refused size gives an empty Ref with the reason in *error.
Ref<PageImage> MakeImage(PageKind kind, int64_t width, int64_t height, int64_t max_bytes,
                         std::string* error) {
  if (!CheckSize(width, height, BytesPerPixel(kind), max_bytes, error)) return {};
  return PageImage::Make(kind, static_cast<int32_t>(width), static_cast<int32_t>(height), 0, error);
}

namespace {

// Each axis borrows from the other before the default is considered: (0, 200) becomes 200 by 200,
// and (0, 0) becomes 300 by 300.
void StoreResolution(double x, double y, double* out_x, double* out_y) {
  if (!Usable(x)) x = y;
  if (!Usable(y)) y = x;
  // After the two borrowing lines x is unusable only if both inputs were, so testing x alone is
  // enough.
  if (!Usable(x)) x = y = kDefaultDpi;
  *out_x = x;
  *out_y = y;
}

}  // namespace

void SetResolution(DecodedImage* out, double x, double y) {
  StoreResolution(x, y, &out->resolution_x, &out->resolution_y);
}

void SetResolution(ImageInfo* out, double x, double y) {
  StoreResolution(x, y, &out->resolution_x, &out->resolution_y);
}

// Walks the first directory of the TIFF structure for tag 0x0112. Every failure, from a short
// block to a value outside 1 to 8, ends in 1, which means stored as displayed, so callers need no
// error path.
int ExifOrientation(const uint8_t* p, size_t n) {
  if (n < 8) return 1;
  const bool le = p[0] == 'I' && p[1] == 'I';
  if (!le && !(p[0] == 'M' && p[1] == 'M')) return 1;
  auto u16 = [&](size_t at) -> uint32_t {
    return le ? (uint32_t{p[at + 1]} << 8 | p[at]) : (uint32_t{p[at]} << 8 | p[at + 1]);
  };
  // Built from two u16 reads, so the byte order is decided once, in `le`. Neither lambda checks
  // bounds: the tests around each use must come first.
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? (u16(at + 2) << 16 | u16(at)) : (u16(at) << 16 | u16(at + 2));
  };
  const uint32_t ifd = u32(4);
  // The first test has to precede the subtraction, which is unsigned and would wrap for an offset
  // past the end. Two bytes are needed for the entry count.
  if (ifd > n || n - ifd < 2) return 1;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each and follow the 2-byte count: with the directory at 8, entry 1
    // starts at 8 + 2 + 12 = 22.
    const size_t at = size_t{ifd} + 2 + size_t{i} * 12;
    // The count comes from the data and may promise more entries than arrived; the search ends at
    // the first one that does not fit whole.
    if (at + 12 > n) break;
    if (u16(at) == 0x0112) {
      // The value field sits 8 bytes into the entry, after tag, type and count. A 16-bit value
      // occupies its first two bytes in either byte order, so u16 is right for both.
      const uint32_t v = u16(at + 8);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
  }
  return 1;
}

int64_t DisplayWidth(const StoredPicture& picture) {
  return picture.orientation >= 5 ? picture.height : picture.width;
}

int64_t DisplayHeight(const StoredPicture& picture) {
  return picture.orientation >= 5 ? picture.width : picture.height;
}

namespace {

// The stored column and row that display pixel (x, y) shows; the table
// follows the Orientation tag's definition of where stored row 0 and column
// 0 appear.
void StoredPosition(const StoredPicture& p, int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
  // With orientation 6 and a stored picture 4 wide and 3 high, the display is 3 wide and 4 high,
  // and its pixel (0, 0) shows stored column 0, row 3 - 1 - 0 = 2.
  const int64_t w = p.width, h = p.height;
  switch (p.orientation) {
    case 2: *sx = w - 1 - x, *sy = y; break;
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 4: *sx = x, *sy = h - 1 - y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = y, *sy = h - 1 - x; break;
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;
    case 8: *sx = w - 1 - y, *sy = x; break;
    default: *sx = x, *sy = y; break;
  }
}

// The inverse: where stored pixel (sx, sy) is displayed.
void DisplayPosition(const StoredPicture& p, int64_t sx, int64_t sy, int64_t* x, int64_t* y) {
  // Must stay the exact inverse of StoredPosition: CopyDisplayed finds its rectangle with this one
  // and its byte offsets with the other. For the 4 by 3 picture under orientation 6, stored (0, 2)
  // comes back to display (0, 0).
  const int64_t w = p.width, h = p.height;
  switch (p.orientation) {
    case 2: *x = w - 1 - sx, *y = sy; break;
    case 3: *x = w - 1 - sx, *y = h - 1 - sy; break;
    case 4: *x = sx, *y = h - 1 - sy; break;
    case 5: *x = sy, *y = sx; break;
    case 6: *x = h - 1 - sy, *y = sx; break;
    case 7: *x = h - 1 - sy, *y = w - 1 - sx; break;
    case 8: *x = sy, *y = w - 1 - sx; break;
    default: *x = sx, *y = sy; break;
  }
}

// Relative to the first row held.
int64_t Offset(const StoredPicture& p, int64_t x, int64_t y) {
  int64_t sx = 0, sy = 0;
  StoredPosition(p, x, y, &sx, &sy);
  // Signed arithmetic throughout, since mirrored and turned orientations give steps that run
  // backwards through the buffer.
  return (sy - p.first_row) * static_cast<int64_t>(p.stride) + sx * p.channels;
}

// One display run: `count` pixels, the stored ones `step` bytes apart.
using CopyRun = void (*)(const uint8_t* in, int64_t step, uint8_t* out, int64_t count);

// The pixel layout is fixed at compile time, so the loop carries no branch on format. `step` is
// signed and may be a whole stride when rows and columns are swapped.
template <int kChannels, bool kPremultiplied, bool kGrey>
void Copy(const uint8_t* in, int64_t step, uint8_t* out, int64_t count) {
  for (int64_t x = 0; x < count; ++x, in += step) {
    if constexpr (kChannels == 1) {
      out[x] = in[0];
    } else {
      uint32_t b = in[0], g = in[1], r = in[2];
      if constexpr (kChannels == 4) {
        const uint32_t a = in[3];
        if constexpr (kPremultiplied) {
          // The colour already holds its share of alpha, so white only adds 255 - a: value 100 at
          // alpha 128 gives 227. The clamp matters when a colour exceeds its alpha: 200 at alpha
          // 100 would reach 355. Adding 255 before subtracting keeps the unsigned sum from going
          // below zero.
          b = std::min(255u, b + 255 - a);
          g = std::min(255u, g + 255 - a);
          r = std::min(255u, r + 255 - a);
        } else {
          // Straight alpha needs the full blend: value 0 at alpha 128 gives (255 * 127 + 127) /
          // 255 = 127.
          b = OverWhite(b, a);
          g = OverWhite(g, a);
          r = OverWhite(r, a);
        }
      }
      if constexpr (kGrey) {
        out[x] = static_cast<uint8_t>(g);
      } else {
        out[3 * x] = static_cast<uint8_t>(b);
        out[3 * x + 1] = static_cast<uint8_t>(g);
        out[3 * x + 2] = static_cast<uint8_t>(r);
      }
    }
  }
}

// One channel selects the one-byte writer whatever `grey` says, and `premultiplied` counts only
// once 1 and 3 channels are ruled out.
CopyRun ChooseCopy(const StoredPicture& picture, bool grey) {
  if (picture.channels == 1) return Copy<1, false, true>;
  if (picture.channels == 3) return grey ? Copy<3, false, true> : Copy<3, false, false>;
  if (picture.premultiplied) return grey ? Copy<4, true, true> : Copy<4, true, false>;
  return grey ? Copy<4, false, true> : Copy<4, false, false>;
}

}  // namespace

void CopyDisplayed(const StoredPicture& picture, PageImage* page) {
  // Without an explicit count, the rows run from first_row to the bottom of the picture. The
  // corner arithmetic below needs at least one pixel, hence the early return.
  const int64_t rows = picture.rows > 0 ? picture.rows : picture.height - picture.first_row;
  if (rows <= 0 || picture.width <= 0) return;
  // The held rows show as one rectangle of the display, spanned by the
  // images of two opposite stored corners. Every orientation is affine in
  // (x, y): the offsets of three display corners give the steps, and the
  // loop only adds.
  int64_t ax = 0, ay = 0, bx = 0, by = 0;
  DisplayPosition(picture, 0, picture.first_row, &ax, &ay);
  DisplayPosition(picture, picture.width - 1, picture.first_row + rows - 1, &bx, &by);
  // Mirroring can swap which corner comes out left or on top, so the bounds are sorted.
  const int64_t x0 = std::min(ax, bx), x1 = std::max(ax, bx);
  const int64_t y0 = std::min(ay, by), y1 = std::max(ay, by);
  // For a 4 by 3 BGR picture of stride 12 under orientation 6, display (0, 0) lies at stored row
  // 2, so origin is 24. One pixel right is one stored row up, step_x = -12; one row down is one
  // stored column on, step_y = 3.
  const int64_t origin = Offset(picture, x0, y0);
  // In a rectangle one pixel wide or high the neighbour lies outside it; only its offset is
  // computed, nothing is read there.
  const int64_t step_x = Offset(picture, x0 + 1, y0) - origin;
  const int64_t step_y = Offset(picture, x0, y0 + 1) - origin;
  const bool grey = page->Kind() == kKindGrey;
  const CopyRun copy = ChooseCopy(picture, grey);
  // A band need not start at the page's left edge: stored row 0 of that 4 by 3 picture is display
  // column 2, byte 6 of each BGR row.
  const int64_t out_x = x0 * (grey ? 1 : 3);
  for (int64_t y = y0; y <= y1; ++y) {
    copy(picture.pixels + origin + step_y * (y - y0), step_x,
         page->Row(static_cast<int32_t>(y)) + out_x, x1 - x0 + 1);
  }
}

}  // namespace image_detail

namespace {

// A view that does not own its data. Has checks the length itself, while Be32 and Le32 read four
// bytes unchecked, so callers test Size() first.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The length is passed explicitly because several signatures contain zero bytes, where a string
  // length would stop early.
  bool Has(const char* magic, size_t n, size_t at = 0) const {
    return size_ >= at + n && std::memcmp(data_ + at, magic, n) == 0;
  }
  uint32_t Be32(size_t at) const {
    return uint32_t{data_[at]} << 24 | uint32_t{data_[at + 1]} << 16 |
           uint32_t{data_[at + 2]} << 8 | data_[at + 3];
  }
  uint32_t Le32(size_t at) const {
    return uint32_t{data_[at + 3]} << 24 | uint32_t{data_[at + 2]} << 16 |
           uint32_t{data_[at + 1]} << 8 | data_[at];
  }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Whether the leading ftyp box of an ISO base media file names one of
// `brands`, as its major or a compatible brand.
bool HasBrand(const Bytes& b, std::initializer_list<const char*> brands) {
  if (b.Size() < 16 || !b.Has("ftyp", 4, 4)) return false;
  const uint32_t box = b.Be32(0);
  // 16 bytes hold size, type, major brand and minor version. This also turns away the special box
  // sizes 0 (to the end of the file) and 1 (64-bit size follows).
  if (box < 16) return false;
  // A box cut short is searched as far as it arrived. A complete 24-byte box offers brands at 8,
  // 16 and 20.
  const size_t end = std::min<size_t>(box, b.Size());
  for (size_t at = 8; at + 4 <= end; at += 4) {
    if (at == 12) continue;  // the minor version
    for (const char* brand : brands) {
      if (b.Has(brand, 4, at)) return true;
    }
  }
  return false;
}

bool IsIco(const Bytes& b) {
  // Reserved 0, type 1, a count, then a first entry whose data starts past
  // the directory: four zero-heavy bytes alone would be too weak.
  if (b.Size() < 22 || !b.Has("\0\0\1\0", 4)) return false;
  // The count is 16 bits wide; the mask drops the first two bytes of the first entry, read along
  // with it.
  const uint32_t count = b.Le32(4) & 0xFFFF;
  // The directory is 6 bytes plus 16 an entry, so image data may start at 22 for one entry and at
  // 54 for three.
  return count > 0 && b.Le32(14) > 0 && b.Le32(18) >= 6 + 16 * count;
}

}  // namespace

ImageFormat SniffImageFormat(const uint8_t* data, size_t size) {
  const Bytes b(data, size);
  if (b.Has("\xFF\xD8\xFF", 3)) return ImageFormat::kJpeg;
  if (b.Has("\x89PNG\r\n\x1A\n", 8)) return ImageFormat::kPng;
  if (b.Has("GIF87a", 6) || b.Has("GIF89a", 6)) return ImageFormat::kGif;
  if (b.Has("RIFF", 4) && b.Has("WEBP", 4, 8)) return ImageFormat::kWebp;
  if (b.Has("BM", 2)) return ImageFormat::kBmp;
  if (HasBrand(b, {"avif", "avis"})) return ImageFormat::kAvif;
  if (b.Has("\xFF\x0A", 2) || b.Has("\0\0\0\x0CJXL \r\n\x87\n", 12)) return ImageFormat::kJxl;
  // Both byte orders, each with version 42 ('*', classic TIFF) or 43 ('+', BigTIFF).
  if (b.Has("II*\0", 4) || b.Has("MM\0*", 4) || b.Has("II+\0", 4) || b.Has("MM\0+", 4)) {
    return ImageFormat::kTiff;
  }
  return ImageFormat::kUnknown;
}

// Null has two meanings, a format with a decoder or one not recognised at all; only
// SniffImageFormat tells them apart.
const char* UndecodedImageFormat(const uint8_t* data, size_t size) {
  if (SniffImageFormat(data, size) != ImageFormat::kUnknown) return nullptr;
  const Bytes b(data, size);
  if (b.Has("\0\0\0\x0CjP  \r\n\x87\n", 12) || b.Has("\xFF\x4F\xFF\x51", 4)) {
    return "JPEG 2000";
  }
  if (b.Has("II\xBC", 3)) return "JPEG XR";
  // Generic brands such as mif1 also occur in AVIF files. Those never get here, because the sniff
  // above has already claimed any file that names avif or avis.
  if (HasBrand(b,
               {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"})) {
    return "HEIF";
  }
  if (b.Has("8BPS", 4)) return "Photoshop";
  if (IsIco(b)) return "ICO";
  if (b.Has("qoif", 4)) return "QOI";
  if (b.Has("\x76\x2F\x31\x01", 4)) return "OpenEXR";
  if (b.Has("DDS \x7C\0\0\0", 8)) return "DDS";
  if (b.Has("gimp xcf", 8)) return "GIMP XCF";
  if (b.Has("#?RADIANCE", 10) || b.Has("#?RGBE", 6)) return "Radiance HDR";
  if (b.Has("BPG\xFB", 4)) return "BPG";
  return nullptr;
}

bool HasImageSignature(const uint8_t* data, size_t size) {
  const ImageFormat format = SniffImageFormat(data, size);
  // Two letters are weak evidence, since plain text can begin with BM, so the header size at byte
  // 14 must also be one of the listed values. DecodeImage does not ask for this and still sends
  // such data to the BMP decoder.
  if (format == ImageFormat::kBmp) {
    const Bytes b(data, size);
    if (size < 18) return false;
    const uint32_t header = b.Le32(14);
    return header == 12 || header == 16 || header == 40 || header == 52 || header == 56 ||
           header == 64 || header == 108 || header == 124;
  }
  return format != ImageFormat::kUnknown || UndecodedImageFormat(data, size) != nullptr;
}

namespace {

// Returns false in every case, so the dispatchers can return its result directly.
bool Unsupported(const uint8_t* data, size_t size, std::string* error) {
  if (const char* name = UndecodedImageFormat(data, size)) {
    *error = std::string(name) + " images are not supported";
  } else {
    *error = size == 0 ? "empty image data" : "unknown image format";
  }
  return false;
}

}  // namespace

// Follows the same sniff as DecodeImage, so a probe and a decode of the same bytes reach the same
// format; a new format needs a case in both switches.
bool ProbeImage(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
                int64_t max_bytes) {
  using namespace image_detail;
  switch (SniffImageFormat(data, size)) {
    case ImageFormat::kJpeg: return ProbeJpeg(data, size, out, error, max_bytes);
    case ImageFormat::kPng: return ProbePng(data, size, out, error, max_bytes);
    case ImageFormat::kGif: return ProbeGif(data, size, out, error, max_bytes);
    case ImageFormat::kWebp: return ProbeWebp(data, size, out, error, max_bytes);
    case ImageFormat::kBmp: return ProbeBmp(data, size, out, error, max_bytes);
    case ImageFormat::kAvif: return ProbeAvif(data, size, out, error, max_bytes);
    case ImageFormat::kJxl: return ProbeJxl(data, size, out, error, max_bytes);
    case ImageFormat::kTiff: return ProbeTiff(data, size, out, error, max_bytes);
    case ImageFormat::kUnknown: break;
  }
  return Unsupported(data, size, error);
}

// The leading bytes alone choose the decoder, and its verdict is final: after a failure no other
// format is tried.
bool DecodeImage(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                 int64_t max_bytes) {
  switch (SniffImageFormat(data, size)) {
    case ImageFormat::kJpeg: return DecodeJpeg(data, size, out, error, max_bytes);
    case ImageFormat::kPng: return DecodePng(data, size, out, error, max_bytes);
    case ImageFormat::kGif: return DecodeGif(data, size, out, error, max_bytes);
    case ImageFormat::kWebp: return DecodeWebp(data, size, out, error, max_bytes);
    case ImageFormat::kBmp: return DecodeBmp(data, size, out, error, max_bytes);
    case ImageFormat::kAvif: return DecodeAvif(data, size, out, error, max_bytes);
    case ImageFormat::kJxl: return DecodeJxl(data, size, out, error, max_bytes);
    case ImageFormat::kTiff: return DecodeTiff(data, size, out, error, max_bytes);
    case ImageFormat::kUnknown: break;
  }
  return Unsupported(data, size, error);
}

}  // namespace zendry
