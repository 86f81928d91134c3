// Decoders of single images held in memory (plain image files and the pages
// of comic archives) into page images: JPEG, PNG, GIF, WebP, BMP, AVIF,
// JPEG XL and TIFF, the format told by the bytes, never by a file name.
//
// Every decoder checks the claimed size against the page-image limits (or a
// tighter byte limit given by the caller) before it allocates anything, never
// reads outside the buffer, and prints nothing. Each has a probe that reads
// the header alone, so a reader can give a page's size, and its caller can
// refuse a page, before a pixel is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

enum class ImageFormat { kUnknown, kJpeg, kPng, kGif, kWebp, kBmp, kAvif, kJxl, kTiff };

// The format announced by the first bytes; kUnknown for anything else.
ImageFormat SniffImageFormat(const uint8_t* data, size_t size);

// The name of an image format the first bytes announce but no decoder here
// reads (JPEG 2000, JPEG XR, HEIF, PSD, ...); null for anything else,
// decodable formats included.
const char* UndecodedImageFormat(const uint8_t* data, size_t size);

// True when the first bytes announce an image, decodable or not. BMP counts
// only with a known info-header size after its two-letter signature.
bool HasImageSignature(const uint8_t* data, size_t size);

// A decoded image, top-down and left to right (flags 0): kind 2 for grey
// sources, kind 1 for everything else, alpha composited over white.
// Resolution in dots per inch; 300 when the file has none or a useless one.
struct DecodedImage {
  Ref<PageImage> image;
  double resolution_x = 300.0;
  double resolution_y = 300.0;
};

// What a decoder would give for a page (its display size), read from the
// header alone.
struct ImageInfo {
  int32_t width = 0;
  int32_t height = 0;
  double resolution_x = 300.0;
  double resolution_y = 300.0;
};

// Decodes the image in data[0, size). On failure returns false, leaves *out
// untouched and puts a short reason in *error. `max_bytes` bounds every
// buffer the decoder makes (the page image's own limits always apply).
bool DecodeImage(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                 int64_t max_bytes = kMaxImageBytes);

// The same for one known format; the bytes need not start with its signature
// check (each decoder still refuses what it cannot parse).
bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes = kMaxImageBytes);
bool DecodePng(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes = kMaxImageBytes);
bool DecodeGif(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes = kMaxImageBytes);
bool DecodeWebp(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes = kMaxImageBytes);
bool DecodeBmp(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes = kMaxImageBytes);
// AVIF: the primary image (or a sequence's first frame), its rotation and
// mirroring applied.
bool DecodeAvif(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes = kMaxImageBytes);
// JPEG XL: the first frame as displayed, in sRGB where the decoder chooses.
bool DecodeJxl(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes = kMaxImageBytes);
// TIFF: the first directory only, its Orientation tag applied.
bool DecodeTiff(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes = kMaxImageBytes);

// The size and resolution DecodeImage would give, without decoding a pixel;
// false, with the reason, where the header (or, for PNG, the amount of
// compressed data) already shows that DecodeImage would fail.
bool ProbeImage(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
                int64_t max_bytes = kMaxImageBytes);

// The same for JPEG alone.
bool ProbeJpeg(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes = kMaxImageBytes);

}  // namespace zendry
