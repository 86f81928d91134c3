// The middle layer of the PDF writer, over the file it holds: what a
// finished file contains and in which order. Open writes the header, the information dictionary and
// the shared blend states; Close writes the pages held in the page list, the page tree, the
// outline, the catalog, the cross-reference table and the trailer.
//
// The page tree is referenced by every page object written before it, so
// Close predicts its index from the objects it is about to write. A page
// with a /UserUnit needs PDF 1.6; a file whose header says less gets a
// /Version in its catalog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ref_counted.h"
#include "pdf/pdf_file.h"
#include "pdf/pdf_outline_tree.h"
#include "pdf/pdf_page_record.h"
#include "pdf/pdf_text_layer.h"
#include "pdf/pdf_types.h"
#include "pdf/pdf_write_error.h"

namespace zendry {

enum DestinationKind : int32_t {
  kDestXyz = 0,
  kDestFit = 1,
  kDestFitH = 2,
  kDestFitV = 3,
  kDestFitR = 4,
  kDestFitB = 5,
  kDestFitBH = 6,
  kDestFitBV = 7,
};

// The graphics-state resources every page shares, by blend index.
struct BlendState {
  const char* resource;
  const char* mode;
};
inline constexpr BlendState kBlendStateTable[] = {
    {"bmStateNormal", "Normal"},         {"bmStateMultiply", "Multiply"},
    {"bmStateScreen", "Screen"},         {"bmStateOverlay", "Overlay"},
    {"bmStateDarken", "Darken"},         {"bmStateLighten", "Lighten"},
    {"bmStateColorDodge", "ColorDodge"}, {"bmStateColorBurn", "ColorBurn"},
    {"bmStateHardLight", "HardLight"},   {"bmStateSoftLight", "SoftLight"},
    {"bmStateDifference", "Difference"}, {"bmStateExclusion", "Exclusion"},
};
inline constexpr int32_t kBlendStateCount = 12;

class PdfDocument {
 public:
  // The text layer's font (Type 0), as pages with text name it in their resources.
  static constexpr char kTextFontResource[] = "F0";

  PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;
  // Closes a document still open, so its file is finished.
  ~PdfDocument();

  // The outline written at Close; the document keeps its own reference until then.
  void SetOutline(Ref<OutlineTree> outline) { outline_ = std::move(outline); }
  // Creates the file and writes header, info (when given) and blend states.
  // False, writing nothing, when a file is open or cannot be created.
  bool Open(const std::string& path, const DocumentInfo* info, const DocumentOptions* options,
            int32_t minor, int32_t major);
  // Finishes and closes the file; false when any write failed. On a closed
  // document, the result of the close that closed it (false if never opened).
  bool Close();
  bool IsOpen() const { return file_.IsOpen(); }
  // Why Open or Close failed.
  const WriteError& Error() const { return error_; }
  // The file, for the objects of the body (images, streams) between Open
  // and Close; the structure around them is the document's.
  PdfFile& File() { return file_; }
  const PdfFile& File() const { return file_; }

  // Inserts a finished page, keeping the list sorted by sequence number.
  void AddToPageList(PageRecord record);
  // Inserts finished pages given in sequence order, in time linear in them
  // and in the pages already listed after the first of them.
  void AddToPageList(std::vector<PageRecord> records);
  // The finished pages, in page order.
  const std::vector<PageRecord>& PageList() const { return page_list_; }
  // The text layer's font objects for `glyphs`, once, before Close; nothing
  // when no page has text.
  void WriteTextFont(const TextGlyphs& glyphs);
  // An explicit destination to page `page` of the page list; empty when the
  // page is not there or has no object yet. params: left, top, right, bottom.
  std::string FormatDestination(int32_t page, int32_t kind, const int32_t params[4],
                                double zoom) const;

 private:
  void WriteInfo(const DocumentInfo& info);
  void WriteBlendStates();
  // Each page's content stream and page object, /Parent P.
  void WritePageObjects(int32_t page_tree_index);
  // The page's Link annotations, before its page object; their indices.
  std::vector<int32_t> WriteLinks(const PageRecord& page, const std::vector<int32_t>& page_objects);
  int32_t WritePageTree();
  // The outline dictionary's index, or kNoObject (pdf_outline_writer.cc).
  int32_t WriteOutlines();
  void WriteOutlineItem(int32_t parent_index);
  // Where an outline item sends the reader: the top of page `page`; empty
  // when that page was not written.
  std::string OutlineDestination(int32_t page) const;
  int32_t WriteCatalog(int32_t page_tree_index, int32_t outline_index);
  std::string OpenActionDestination() const;
  // The /PageLabels number tree, when a page's label is other than its number.
  void WritePageLabels();

  PdfFile file_;
  std::vector<PageRecord> page_list_;
  Ref<OutlineTree> outline_;
  WriteError error_;
  // What a Close of an already closed document answers.
  bool close_result_ = false;
  int32_t minor_version_ = 0;  // of the header
  int32_t major_version_ = 1;
  int32_t info_index_ = kNoObject;
  int32_t blend_state_index_ = kNoObject;
  int32_t text_font_index_ = kNoObject;
  bool uses_user_unit_ = false;  // a page object written has a /UserUnit
  int32_t page_layout_ = 1;
  int32_t page_mode_ = 0;
  uint16_t viewer_flags_ = 0;
  int32_t open_action_page_ = 0;
  int32_t open_action_mode_ = 0;
};

}  // namespace zendry
