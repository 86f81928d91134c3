// Image XObjects: the dictionaries that tell a reader how to decode each
// encoder's bytes, written into a file. Each returns the object's index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/pdf_file.h"
#include "pdf/pdf_image_preparer.h"
#include "pdf/pdf_types.h"

namespace zendry {

// What a reader must know of a JPEG stream the writer did not make.
struct JpegFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;  // 1 DeviceGray, 3 DeviceRGB, 4 DeviceCMYK
  bool inverted = false;   // CMYK stored inverted (Adobe): /Decode [1 0 1 0 1 0 1 0]
};

// colour: 0 DeviceGray, 1 DeviceRGB. mask: the object of an explicit
// stencil (/Mask), or kNoObject. image_mask: a stencil (/ImageMask true)
// instead of a DeviceGray image.
int32_t WriteDctImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t colour,
                            int32_t bits, int32_t width, int32_t height, int32_t mask = kNoObject);
int32_t WriteJpxImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t colour,
                            int32_t bits, int32_t width, int32_t height, int32_t mask = kNoObject);
int32_t WriteCcittImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t k,
                              int32_t width, int32_t height, bool image_mask = false);
// A JPEG the writer did not make, with its colour space and inversion.
int32_t WriteSourceJpegObject(PdfFile& file, const uint8_t* bytes, size_t n,
                              const JpegFrame& frame);
// globals: the JBIG2Globals stream's index, or kNoObject.
int32_t WriteJbig2ImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t globals,
                              int32_t width, int32_t height, bool image_mask = false);
// The object of an image coded by any of the filters above (JBIG2 without globals).
int32_t WriteEncodedImageObject(PdfFile& file, const EncodedImage& image, bool image_mask,
                                int32_t mask);

}  // namespace zendry
