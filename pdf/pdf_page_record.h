// The writer's record of one page, from BeginPage until its page object is
// written at Close.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdf/pdf_types.h"

namespace zendry {

// Bit of PageRecord::box_flags: the CropBox is written.
constexpr int32_t kCropBoxPresent = 1;

// A Link annotation: to page `page` of the document (≥ 0) or to `uri`.
struct PageLinkRecord {
  PdfBox rect;  // in the page's units, PDF's y upward
  int32_t page = -1;
  std::string uri;
};

struct PageRecord {
  int32_t sequence = 0;  // position of the page in the document
  PdfBox media;          // in points, as begun
  double user_unit = 1;  // points per unit of the page's numbers (/UserUnit)
  int32_t box_flags = 0;
  PdfBox crop;
  std::string content;  // the content stream, built by PlaceImage
  // Image resource name → object index, in placement order.
  std::vector<std::pair<std::string, int32_t>> xobjects;
  int32_t page_object = kNoObject;  // set when the page object is written
  // Images on the page whose objects wait for a JBIG2 batch.
  std::vector<std::string> pending_names;
  std::u16string label;  // the page's own label; empty: its number
  std::vector<PageLinkRecord> links;
  bool has_text = false;  // the content draws text in the text layer's font

  // Enters or replaces the object of an image resource name.
  void SetXObject(const std::string& name, int32_t index) {
    for (auto& entry : xobjects) {
      if (entry.first == name) {
        entry.second = index;
        return;
      }
    }
    xobjects.emplace_back(name, index);
  }
};

}  // namespace zendry
