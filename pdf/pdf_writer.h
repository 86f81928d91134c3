// The top layer of the PDF writer: pages, image placement and the image
// XObjects, over PdfDocument (file structure) and PdfFile (serialisation).
// One writer writes one file, on one thread.
//
// Images are encoded and written when placed; page objects only at Close, so
// a page whose JBIG2 images wait in a batch waits in the pending list until
// the batch is written and its names have object numbers.
//
// CONTRACT used by app/ (keep these public members and their meaning):
//   PdfWriter(); ~PdfWriter();
//   EncodingSettings& Settings();                 copied in before Open
//   void SetOutline(Ref<OutlineTree> outline);    before Open; may be none
//   bool Open(const std::string& path, const DocumentInfo* info,
//             const DocumentOptions* options, int32_t minor, int32_t major);
//   bool BeginPage(const PdfBox& media, const PdfBox& crop);
//   bool PlaceImage(PageImage* image, const PdfBox& rect, int32_t blend);
//   bool PlaceJpeg(const ByteBlock& jpeg, const JpegFrame& frame, const PdfBox& rect);
//   void EndPage();
//   bool FlushBatch(bool force);  false when a forced flush leaves a batch unwritten
//   bool Close();                 false when any write failed or the file grew too large
//   const std::string& LastError() const;  why the last failing call failed
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_page_record.h"
#include "pdf/pdf_types.h"
#include "sources/page_image.h"

namespace zendry {

// What a reader must know of a JPEG stream the writer did not make.
struct JpegFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;  // 1 DeviceGray, 3 DeviceRGB, 4 DeviceCMYK
  bool inverted = false;   // CMYK stored inverted (Adobe): /Decode [1 0 1 0 1 0 1 0]
};

// The JBIG2 symbol batch being collected.
struct Jbig2BatchState {
  Ref<Jbig2BatchCoder> collector;                  // made on the first symbol-coded image
  std::unordered_map<std::string, int32_t> names;  // image name → position in the batch
  double t1 = 0.95;                                // SymbolMatchThreshold
  double t2 = 0.5;                                 // SymbolMatchWeight
  int32_t mode = 0;   // BatchMode: 1 writes when the classes pass the limit, else every page
  int32_t limit = 0;  // BatchSymbolLimit, in classes
};

class PdfWriter : public PdfDocument {
 public:
  PdfWriter();
  // Ends an open page, forces a flush and closes an open file; pages still
  // pending are discarded.
  ~PdfWriter();

  EncodingSettings& Settings() { return settings_; }
  // Replaces the encoders this writer calls (tests hand it fixed results).
  void SetImageEncoders(const ImageEncoders& encoders) { encoders_ = encoders; }

  // PdfDocument::Open, then resets the page state and copies the batch settings.
  bool Open(const std::string& path, const DocumentInfo* info, const DocumentOptions* options,
            int32_t minor, int32_t major);
  // Ends any open page first; false only when no file is open.
  bool BeginPage(const PdfBox& media, const PdfBox& crop);
  // Encodes the image, writes its object and draws it into rect with blend
  // state `blend` (0..11). False with LastError set, the content untouched.
  bool PlaceImage(PageImage* image, const PdfBox& rect, int32_t blend);
  // Writes a source's JPEG stream unchanged as a DCTDecode image and draws
  // it into rect with no blend state. False with LastError set.
  bool PlaceJpeg(const ByteBlock& jpeg, const JpegFrame& frame, const PdfBox& rect);
  // Hands the current page on (page list or pending list), then FlushBatch(false).
  void EndPage();
  // Writes the batch when forced or due, then hands on every pending page
  // whose images all have objects. False when a batch holding pages could
  // not be written, or when forced and pages are still pending.
  bool FlushBatch(bool force);
  // PdfDocument::Close; also false when pages are still pending (their
  // images never written), with the reason in LastError.
  bool Close();

  int32_t ImageCounter() const { return image_counter_; }
  const std::vector<PageRecord>& PendingPages() const { return pending_pages_; }
  const Jbig2BatchState& BatchState() const { return batch_; }

  // The image objects; each returns the object's index.
  int32_t WriteDctImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                              int32_t width, int32_t height);
  int32_t WriteJpxImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                              int32_t width, int32_t height);
  int32_t WriteCcittImageObject(const uint8_t* bytes, size_t n, int32_t k, int32_t width,
                                int32_t height);
  // A JPEG the writer did not make, with its colour space and inversion.
  int32_t WriteSourceJpegObject(const uint8_t* bytes, size_t n, const JpegFrame& frame);
  // globals: the JBIG2Globals stream's index, or kNoObject.
  int32_t WriteJbig2ImageObject(const uint8_t* bytes, size_t n, int32_t globals, int32_t width,
                                int32_t height);

 private:
  // Encodes by kind and settings and writes the object or buffers the image.
  bool MakeImageXObject(const std::string& name, const PageImage& image);
  bool AddPageImageToBatch(const PageImage& image, const std::string& name);
  // Appends the drawing of image `name` into rect to the current page.
  void DrawImage(const std::string& name, const PdfBox& rect, int32_t blend);
  bool WriteBatch();
  // Gives pending names of the batch just written their objects.
  void ResolvePendingNames(PageRecord* record, const std::vector<int32_t>& objects);
  bool Fail(std::string reason);

  std::unique_ptr<PageRecord> current_page_;
  int32_t page_sequence_ = 0;
  std::vector<PageRecord> pending_pages_;
  EncodingSettings settings_;
  Jbig2BatchState batch_;
  int32_t image_counter_ = 0;
  ImageEncoders encoders_;
};

}  // namespace zendry
