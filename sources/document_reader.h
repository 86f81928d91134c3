// The interfaces every document reader offers: pages with their size,
// resolution and image, and optionally the document's outline as a cursor.
// Readers are created on one thread and may be used from another, but by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_block.h"
#include "common/page_image.h"
#include "common/page_text.h"
#include "common/ref_counted.h"

namespace zendry {

class OutlineItem : public RefCounted {
 public:
  // Zero-based page the entry points at; −1 when it points at none.
  virtual int32_t PageIndex() const = 0;
  // Stable for the reader's life; ReaderOutline::ItemById finds it again.
  virtual int32_t Identifier() const = 0;
  virtual std::u16string Title() const = 0;
};

// A cursor over the outline tree. Moves return 0 on success and leave the
// cursor in place otherwise.
class ReaderOutline : public RefCounted {
 public:
  virtual int32_t MoveToRoot() = 0;
  virtual int32_t MoveToParent() = 0;
  // Non-zero when the current entry has no children.
  virtual int32_t HasNoChildren() = 0;
  virtual int32_t MoveToFirstChild() = 0;
  virtual int32_t MoveToNextSibling() = 0;
  // The current entry; at the end of a sibling run the same entry again.
  virtual Ref<OutlineItem> CurrentItem() = 0;
  virtual Ref<OutlineItem> ItemById(int32_t identifier) = 0;
};

// A page stored as one JPEG stream that a PDF can carry unchanged: the page
// then keeps the source's own pixels instead of a second JPEG generation.
struct SourceJpeg {
  Ref<ByteBlock> data;  // the complete stream, SOI to EOI
  int32_t width = 0;    // the frame's size, equal to the page's
  int32_t height = 0;
  int32_t components = 0;  // 1 grey, 3 colour, 4 CMYK
  bool inverted = false;   // CMYK stored inverted, as Adobe's APP14 marker says
};

// A page's layers as its document stores them (a DjVu compound page): the
// mask that says where the text is, at the page's size; the background at
// its own, usually reduced, resolution; and the text's colours, one colour
// or an image at its own resolution. All are top-down, left to right (flags
// 0), in the page as shown; the background and foreground each cover the
// whole page.
// Text of one exact colour: a kind-3 mask of the box of the page it covers,
// its top-left corner at page pixel (x, y).
struct ColouredMask {
  uint32_t colour = 0;  // 0xRRGGBB
  int32_t x = 0;
  int32_t y = 0;
  Ref<PageImage> mask;
};

struct StoredLayers {
  Ref<PageImage> mask;        // kind 3, PageWidth × PageHeight
  Ref<PageImage> background;  // kind 1 or 2; none when the page's background is plain white
  Ref<PageImage> foreground;  // kind 1; none when the text is the one colour below
  uint32_t colour = 0;        // 0xRRGGBB of the text when there is no foreground image
  // Text in a few exact colours (a palette): one mask per colour, together
  // exactly the mask's pixels. When not empty, the text is drawn from these
  // and foreground and colour are not used.
  std::vector<ColouredMask> colour_masks;
  // Set when GetStoredLayers fails because the page has layers that could
  // not be decoded (not merely none): the caller says so, then splits.
  bool damaged = false;
};

class DocumentReader : public RefCounted {
 public:
  // 0 on success; otherwise LastError() says why.
  virtual int32_t Open(const std::string& path) = 0;
  virtual int32_t PageCount() = 0;
  // Per-page queries; 0 for an index out of range.
  virtual int32_t PageWidth(int32_t index) = 0;
  virtual int32_t PageHeight(int32_t index) = 0;
  // Dots per inch; the file's own, 300 when it has none.
  virtual double ResolutionX(int32_t index) = 0;
  virtual double ResolutionY(int32_t index) = 0;
  // The page rendered at `scale`; none when it cannot be decoded, with the
  // reason in LastError().
  virtual Ref<PageImage> GetPage(int32_t index, double scale) = 0;
  // The page's own JPEG, when the page is exactly one stream that every PDF
  // reader decodes to what GetPage would give (no orientation to apply, no
  // damage); false otherwise, and GetPage decodes the page.
  virtual bool GetSourceJpeg(int32_t /*index*/, SourceJpeg* /*out*/) { return false; }
  // The page's stored layers, when it has a mask and colour layers; false
  // otherwise (a bitonal or photo page, or a layer that cannot be decoded,
  // with the reason in LastError), and GetPage renders the page whole.
  virtual bool GetStoredLayers(int32_t /*index*/, StoredLayers* /*out*/) { return false; }
  // The document's outline; none when it has no outline.
  virtual Ref<ReaderOutline> Outline() { return {}; }
  // The page's hidden text (what a recogniser read on it); false when it
  // has none or it cannot be read, which costs the page nothing else.
  virtual bool GetPageText(int32_t /*index*/, PageText* /*out*/) { return false; }
  // The page's hyperlinks; false when it has none.
  virtual bool GetPageLinks(int32_t /*index*/, std::vector<PageLink>* /*out*/) { return false; }
  // The page's own title; empty when it has none besides its number.
  virtual std::u16string PageTitle(int32_t /*index*/) { return {}; }
  // Title, author, subject and keywords as the document gives them.
  virtual DocumentMetadata Metadata() { return {}; }
  // What decoding page `index` holds at its peak besides what it gives (the
  // decoder's own buffers), in bytes, estimated without decoding it, for a
  // caller that budgets memory: for GetStoredLayers (and the GetPage it
  // falls back to) when `layers`, else for GetPage. 0 by default: most
  // readers hold little beyond the image they give.
  virtual int64_t PageDecodingBytes(int32_t /*index*/, bool /*layers*/) { return 0; }
  // What the result of reading page `index` holds (the layers when `layers`
  // and the page stores them, else its image), estimated without decoding
  // it; 0 when the reader cannot tell.
  virtual int64_t PageResultBytes(int32_t /*index*/, bool /*layers*/) { return 0; }
  // What the last successful Open could not take in, as one line (pages
  // past a limit, a chain of pages that breaks off); empty when it read all.
  virtual std::string OpenWarning() const { return {}; }
  // Bytes held outside the caller's results while the page last asked
  // about with PageDecodingBytes is read: a reader in another process keeps
  // its own copy until the page has come over. `page_bytes` is the most the
  // page can take, for a reader that cannot tell its page's own size. 0 for
  // a reader that decodes in this process.
  virtual int64_t HandOverBytes(int64_t /*page_bytes*/) const { return 0; }
  // Why the last failing call failed.
  virtual std::string LastError() const = 0;
};

}  // namespace zendry
