// The top layer of the PDF writer: pages, image placement and the image
// XObjects, over PdfDocument (file structure) and PdfFile (serialisation).
// One writer writes one file, on one thread.
//
// CONTRACT used by app/ (keep these public members and their meaning):
//   PdfWriter(); ~PdfWriter();
//   EncodingSettings& Settings();                 copied in before Open
//   void SetOutline(Ref<OutlineTree> outline);    before Open; may be none
//   bool Open(const std::string& path, const DocumentInfo* info,
//             const DocumentOptions* options, int32_t minor, int32_t major);
//   bool BeginPage(const PdfRect& media, const PdfRect& crop);
//   bool PlaceImage(PageImage* image, const PdfRect& rect, int32_t blend);
//   void EndPage();
//   bool FlushBatch(bool force);  false when a forced flush leaves a batch unwritten
//   bool Close();                 false when any write failed or the file grew too large
//   const std::string& LastError() const;  why the last failing call failed
#pragma once

#include "pdf/pdf_document.h"
