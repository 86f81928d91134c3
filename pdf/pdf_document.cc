/*
 * Writes a PDF object by object through `file_`, holding page records back in `page_list_` until
 * the document closes. Opening writes the header, the info dictionary and the shared blend states;
 * closing writes the pages with their links and contents, then the page tree, the outline and the
 * catalog. Indices are zero-based and gain one where a reference is spelled out as text. Pages
 * name the page tree as parent before it exists, so its index is predicted first and checked at
 * the end. The text font has to be written before closing, or pages cannot refer to it.
 */
#include "pdf/pdf_document.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "pdf/pdf_page_units.h"
#include "pdf/pdf_text_font.h"

namespace zendry {
namespace {

// Indexed by the option's value: 2 gives OneColumn, and the null at 0 leaves /PageLayout out of
// the catalog.
constexpr const char* kPageLayoutNames[] = {
    nullptr,         "SinglePage",   "OneColumn",      "TwoPageLeft",
    "TwoColumnLeft", "TwoPageRight", "TwoColumnRight",
};
constexpr const char* kPageModeNames[] = {
    nullptr, "UseOutlines", "UseThumbs", "FullScreen", "UseOC", "UseAttachments",
};
// The position is the bit number: flags of 0x21 have bits 0 and 5 set and give HideToolbar and
// DisplayDocTitle.
constexpr const char* kViewerFlagNames[] = {
    "HideToolbar", "HideMenubar", "HideWindowUI", "FitWindow", "CenterWindow", "DisplayDocTitle",
};

// Values outside a name table write nothing.
const char* NameAt(const char* const* names, size_t count, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= count) return nullptr;
  // A null stored in the table comes back just like an index out of range, so callers test for
  // null alone.
  return names[index];
}

std::string Name(const char* name) {
  return std::string("/") + name;
}

// "%0.3f" without the locale: a GUI may have set one whose decimal mark is a comma.
std::string FormatZoom(double zoom) {
  char text[64];
  // 1.25 becomes 1.250. to_chars adds no terminating zero, so the string is built up to the end
  // pointer. A value too long for the buffer falls back to 0.000, which in an /XYZ destination
  // means that the viewer keeps its zoom.
  auto result = std::to_chars(text, text + sizeof text, zoom, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) return "0.000";
  return std::string(text, result.ptr);
}

}  // namespace

PdfDocument::PdfDocument() = default;

// Finishes a document left open, but the result is lost here: a caller that needs to know whether
// the file is complete calls Close itself. No exception may leave a destructor, hence the catch.
PdfDocument::~PdfDocument() {
  if (!IsOpen()) return;
  try {
    Close();
  } catch (...) {
    // Out of memory while unwinding: the file layer still closes the file.
  }
}

// Starts a document, or returns false with the reason in error_. The previous document's pages and
// close result are reset only once the new file has opened, so a failed attempt leaves them in
// place.
bool PdfDocument::Open(const std::string& path, const DocumentInfo* info,
                       const DocumentOptions* options, int32_t minor, int32_t major) {
  if (IsOpen()) {
    error_ = {WriteOperation::kContent, 0, "a PDF file is already open"};
    return false;
  }
  if (!file_.Open(path)) {
    error_ = file_.Error();
    return false;
  }
  error_ = {};
  minor_version_ = minor;
  major_version_ = major;
  uses_user_unit_ = false;
  page_list_.clear();
  close_result_ = false;
  info_index_ = kNoObject;
  text_font_index_ = kNoObject;

  // The header has to come first in the file. The info dictionary and the blend states follow at
  // once, so their indices are known before a page or the closing step refers to them.
  file_.WriteHeader(major, minor);
  if (info) WriteInfo(*info);
  const DocumentOptions defaults;
  const DocumentOptions& o = options ? *options : defaults;
  page_layout_ = o.page_layout;
  page_mode_ = o.page_mode;
  viewer_flags_ = static_cast<uint16_t>(o.viewer_flags & 0xFFFF);
  // Page 0 with mode 0 stands for no open action, which is what a null `options` gets.
  open_action_page_ = options ? o.open_action_page : 0;
  open_action_mode_ = options ? o.open_action_mode : 0;
  WriteBlendStates();
  return true;
}

// Empty texts and unset dates leave out their keys, but the object itself is written even if none
// is set, so that info_index_ names a real object when the file closes.
void PdfDocument::WriteInfo(const DocumentInfo& info) {
  info_index_ = file_.BeginObject();
  file_.BeginDictionary();
  if (!info.author.empty()) file_.WriteTextEntry("Author", info.author);
  if (info.creation_date.IsSet())
    file_.WriteEntry("CreationDate", PdfFile::FormatDate(info.creation_date));
  if (info.mod_date.IsSet()) file_.WriteEntry("ModDate", PdfFile::FormatDate(info.mod_date));
  const std::pair<const char*, const std::u16string*> texts[] = {
      {"Creator", &info.creator}, {"Producer", &info.producer}, {"Title", &info.title},
      {"Subject", &info.subject}, {"Keywords", &info.keywords},
  };
  for (const auto& [key, text] : texts) {
    if (!text->empty()) file_.WriteTextEntry(key, *text);
  }
  file_.EndDictionary();
  file_.EndObject();
}

// One object holds a graphics state per table row, keyed by its resource name. Pages refer to the
// whole object as their /ExtGState, so the states are written once and not on each page.
void PdfDocument::WriteBlendStates() {
  blend_state_index_ = file_.BeginObject();
  file_.BeginDictionary();
  for (const BlendState& row : kBlendStateTable) {
    file_.WriteKey(row.resource);
    file_.BeginDictionary();
    file_.WriteEntry("Type", "/ExtGState");
    file_.WriteEntry("BM", Name(row.mode));
    file_.EndDictionary();
  }
  file_.EndDictionary();
  file_.EndObject();
}

// Writes what depends on the full page list and finishes the file. When the document is not open,
// it returns the last result and writes nothing.
bool PdfDocument::Close() {
  if (!IsOpen()) return close_result_;
  // A page takes one object for itself, one for a non-empty content stream and one for each link.
  // With 10 objects written so far, a single page with content and 3 links takes indices 10 to 14,
  // so the tree must land at 15. WritePageObjects has to create exactly these objects.
  int32_t predicted = file_.ObjectCount();
  for (const PageRecord& page : page_list_) {
    predicted += (page.content.empty() ? 1 : 2) + static_cast<int32_t>(page.links.size());
  }
  // The pages go first because FormatDestination returns nothing for a page whose object index is
  // not stored yet. The catalog goes last because it names the tree and the outline.
  WritePageObjects(predicted);
  const int32_t page_tree = WritePageTree();
  const int32_t outline = WriteOutlines();
  const int32_t root = WriteCatalog(page_tree, outline);
  outline_.reset();
  close_result_ = file_.Close(root, info_index_);
  if (!close_result_) error_ = file_.Error();
  if (close_result_ && page_tree != predicted) {
    // Every page names the predicted index as its parent; a mismatch breaks the tree.
    error_ = {WriteOperation::kInternal, 0,
              "internal error: page tree written as object " + std::to_string(page_tree + 1) +
                  " instead of " + std::to_string(predicted + 1)};
    close_result_ = false;
  }
  return close_result_;
}

// Inserts one page so that the list stays ordered by sequence. Pages that arrive in order take the
// append path; a late one is placed by binary search.
void PdfDocument::AddToPageList(PageRecord record) {
  auto& list = page_list_;
  const int32_t s = record.sequence;
  if (list.empty() || s >= list.back().sequence) {
    list.push_back(std::move(record));
    return;
  }
  if (s <= list.front().sequence) {
    list.insert(list.begin(), std::move(record));
    return;
  }
  // Here s lies strictly between the first and last sequence, so there are at least two entries,
  // and the search keeps list[lo] below s and list[hi] above it. With 1, 3, 5, 7 and s = 4 it ends
  // at lo = 1, hi = 2, and the page goes in at 2. An equal entry ends the search early, and the
  // new page follows it.
  size_t lo = 0;
  size_t hi = list.size() - 1;
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (s == list[mid].sequence) {
      lo = mid;
      break;
    }
    if (s > list[mid].sequence) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const size_t at = s < list[lo].sequence ? lo : lo + 1;
  list.insert(list.begin() + static_cast<ptrdiff_t>(at), std::move(record));
}

// `records` must already be sorted by sequence: its first record alone decides where the merge
// starts, and inplace_merge needs both runs in order.
void PdfDocument::AddToPageList(std::vector<PageRecord> records) {
  if (records.empty()) return;
  auto& list = page_list_;
  const auto by_sequence = [](const PageRecord& a, const PageRecord& b) {
    return a.sequence < b.sequence;
  };
  // Pages inserted one by one at the front would move the whole list each
  // time; a merge moves only the listed pages that follow the first record.
  const auto later = std::upper_bound(list.begin(), list.end(), records.front(), by_sequence);
  // Kept as offsets, since the insert may reallocate the list and leave iterators dangling.
  const ptrdiff_t at = later - list.begin();
  const ptrdiff_t old_size = static_cast<ptrdiff_t>(list.size());
  list.insert(list.end(), std::make_move_iterator(records.begin()),
              std::make_move_iterator(records.end()));
  // The merge is stable, so listed pages stay ahead of new ones with the same sequence. Listed 1,
  // 2, 8, 9 and new 4, 5 give at = 2, and only 8, 9, 4, 5 are merged, into 4, 5, 8, 9.
  std::inplace_merge(list.begin() + at, list.begin() + old_size, list.end(), by_sequence);
}

namespace {

// A literal string of bytes, with the delimiters and every byte outside
// printable ASCII escaped.
std::string LiteralBytes(const std::string& bytes) {
  std::string out = "(";
  char octal[8];
  for (unsigned char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      // Three digits even for small values, so that a digit following in the text is not read as
      // part of the escape: byte 0x0A becomes \012.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ")";
}

}  // namespace

// Writes one annotation object per link and returns the indices for the page's /Annots.
// `page_objects` maps a position in the sorted page list to its object index, for pages still to
// be written as well.
std::vector<int32_t> PdfDocument::WriteLinks(const PageRecord& page,
                                             const std::vector<int32_t>& page_objects) {
  std::vector<int32_t> indices;
  for (const PageLinkRecord& link : page.links) {
    indices.push_back(file_.BeginObject());
    file_.BeginDictionary();
    file_.WriteEntry("Type", "/Annot");
    file_.WriteEntry("Subtype", "/Link");
    const double rect[] = {link.rect.x0, link.rect.y0, link.rect.x1, link.rect.y1};
    file_.WriteNumberArrayEntry("Rect", rect);
    // A border of width zero: the viewer draws no frame around the link.
    file_.WriteEntry("Border", "[0 0 0]");
    if (link.page >= 0 && static_cast<size_t>(link.page) < page_objects.size()) {
      // The three nulls leave the viewer's position and zoom as they are.
      file_.WriteEntry(
          "Dest", "[" + std::to_string(int64_t{page_objects[static_cast<size_t>(link.page)]} + 1) +
                      " 0 R /XYZ null null null]");
    } else if (link.page < 0) {
      // A negative page marks a link out of the document, whose target is `uri`.
      file_.WriteKey("A");
      file_.BeginDictionary();
      file_.WriteEntry("S", "/URI");
      file_.WriteEntry("URI", LiteralBytes(link.uri));
      file_.EndDictionary();
    }
    // A link to a page the document lacks stays an annotation that leads nowhere.
    file_.EndDictionary();
    file_.EndObject();
  }
  return indices;
}

// Writes a page's links, then its content stream, then the page object, since one indirect object
// cannot be opened inside another. `page_tree_index` is Close's prediction; the tree itself is
// written later.
void PdfDocument::WritePageObjects(int32_t page_tree_index) {
  // Links name pages written after them: every page object's index is
  // known before the first is written.
  std::vector<int32_t> page_objects;
  page_objects.reserve(page_list_.size());
  int32_t next = file_.ObjectCount();
  for (const PageRecord& page : page_list_) {
    // Counts in the order the loop below writes: from next = 10, two links and a content stream
    // take 10 to 12, and the page object is 13. Another object per page would have to be counted
    // both here and in Close.
    next += static_cast<int32_t>(page.links.size()) + (page.content.empty() ? 0 : 1);
    page_objects.push_back(next++);
  }
  for (PageRecord& page : page_list_) {
    const std::vector<int32_t> annots = WriteLinks(page, page_objects);
    int32_t content = kNoObject;
    if (!page.content.empty()) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(page.content.data());
      // Text makes a content stream long and repetitive; the few lines that
      // only place images are left as they are. The better level costs about
      // a millisecond a page and a fifth of the text's bytes.
      content = page.has_text ? file_.WriteFlateStreamObject(EntryMap(), bytes, page.content.size(),
                                                             FlateLevel::kBest)
                              : file_.WriteStreamObject(bytes, page.content.size());
    }
    // Stored in the record because WritePageTree and FormatDestination refer to the page by it.
    page.page_object = file_.BeginObject();
    file_.BeginDictionary();
    file_.WriteEntry("Type", "/Page");
    file_.WriteReferenceEntry("Parent", page_tree_index);
    const double unit = page.user_unit;
    const PdfBox m = InUnits(page.media, unit);
    const double media[] = {m.x0, m.y0, m.x1, m.y1};
    file_.WriteNumberArrayEntry("MediaBox", media);
    if (page.box_flags & kCropBoxPresent) {
      const PdfBox c = InUnits(page.crop, unit);
      const double crop[] = {c.x0, c.y0, c.x1, c.y1};
      file_.WriteNumberArrayEntry("CropBox", crop);
    }
    // 1 is the default unit, so the entry is left out then. The flag is read by WriteCatalog,
    // which therefore has to run after the pages.
    if (unit != 1) {
      file_.WriteEntry("UserUnit", FormatPdfReal(unit));
      uses_user_unit_ = true;
    }
    file_.WriteKey("Resources");
    file_.BeginDictionary();
    file_.WriteEntry("ProcSet", "[/PDF /Text /ImageB /ImageC /ImageI]");
    if (!page.xobjects.empty()) {
      file_.WriteKey("XObject");
      file_.BeginDictionary();
      for (const auto& [name, index] : page.xobjects) file_.WriteReferenceEntry(name, index);
      file_.EndDictionary();
    }
    file_.WriteReferenceEntry("ExtGState", blend_state_index_);
    // WriteTextFont must have run by now: without its object, a page with text gets no /Font
    // entry.
    if (page.has_text && text_font_index_ != kNoObject) {
      file_.WriteKey("Font");
      file_.BeginDictionary();
      file_.WriteReferenceEntry(kTextFontResource, text_font_index_);
      file_.EndDictionary();
    }
    file_.EndDictionary();
    if (content != kNoObject) file_.WriteReferenceEntry("Contents", content);
    if (!annots.empty()) {
      std::vector<std::string> refs;
      for (int32_t a : annots) refs.push_back(std::to_string(int64_t{a} + 1) + " 0 R");
      file_.WriteArrayEntry("Annots", refs);
    }
    file_.EndDictionary();
    file_.EndObject();
  }
}

// Writes the text font as five objects: the program, the ToUnicode map, the descriptor, the CID
// font and the Type 0 font that pages refer to. Once the font exists, a further call does nothing,
// so `glyphs` must be complete at the first.
void PdfDocument::WriteTextFont(const TextGlyphs& glyphs) {
  if (glyphs.Empty() || text_font_index_ != kNoObject) return;
  const std::vector<char32_t>& points = glyphs.CodePoints();
  // One glyph more than there are code points, as glyph 0 of a TrueType font is kept for missing
  // characters: 50 code points give 51 glyphs.
  const std::vector<uint8_t> program =
      MakeGlyphlessFontProgram(static_cast<int32_t>(points.size()) + 1);
  EntryMap file;
  // /Length1 is the program's size before compression, which the stream's own length does not
  // tell.
  file.Set("Length1", std::to_string(program.size()));
  const int32_t file_index =
      file_.WriteFlateStreamObject(file, program.data(), program.size(), FlateLevel::kBest);
  // Codes in the page text are glyph numbers and not characters, so searching and copying depend
  // on this map back to Unicode.
  const std::string cmap = MakeToUnicodeCMap(points);
  const int32_t cmap_index = file_.WriteFlateStreamObject(
      EntryMap(), reinterpret_cast<const uint8_t*>(cmap.data()), cmap.size(), FlateLevel::kBest);

  static constexpr char kFontName[] = "/ZendryText";
  const int32_t descriptor = file_.BeginObject();
  file_.BeginDictionary();
  file_.WriteEntry("Type", "/FontDescriptor");
  file_.WriteEntry("FontName", kFontName);
  file_.WriteIntegerEntry("Flags", 4);  // symbolic: its glyphs are no standard character set
  const int32_t bbox[] = {0, kTextFontDescent, kTextGlyphAdvance, kTextFontAscent};
  file_.WriteNumberArrayEntry("FontBBox", bbox);
  file_.WriteIntegerEntry("ItalicAngle", 0);
  file_.WriteIntegerEntry("Ascent", kTextFontAscent);
  file_.WriteIntegerEntry("Descent", kTextFontDescent);
  file_.WriteIntegerEntry("CapHeight", kTextFontAscent);
  file_.WriteIntegerEntry("StemV", 80);
  file_.WriteReferenceEntry("FontFile2", file_index);
  file_.EndDictionary();
  file_.EndObject();

  const int32_t cid_font = file_.BeginObject();
  file_.BeginDictionary();
  file_.WriteEntry("Type", "/Font");
  file_.WriteEntry("Subtype", "/CIDFontType2");
  file_.WriteEntry("BaseFont", kFontName);
  file_.WriteEntry("CIDSystemInfo", "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
  file_.WriteReferenceEntry("FontDescriptor", descriptor);
  // There is no /W array, so this default advance holds for every glyph.
  file_.WriteIntegerEntry("DW", kTextGlyphAdvance);
  file_.WriteEntry("CIDToGIDMap", "/Identity");
  file_.EndDictionary();
  file_.EndObject();

  text_font_index_ = file_.BeginObject();
  file_.BeginDictionary();
  file_.WriteEntry("Type", "/Font");
  file_.WriteEntry("Subtype", "/Type0");
  file_.WriteEntry("BaseFont", kFontName);
  // Two-byte codes are taken as CIDs unchanged, and the identity map in the CID font takes those
  // as glyph numbers.
  file_.WriteEntry("Encoding", "/Identity-H");
  file_.WriteArrayEntry("DescendantFonts", {std::to_string(int64_t{cid_font} + 1) + " 0 R"});
  file_.WriteReferenceEntry("ToUnicode", cmap_index);
  file_.EndDictionary();
  file_.EndObject();
}

// Writes a flat tree: the pages are direct kids of one node, and their order in the list is the
// order a viewer shows. It needs the page_object values that WritePageObjects stored.
int32_t PdfDocument::WritePageTree() {
  const int32_t index = file_.BeginObject();
  file_.BeginDictionary();
  file_.WriteEntry("Type", "/Pages");
  file_.WriteIntegerEntry("Count", static_cast<int64_t>(page_list_.size()));
  std::vector<std::string> kids;
  kids.reserve(page_list_.size());
  for (const PageRecord& page : page_list_) {
    kids.push_back(std::to_string(static_cast<int64_t>(page.page_object) + 1) + " 0 R");
  }
  file_.WriteArrayEntry("Kids", kids);
  file_.EndDictionary();
  file_.EndObject();
  return index;
}

// Makes the opening view from page and mode. A negative mode is a zoom in percent: -150 gives 1.5,
// written as 1.500. A page out of range, mode 0 or a mode above 5 gives an empty string, and the
// catalog then has no /OpenAction.
std::string PdfDocument::OpenActionDestination() const {
  const int32_t page = open_action_page_;
  const int32_t mode = open_action_mode_;
  if (page < 0 || static_cast<size_t>(page) >= page_list_.size()) return {};
  // A fractional top rounds up, so the view starts at the page's very edge.
  const PageRecord& record = page_list_[static_cast<size_t>(page)];
  const auto top = static_cast<int32_t>(std::ceil(InUnits(record.media.y1, record.user_unit)));
  // The order is left, top, right, bottom, as FormatDestination unpacks it.
  const int32_t params[4] = {0, top, 0, 0};
  if (mode < 0) return FormatDestination(page, kDestXyz, params, -static_cast<double>(mode) * 0.01);
  switch (mode) {
    case 1: return FormatDestination(page, kDestXyz, params, 1.0);
    case 2: return FormatDestination(page, kDestFit, params, 0);
    case 3: return FormatDestination(page, kDestFitH, params, 0);
    case 4: return FormatDestination(page, kDestFitV, params, 0);
    case 5: return FormatDestination(page, kDestFitBH, params, 0);
    default: return {};
  }
}

int32_t PdfDocument::WriteCatalog(int32_t page_tree_index, int32_t outline_index) {
  const int32_t index = file_.BeginObject();
  file_.BeginDictionary();
  file_.WriteEntry("Type", "/Catalog");
  // The header is written before any page is known; a catalog may raise it (PDF 1.4).
  if (uses_user_unit_ && (major_version_ < 1 || (major_version_ == 1 && minor_version_ < 6))) {
    file_.WriteEntry("Version", "/1.6");
  }
  file_.WriteReferenceEntry("Pages", page_tree_index);
  if (outline_index != kNoObject) file_.WriteReferenceEntry("Outlines", outline_index);
  WritePageLabels();
  if (const char* layout = NameAt(kPageLayoutNames, std::size(kPageLayoutNames), page_layout_)) {
    file_.WriteEntry("PageLayout", Name(layout));
  }
  if (const char* mode = NameAt(kPageModeNames, std::size(kPageModeNames), page_mode_)) {
    file_.WriteEntry("PageMode", Name(mode));
  }
  if (viewer_flags_ != 0) {
    file_.WriteKey("ViewerPreferences");
    file_.BeginDictionary();
    for (size_t bit = 0; bit < std::size(kViewerFlagNames); ++bit) {
      // Bits beyond the name table write no entry.
      if (viewer_flags_ & (1u << bit)) file_.WriteEntry(kViewerFlagNames[bit], "true");
    }
    file_.EndDictionary();
  }
  if (open_action_page_ != 0 || open_action_mode_ != 0) {
    const std::string destination = OpenActionDestination();
    if (!destination.empty()) {
      file_.WriteKey("OpenAction");
      file_.BeginDictionary();
      file_.WriteEntry("S", "/GoTo");
      file_.WriteEntry("D", destination);
      file_.EndDictionary();
    }
  }
  file_.EndDictionary();
  file_.EndObject();
  return index;
}

// Adds its key to the dictionary that is open, so it is called between the catalog's begin and
// end. If every label is empty or equals the page's position counted from 1, nothing is written,
// since viewers number pages that way by default.
void PdfDocument::WritePageLabels() {
  const auto numbered = [](const PageRecord& page, size_t i) {
    if (page.label.empty()) return true;
    const std::string number = std::to_string(i + 1);
    // Decimal digits are ASCII, so copying them one by one gives correct UTF-16. The label "2" on
    // the second page counts as numbered.
    return page.label == std::u16string(number.begin(), number.end());
  };
  bool any = false;
  for (size_t i = 0; i < page_list_.size() && !any; ++i) any = !numbered(page_list_[i], i);
  if (!any) return;
  // One entry a page: a label holds only until the next entry, and a page
  // without its own label goes on with its number.
  std::vector<std::string> nums;
  nums.reserve(page_list_.size() * 2);
  for (size_t i = 0; i < page_list_.size(); ++i) {
    // Keys count pages from 0, start numbers from 1. A first page labelled "i" and a second
    // without a label give key 0 with the prefix "i" and no number style, then key 1 with /St 2,
    // so the second page shows as 2.
    nums.push_back(std::to_string(i));
    nums.push_back(numbered(page_list_[i], i)
                       ? "<< /S /D /St " + std::to_string(i + 1) + " >>"
                       : "<< /P " + PdfFile::EncodeText(page_list_[i].label) + " >>");
  }
  file_.WriteKey("PageLabels");
  file_.BeginDictionary();
  file_.WriteArrayEntry("Nums", nums);
  file_.EndDictionary();
}

// Builds a destination array, or an empty string when the page is out of range or has no object
// yet, or when the kind is unknown. A kind uses only the parameters it needs, and `zoom` counts
// for /XYZ alone.
std::string PdfDocument::FormatDestination(int32_t page, int32_t kind, const int32_t params[4],
                                           double zoom) const {
  if (page < 0 || static_cast<size_t>(page) >= page_list_.size()) return {};
  const int32_t object = page_list_[static_cast<size_t>(page)].page_object;
  if (object == kNoObject) return {};
  const std::string head = "[" + std::to_string(static_cast<int64_t>(object) + 1) + " 0 R /";
  const int32_t left = params[0], top = params[1], right = params[2], bottom = params[3];
  auto num = [](int32_t v) { return " " + std::to_string(v); };
  switch (kind) {
    case kDestXyz: return head + "XYZ" + num(left) + num(top) + " " + FormatZoom(zoom) + "]";
    case kDestFit: return head + "Fit]";
    case kDestFitH: return head + "FitH" + num(top) + "]";
    case kDestFitV: return head + "FitV" + num(left) + "]";
    // /FitR wants left, bottom, right, top, which is not the order of `params`.
    case kDestFitR: return head + "FitR" + num(left) + num(bottom) + num(right) + num(top) + "]";
    case kDestFitB: return head + "FitB]";
    case kDestFitBH: return head + "FitBH" + num(top) + "]";
    case kDestFitBV: return head + "FitBV" + num(left) + "]";
    default: return {};
  }
}

}  // namespace zendry
