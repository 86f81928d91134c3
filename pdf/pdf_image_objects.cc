// Image XObjects by filter: the dictionary keys each encoder's bytes need.
//
// Bi-level data of every route decodes to 0 for black, which is what
// DeviceGray at one bit expects, so no /Decode or /BlackIs1 is written. The
// same holds for image masks: with the default Decode [0 1] a sample of 0
// paints, both for a stencil filled with the current colour and for an
// explicit /Mask, where 0 shows the base image and 1 masks it out.
#include "pdf/pdf_image_objects.h"

#include <string>

namespace zendry {
namespace {

struct ImageDescription {
  int32_t colour_space;  // 0 DeviceGray, 1 DeviceRGB, -1 none (an image mask)
  int32_t width;
  int32_t height;
  int32_t bits;
};

// Takes filter and parms as finished PDF text, "null" standing for no parameters. The order of the
// Set calls for listed keys does not affect the output, as EntryMap sorts them.
EntryMap ImageEntries(const ImageDescription& d, std::string filter, std::string parms) {
  EntryMap map;
  map.Set("Type", "/XObject");
  map.Set("Subtype", "/Image");
  map.Set("Width", std::to_string(d.width));
  map.Set("Height", std::to_string(d.height));
  // A negative colour space leaves out /ColorSpace and adds /ImageMask below; the two go together
  // because a PDF image mask may not have a colour space.
  if (d.colour_space >= 0) map.Set("ColorSpace", d.colour_space ? "/DeviceRGB" : "/DeviceGray");
  map.Set("BitsPerComponent", std::to_string(d.bits));
  map.Set("Filter", std::move(filter));
  map.Set("DecodeParms", std::move(parms));
  if (d.colour_space < 0) map.Set("ImageMask", "true");
  return map;
}

// The mask is an object index, so its object has to be begun before the image that refers to it.
void SetMask(EntryMap* map, int32_t mask) {
  if (mask != kNoObject) map->Set("Mask", std::to_string(int64_t{mask} + 1) + " 0 R");
}

}  // namespace

int32_t WriteDctImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t colour,
                            int32_t bits, int32_t width, int32_t height, int32_t mask) {
  const ImageDescription d{colour, width, height, bits};
  EntryMap map = ImageEntries(d, "/DCTDecode", "null");
  SetMask(&map, mask);
  return file.WriteDictionaryStreamObject(map, bytes, n);
}

int32_t WriteSourceJpegObject(PdfFile& file, const uint8_t* bytes, size_t n,
                              const JpegFrame& frame) {
  const ImageDescription d{frame.components == 1 ? 0 : 1, frame.width, frame.height, 8};
  EntryMap map = ImageEntries(d, "/DCTDecode", "null");
  if (frame.components == 4) {
    map.Set("ColorSpace", "/DeviceCMYK");
    if (frame.inverted) map.Set("Decode", "[1 0 1 0 1 0 1 0]");
  }
  return file.WriteDictionaryStreamObject(map, bytes, n);
}

int32_t WriteJpxImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t colour,
                            int32_t bits, int32_t width, int32_t height, int32_t mask) {
  const ImageDescription d{colour, width, height, bits};
  EntryMap map = ImageEntries(d, "/JPXDecode", "null");
  SetMask(&map, mask);
  return file.WriteDictionaryStreamObject(map, bytes, n);
}

int32_t WriteCcittImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t k,
                              int32_t width, int32_t height, bool image_mask) {
  const ImageDescription d{image_mask ? -1 : 0, width, height, 1};
  const std::string parms = "<</K " + std::to_string(k) + "/Columns " + std::to_string(width) +
                            "/Rows " + std::to_string(height) + ">>";
  return file.WriteDictionaryStreamObject(ImageEntries(d, "/CCITTFaxDecode", parms), bytes, n);
}

int32_t WriteJbig2ImageObject(PdfFile& file, const uint8_t* bytes, size_t n, int32_t globals,
                              int32_t width, int32_t height, bool image_mask) {
  const ImageDescription d{image_mask ? -1 : 0, width, height, 1};
  const std::string parms =
      globals == kNoObject
          ? std::string("[null]")
          : "[<< /JBIG2Globals " + std::to_string(int64_t{globals} + 1) + " 0 R >>]";
  return file.WriteDictionaryStreamObject(ImageEntries(d, "[/JBIG2Decode]", parms), bytes, n);
}

int32_t WriteEncodedImageObject(PdfFile& file, const EncodedImage& image, bool image_mask,
                                int32_t mask) {
  const uint8_t* bytes = image.data->Data();
  const size_t n = image.data->Size();
  switch (image.filter) {
    case EncodedImage::Filter::kDct:
      return WriteDctImageObject(file, bytes, n, image.colour, 8, image.width, image.height, mask);
    case EncodedImage::Filter::kJpx:
      return WriteJpxImageObject(file, bytes, n, image.colour, 8, image.width, image.height, mask);
    case EncodedImage::Filter::kCcitt:
      return WriteCcittImageObject(file, bytes, n, -1, image.width, image.height, image_mask);
    case EncodedImage::Filter::kJbig2:
      return WriteJbig2ImageObject(file, bytes, n, kNoObject, image.width, image.height,
                                   image_mask);
  }
  return kNoObject;
}

}  // namespace zendry
