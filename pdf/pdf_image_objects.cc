// Image XObjects: the choice of encoder by image kind and settings, and the
// dictionaries that tell a reader how to decode each encoder's bytes.
//
// Bi-level data of every route decodes to 0 for black, which is what
// DeviceGray at one bit expects, so no /Decode or /BlackIs1 is written. The
// same holds for image masks: with the default Decode [0 1] a sample of 0
// paints, both for a stencil filled with the current colour and for an
// explicit /Mask, where 0 shows the base image and 1 masks it out.
#include <string>

#include "pdf/pdf_writer.h"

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

int32_t PdfWriter::WriteDctImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                                       int32_t width, int32_t height, int32_t mask) {
  const ImageDescription d{colour, width, height, bits};
  EntryMap map = ImageEntries(d, "/DCTDecode", "null");
  SetMask(&map, mask);
  return WriteDictionaryStreamObject(map, bytes, n);
}

// The JPEG bytes are embedded as they are, and the dictionary follows the frame: one component is
// gray, three are RGB, four are CMYK.
int32_t PdfWriter::WriteSourceJpegObject(const uint8_t* bytes, size_t n, const JpegFrame& frame) {
  const ImageDescription d{frame.components == 1 ? 0 : 1, frame.width, frame.height, 8};
  EntryMap map = ImageEntries(d, "/DCTDecode", "null");
  if (frame.components == 4) {
    // ImageEntries knows no CMYK and has set /DeviceRGB for four components; setting the key again
    // replaces it.
    map.Set("ColorSpace", "/DeviceCMYK");
    // Each "1 0" pair reverses one of the four components, so a stored 255 reads as no ink and 0
    // as full ink.
    if (frame.inverted) map.Set("Decode", "[1 0 1 0 1 0 1 0]");
  }
  return WriteDictionaryStreamObject(map, bytes, n);
}

int32_t PdfWriter::WriteJpxImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                                       int32_t width, int32_t height, int32_t mask) {
  const ImageDescription d{colour, width, height, bits};
  EntryMap map = ImageEntries(d, "/JPXDecode", "null");
  SetMask(&map, mask);
  return WriteDictionaryStreamObject(map, bytes, n);
}

// Columns has to equal the encoded row width: a reader would otherwise assume 1728 and break the
// rows in the wrong places. A k of -1 means Group 4 coding; at 2480 by 3508 the parameters are
// "<</K -1/Columns 2480/Rows 3508>>".
int32_t PdfWriter::WriteCcittImageObject(const uint8_t* bytes, size_t n, int32_t k, int32_t width,
                                         int32_t height, bool image_mask) {
  const ImageDescription d{image_mask ? -1 : 0, width, height, 1};
  const std::string parms = "<</K " + std::to_string(k) + "/Columns " + std::to_string(width) +
                            "/Rows " + std::to_string(height) + ">>";
  return WriteDictionaryStreamObject(ImageEntries(d, "/CCITTFaxDecode", parms), bytes, n);
}

int32_t PdfWriter::WriteJbig2ImageObject(const uint8_t* bytes, size_t n, int32_t globals,
                                         int32_t width, int32_t height, bool image_mask) {
  const ImageDescription d{image_mask ? -1 : 0, width, height, 1};
  // The filter is written as an array, so the parameters are a parallel array with one element,
  // null when there is no globals stream. Globals index 4 is referenced as "5 0 R".
  const std::string parms =
      globals == kNoObject
          ? std::string("[null]")
          : "[<< /JBIG2Globals " + std::to_string(int64_t{globals} + 1) + " 0 R >>]";
  return WriteDictionaryStreamObject(ImageEntries(d, "[/JBIG2Decode]", parms), bytes, n);
}

// Only the two colour filters use mask and only the two bi-level ones use image_mask; the other
// argument is ignored. image.data must be set. A filter value outside the four cases gives
// kNoObject.
int32_t PdfWriter::WriteEncodedImage(const EncodedImage& image, bool image_mask, int32_t mask) {
  const uint8_t* bytes = image.data->Data();
  const size_t n = image.data->Size();
  switch (image.filter) {
    case EncodedImage::Filter::kDct:
      return WriteDctImageObject(bytes, n, image.colour, 8, image.width, image.height, mask);
    case EncodedImage::Filter::kJpx:
      return WriteJpxImageObject(bytes, n, image.colour, 8, image.width, image.height, mask);
    case EncodedImage::Filter::kCcitt:
      return WriteCcittImageObject(bytes, n, -1, image.width, image.height, image_mask);
    case EncodedImage::Filter::kJbig2:
      return WriteJbig2ImageObject(bytes, n, kNoObject, image.width, image.height, image_mask);
  }
  return kNoObject;
}

// Differs from AddAnalysisToBatch only in the coder call, passed as a lambda; AddToBatch does the
// shared bookkeeping.
bool PdfWriter::AddPageImageToBatch(const PageImage& image, const std::string& name,
                                    Jbig2BatchImage use) {
  return AddToBatch(
      [&](Jbig2BatchCoder& coder, std::string* error) { return coder.AddPage(image, error); }, name,
      std::move(use));
}

bool PdfWriter::AddAnalysisToBatch(Jbig2PageAnalysis& analysis, const std::string& name,
                                   Jbig2BatchImage use) {
  return AddToBatch([&](Jbig2BatchCoder& coder,
                        std::string* error) { return coder.AddAnalysedPage(analysis, error); },
                    name, std::move(use));
}

bool PdfWriter::AddToBatch(const std::function<int32_t(Jbig2BatchCoder&, std::string*)>& add,
                           const std::string& name, Jbig2BatchImage use) {
  std::string error;
  // The coder is created with the first image, so the batch settings must be in place by then;
  // later images reuse it.
  if (!batch_.collector) {
    batch_.collector = encoders_.jbig2_batch(batch_.t1, batch_.t2, batch_.exact, &error);
    if (!batch_.collector) return Fail("JBIG2 symbol encoder: " + error);
  }
  const int32_t position = add(*batch_.collector, &error);
  // Checked before anything is recorded, so a refused image leaves no name, slot or pending entry
  // behind.
  if (position < 0) return Fail("JBIG2 symbol encoder: " + error);
  // A name added twice points to its latest position.
  batch_.names[name] = position;
  // images is indexed by the coder's position, not by call order, so it grows to reach it:
  // position 0 in an empty list makes the size 1.
  if (batch_.images.size() <= static_cast<size_t>(position)) {
    batch_.images.resize(static_cast<size_t>(position) + 1);
  }
  batch_.images[static_cast<size_t>(position)] = std::move(use);
  // A current page must exist by now; it keeps the name, through which names leads to the position
  // and images to the use.
  current_page_->pending_names.push_back(name);
  return true;
}

}  // namespace zendry
