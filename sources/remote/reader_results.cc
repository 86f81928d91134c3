/*
 * Turns a page worker's results into reply bytes and back, with one Put and one Get for each
 * result type. Nothing in the bytes names a field, so each Get must read in exactly the order and
 * widths its Put wrote. Lists travel as a 32-bit count followed by their items. A Get stops at the
 * first read that fails and returns false, which can leave its output partly filled.
 */
#include "sources/remote/reader_results.h"

#include <utility>

namespace zendry::remote {
namespace {

// Fewest bytes an item of each list takes, for the counts' check.
constexpr size_t kWordBytes = 4 + 16;
// A line without words is only its 32-bit word count; the words are checked by their own count.
constexpr size_t kLineBytes = 4;
// Box, page number, then the least the link's string takes.
constexpr size_t kLinkBytes = 16 + 4 + 4;
// Colour, x and y take 12 bytes, and the mask at least one more.
constexpr size_t kColourMaskBytes = 12 + 1;

void PutBox(ReplyWriter& w, const PageTextBox& box) {
  w.I32(box.x0);
  w.I32(box.y0);
  w.I32(box.x1);
  w.I32(box.y1);
}

bool GetBox(ReplyReader& r, PageTextBox* box) {
  return r.I32(&box->x0) && r.I32(&box->y0) && r.I32(&box->x1) && r.I32(&box->y1);
}

}  // namespace

// The version goes first, so that Get can refuse a mismatch before it interprets any other field.
void Put(ReplyWriter& w, const Hello& hello) {
  w.U32(kFormatVersion);
  w.I32(hello.status);
  w.I32(hello.page_count);
  w.String(hello.open_warning);
}

bool Get(ReplyReader& r, Hello* out) {
  uint32_t mark = 0;
  if (!r.U32(&mark)) return false;
  if (mark != kFormatVersion) return r.Fail("the page worker is of another version");
  return r.I32(&out->status) && r.I32(&out->page_count) && r.String(&out->open_warning);
}

void Put(ReplyWriter& w, const PageGeometry& geometry) {
  w.I32(geometry.width);
  w.I32(geometry.height);
  w.F64(geometry.dpi_x);
  w.F64(geometry.dpi_y);
}

bool Get(ReplyReader& r, PageGeometry* out) {
  return r.I32(&out->width) && r.I32(&out->height) && r.F64(&out->dpi_x) && r.F64(&out->dpi_y);
}

void Put(ReplyWriter& w, const SourceJpeg& jpeg) {
  // A missing or empty stream is sent as size 0 with no block after it; the fields that follow are
  // written either way, so the reader stays in step.
  const bool present = jpeg.data && jpeg.data->HasData();
  w.U64(present ? jpeg.data->Size() : 0);
  if (present) w.Block(jpeg.data->Data(), jpeg.data->Size());
  w.I32(jpeg.width);
  w.I32(jpeg.height);
  w.I32(jpeg.components);
  w.U8(jpeg.inverted ? 1 : 0);
}

bool Get(ReplyReader& r, SourceJpeg* out) {
  uint64_t size = 0;
  if (!r.U64(&size)) return false;
  // Checked before the allocation below, so a garbage size cannot ask for a huge block.
  if (size > static_cast<uint64_t>(kMaxImageBytes)) {
    return r.Fail("the page worker sent garbage (a JPEG stream of " + std::to_string(size) +
                  " bytes)");
  }
  // A reused output must not keep its earlier stream when this one has size 0 or fails to arrive.
  out->data.reset();
  if (size > 0) {
    Ref<FixedByteBlock> block = FixedByteBlock::Create(static_cast<size_t>(size));
    if (!block || !block->HasData()) return r.Fail("out of memory");
    if (!r.Block(block->MutableData(), static_cast<size_t>(size))) return false;
    // Handed over only once filled: a failed read leaves no half-written stream in the output.
    out->data = std::move(block);
  }
  return r.I32(&out->width) && r.I32(&out->height) && r.I32(&out->components) &&
         r.Bool(&out->inverted);
}

void Put(ReplyWriter& w, const StoredLayers& layers) {
  w.Image(layers.mask.get());
  w.Image(layers.background.get());
  w.Image(layers.foreground.get());
  w.U32(layers.colour);
  w.U32(static_cast<uint32_t>(layers.colour_masks.size()));
  for (const ColouredMask& part : layers.colour_masks) {
    w.U32(part.colour);
    w.I32(part.x);
    w.I32(part.y);
    w.Image(part.mask.get());
  }
  w.U8(layers.damaged ? 1 : 0);
}

bool Get(ReplyReader& r, StoredLayers* out) {
  uint32_t parts = 0;
  if (!r.Image(&out->mask) || !r.Image(&out->background) || !r.Image(&out->foreground) ||
      !r.U32(&out->colour) || !r.Count(kColourMaskBytes, &parts)) {
    return false;
  }
  // Parts are appended below, so those of an earlier reply have to go first.
  out->colour_masks.clear();
  for (uint32_t i = 0; i < parts; ++i) {
    ColouredMask part;
    if (!r.U32(&part.colour) || !r.I32(&part.x) || !r.I32(&part.y) || !r.Image(&part.mask)) {
      return false;
    }
    out->colour_masks.push_back(std::move(part));
  }
  return r.Bool(&out->damaged);
}

// Two lines of three and no words are written as 2, 3, the three words, 0.
void Put(ReplyWriter& w, const PageText& text) {
  w.U32(static_cast<uint32_t>(text.lines.size()));
  for (const PageTextLine& line : text.lines) {
    w.U32(static_cast<uint32_t>(line.words.size()));
    for (const PageTextWord& word : line.words) {
      w.Text16(word.text);
      PutBox(w, word.box);
    }
  }
}

bool Get(ReplyReader& r, PageText* out) {
  uint32_t lines = 0;
  if (!r.Count(kLineBytes, &lines)) return false;
  // The count sizes this allocation, so it must pass the check above first.
  out->lines.assign(lines, PageTextLine());
  for (PageTextLine& line : out->lines) {
    uint32_t words = 0;
    if (!r.Count(kWordBytes, &words)) return false;
    line.words.assign(words, PageTextWord());
    for (PageTextWord& word : line.words) {
      if (!r.Text16(&word.text) || !GetBox(r, &word.box)) return false;
    }
  }
  return true;
}

void Put(ReplyWriter& w, const std::vector<PageLink>& links) {
  w.U32(static_cast<uint32_t>(links.size()));
  for (const PageLink& link : links) {
    PutBox(w, link.box);
    w.I32(link.page);
    w.String(link.uri);
  }
}

bool Get(ReplyReader& r, std::vector<PageLink>* out) {
  uint32_t count = 0;
  if (!r.Count(kLinkBytes, &count)) return false;
  // Replaces whatever the list held; after a failed read the links not reached stay
  // default-constructed.
  out->assign(count, PageLink());
  for (PageLink& link : *out) {
    if (!GetBox(r, &link.box) || !r.I32(&link.page) || !r.String(&link.uri)) return false;
  }
  return true;
}

void Put(ReplyWriter& w, const DocumentMetadata& metadata) {
  w.Text16(metadata.title);
  w.Text16(metadata.author);
  w.Text16(metadata.subject);
  w.Text16(metadata.keywords);
}

bool Get(ReplyReader& r, DocumentMetadata* out) {
  return r.Text16(&out->title) && r.Text16(&out->author) && r.Text16(&out->subject) &&
         r.Text16(&out->keywords);
}

}  // namespace zendry::remote
