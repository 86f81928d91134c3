// Image XObjects: the choice of encoder by image kind and settings, and the
// dictionaries that tell a reader how to decode each encoder's bytes.
//
// Bi-level data of every route decodes to 0 for black, which is what
// DeviceGray at one bit expects, so no /Decode or /BlackIs1 is written.
#include <string>

#include "pdf/pdf_writer.h"

namespace zendry {
namespace {

struct ImageDescription {
  int32_t colour_space;  // 0 DeviceGray, 1 DeviceRGB
  int32_t width;
  int32_t height;
  int32_t bits;
};

EntryMap ImageEntries(const ImageDescription& d, std::string filter, std::string parms) {
  EntryMap map;
  map.Set("Type", "/XObject");
  map.Set("Subtype", "/Image");
  map.Set("Width", std::to_string(d.width));
  map.Set("Height", std::to_string(d.height));
  map.Set("ColorSpace", d.colour_space ? "/DeviceRGB" : "/DeviceGray");
  map.Set("BitsPerComponent", std::to_string(d.bits));
  map.Set("Filter", std::move(filter));
  map.Set("DecodeParms", std::move(parms));
  return map;
}

}  // namespace

int32_t PdfWriter::WriteDctImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                                       int32_t width, int32_t height) {
  const ImageDescription d{colour, width, height, bits};
  return WriteDictionaryStreamObject(ImageEntries(d, "/DCTDecode", "null"), bytes, n);
}

int32_t PdfWriter::WriteSourceJpegObject(const uint8_t* bytes, size_t n, const JpegFrame& frame) {
  const ImageDescription d{frame.components == 1 ? 0 : 1, frame.width, frame.height, 8};
  EntryMap map = ImageEntries(d, "/DCTDecode", "null");
  if (frame.components == 4) {
    map.Set("ColorSpace", "/DeviceCMYK");
    if (frame.inverted) map.Set("Decode", "[1 0 1 0 1 0 1 0]");
  }
  return WriteDictionaryStreamObject(map, bytes, n);
}

int32_t PdfWriter::WriteJpxImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                                       int32_t width, int32_t height) {
  const ImageDescription d{colour, width, height, bits};
  return WriteDictionaryStreamObject(ImageEntries(d, "/JPXDecode", "null"), bytes, n);
}

int32_t PdfWriter::WriteCcittImageObject(const uint8_t* bytes, size_t n, int32_t k, int32_t width,
                                         int32_t height) {
  const ImageDescription d{0, width, height, 1};
  const std::string parms = "<</K " + std::to_string(k) + "/Columns " + std::to_string(width) +
                            "/Rows " + std::to_string(height) + ">>";
  return WriteDictionaryStreamObject(ImageEntries(d, "/CCITTFaxDecode", parms), bytes, n);
}

int32_t PdfWriter::WriteJbig2ImageObject(const uint8_t* bytes, size_t n, int32_t globals,
                                         int32_t width, int32_t height) {
  const ImageDescription d{0, width, height, 1};
  const std::string parms =
      globals == kNoObject
          ? std::string("[null]")
          : "[<< /JBIG2Globals " + std::to_string(int64_t{globals} + 1) + " 0 R >>]";
  return WriteDictionaryStreamObject(ImageEntries(d, "[/JBIG2Decode]", parms), bytes, n);
}

bool PdfWriter::MakeImageXObject(const std::string& name, const PageImage& image) {
  const int32_t kind = image.Kind();
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  std::string error;
  Ref<ByteBlock> block;
  const char* encoder = nullptr;
  enum class Route { kDct, kJpx, kCcitt, kJbig2 } route = Route::kDct;

  if (kind == kKindBgrx || kind == kKindBgr || kind == kKindGrey) {
    switch (settings_.ColourEncoder) {
      case kColourJpeg:
        encoder = "JPEG encoder";
        route = Route::kDct;
        block = encoders_.jpeg(image, settings_.ColourQuality, &error);
        break;
      case kColourJpx:
        encoder = "JPEG 2000 encoder";
        route = Route::kJpx;
        block = encoders_.jpx(image, settings_.ColourQuality, &error);
        break;
      default:
        return Fail("colour encoder setting " + std::to_string(settings_.ColourEncoder) +
                    " is unknown");
    }
  } else if (kind == kKindBilevel) {
    switch (settings_.BilevelEncoder) {
      case kBilevelCcittG4:
        encoder = "CCITT G4 encoder";
        route = Route::kCcitt;
        block = encoders_.ccitt_g4(image, &error);
        break;
      case kBilevelJbig2Generic:
        encoder = "JBIG2 generic-region encoder";
        route = Route::kJbig2;
        block = encoders_.jbig2_generic(image, &error);
        break;
      case kBilevelJbig2Symbols:
        if (!AddPageImageToBatch(image, name)) return false;
        current_page_->pending_names.push_back(name);
        return true;
      default:
        return Fail("bi-level encoder setting " + std::to_string(settings_.BilevelEncoder) +
                    " is unknown");
    }
  } else {
    return Fail("image kind " + std::to_string(kind) + " has no encoder");
  }

  if (!block || !block->HasData()) {
    if (error.empty()) error = "no output";
    return Fail(std::string(encoder) + ": " + error);
  }
  const int32_t colour = kind == kKindGrey ? 0 : 1;
  int32_t index = kNoObject;
  switch (route) {
    case Route::kDct:
      index = WriteDctImageObject(block->Data(), block->Size(), colour, 8, width, height);
      break;
    case Route::kJpx:
      index = WriteJpxImageObject(block->Data(), block->Size(), colour, 8, width, height);
      break;
    case Route::kCcitt:
      index = WriteCcittImageObject(block->Data(), block->Size(), -1, width, height);
      break;
    case Route::kJbig2:
      index = WriteJbig2ImageObject(block->Data(), block->Size(), kNoObject, width, height);
      break;
  }
  if (WriteFailed()) return Fail(LastError());
  current_page_->SetXObject(name, index);
  return true;
}

bool PdfWriter::AddPageImageToBatch(const PageImage& image, const std::string& name) {
  std::string error;
  if (!batch_.collector) {
    batch_.collector = encoders_.jbig2_batch(batch_.t1, batch_.t2, &error);
    if (!batch_.collector) return Fail("JBIG2 symbol encoder: " + error);
  }
  const int32_t position = batch_.collector->AddPage(image, &error);
  if (position < 0) return Fail("JBIG2 symbol encoder: " + error);
  batch_.names[name] = position;
  return true;
}

}  // namespace zendry
