// DjVu pages through ddjvuapi. What is hard here is the library's
// asynchronous model: every answer arrives on a message queue fed by
// decoding threads, and a job that fails may say so only through its
// status. So every wait is for a message or a status change, never a spin;
// each wait also ends at a deadline, and a job that has not finished by
// then is stopped and reported as failed. Error messages are drained from
// the queue into the reason of the call that is running; nothing is printed.
//
// Sizes come from the page's INFO chunk before the page is decoded, so a
// claimed giant is refused before the decoder allocates for it. Colour pages
// are rendered straight into the page image's rows.
//
// A compound page's layers: the library renders a layer at any size, but
// copies its stored pixels only when asked for exactly its stored size,
// which only the library's dump of the page's chunks tells. Its foreground
// render is no layer but the text painted over white, so the text colours
// are gathered from it at full size, band by band: a palette's few exact
// colours become one mask each, anything else one colour or an image.
//
// The outline is copied out of its s-expression once, iteratively and as
// deep as it nests (how deep to keep is the application's choice, and it
// warns of what it leaves out), into a table that the cursor and its items
// share.
#include "sources/djvu/djvu_reader.h"

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/utf8.h"
#include "sources/djvu/djvu_chunks.h"
#include "sources/djvu/djvu_components.h"
#include "sources/djvu/djvu_text.h"
#include "sources/djvu/djvu_text_zones.h"
#include "sources/table_outline.h"

namespace zendry {

namespace {

// The first text pixel of a mask row at or after x (`width` when none);
// text is sparse, so blank runs are passed eight bytes at a time.
int32_t NextInk(const uint8_t* mask, int32_t x, int32_t width) {
  for (; x + 8 <= width; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, mask + x, 8);
    if (eight != 0) break;
  }
  while (x < width && !mask[x]) ++x;
  return x;
}

constexpr double kDefaultDpi = 300.0;
// Far beyond any real table of contents; bounds a crafted outline's table.
constexpr size_t kMaxOutlineEntries = size_t{1} << 20;
// Generous: the largest pages of real books decode in a few seconds.
constexpr auto kWaitLimit = std::chrono::seconds(60);
// A safety net only: every state change we wait for also posts a message.
constexpr auto kRecheckPeriod = std::chrono::milliseconds(200);
// How long a failure's error message may trail its status.
constexpr auto kErrorGrace = std::chrono::milliseconds(500);
// The background reduction DjVu encoders use, for backgrounds whose stored
// size the page's chunks do not give.
constexpr int32_t kUsualBackgroundReduction = 3;
// Cells of a palette foreground, which colours glyph by glyph: a 150th of an
// inch is finer than the gap between two glyphs of body text, so a cell
// rarely mixes two glyphs' colours, and is still 4 to 16 times fewer pixels
// than the page at 300 to 600 dpi.
constexpr double kPaletteCellsPerInch = 150;
// Text whose every pixel lies this close to the mean colour on each channel
// is that one colour: palette entries that differ by coding noise only.
constexpr int kColourTolerance = 6;
// Text in at most this many exact colours is drawn one mask per colour: each
// mask costs the PDF little next to a foreground image, and a palette of more
// colours than this is rarely text coloured by hand.
constexpr size_t kMaxExactColours = 32;
// Bounds the band of a full-size foreground render.
constexpr int64_t kBandBytes = int64_t{1} << 20;

// The library calls back from its decoding threads whenever it posts a
// message; the callback may call nothing of the library, so it only wakes
// whoever waits. One process-wide notifier: a reader may be destroyed while
// a decoding thread still holds the closure.
struct Notifier {
  std::mutex mutex;
  std::condition_variable posted_cv;
  uint64_t posted = 0;
};

// DjVuLibre's guard against a document that includes itself remembers, for
// the whole process, which component it is opening: two documents opening
// components of the same name at once (every page of a book opens its
// shared dictionary) fail each other with "recursive opening of the same
// file", or crash. Whatever may open a component (the document, a page's
// information, its decoding, its dump, outline and annotations) runs under
// one lock for the process; rendering a decoded page opens nothing, and
// readers render side by side.
std::unique_lock<std::recursive_mutex> HoldLibrary() {
  static std::recursive_mutex lock;
  return std::unique_lock<std::recursive_mutex>(lock);
}

Notifier& GlobalNotifier() {
  static Notifier notifier;
  return notifier;
}

void OnMessagePosted(ddjvu_context_t*, void*) {
  Notifier& n = GlobalNotifier();
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    ++n.posted;
  }
  n.posted_cv.notify_all();
}

uint64_t PostedCount() {
  Notifier& n = GlobalNotifier();
  std::lock_guard<std::mutex> lock(n.mutex);
  return n.posted;
}

// Blocks until a message is posted after `seen` or `until` passes.
void WaitForMessage(uint64_t seen, std::chrono::steady_clock::time_point until) {
  Notifier& n = GlobalNotifier();
  std::unique_lock<std::mutex> lock(n.mutex);
  n.posted_cv.wait_until(lock, until, [&] { return n.posted != seen; });
}

// Releasing a context, document or page tells the library's process-wide
// registry of files, which another reader's decoding thread walks: a
// release beside a decoding met freed memory there. Under the lock too.
struct ContextRelease {
  void operator()(ddjvu_context_t* c) const {
    const auto hold = HoldLibrary();
    ddjvu_context_release(c);
  }
};
struct DocumentRelease {
  void operator()(ddjvu_document_t* d) const {
    const auto hold = HoldLibrary();
    ddjvu_document_release(d);
  }
};
struct PageRelease {
  void operator()(ddjvu_page_t* p) const {
    const auto hold = HoldLibrary();
    ddjvu_page_release(p);
  }
};
struct FormatRelease {
  void operator()(ddjvu_format_t* f) const { ddjvu_format_release(f); }
};
using ContextHandle = std::unique_ptr<ddjvu_context_t, ContextRelease>;
using DocumentHandle = std::unique_ptr<ddjvu_document_t, DocumentRelease>;
using PageHandle = std::unique_ptr<ddjvu_page_t, PageRelease>;
using FormatHandle = std::unique_ptr<ddjvu_format_t, FormatRelease>;

// Keeps an s-expression of the document alive while it is walked.
class ExpressionHold {
 public:
  ExpressionHold(ddjvu_document_t* doc, miniexp_t expr) : doc_(doc), expr_(expr) {}
  ~ExpressionHold() {
    if (expr_ != miniexp_nil && expr_ != miniexp_dummy) ddjvu_miniexp_release(doc_, expr_);
  }
  ExpressionHold(const ExpressionHold&) = delete;
  ExpressionHold& operator=(const ExpressionHold&) = delete;

 private:
  ddjvu_document_t* doc_;
  miniexp_t expr_;
};

// DjVuLibre prefixes its messages with a code such as "[1-11711] " and
// wraps some of them; a reason is one line.
std::string WithoutCode(const char* message) {
  const char* p = message;
  if (*p == '[') {
    const char* end = std::strchr(p, ']');
    if (end && end[1] == ' ') p = end + 2;
  }
  std::string text = p;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

double SaneDpi(int dpi) {
  return dpi > 0 ? static_cast<double>(dpi) : kDefaultDpi;
}

// What a page's information tells besides its size, once it is read.
struct PageFacts {
  int rotation = 0;     // quarter turns counter-clockwise from the page as stored
  std::string failure;  // why the information cannot be read; empty when it can
};

std::string PageName(int32_t index) {
  return "page " + std::to_string(index + 1);
}

int32_t CeilDiv(int32_t a, int32_t b) {
  return static_cast<int32_t>((int64_t{a} + b - 1) / b);
}

// Renders `area` of the page as seen at page_width × page_height into rows
// of `stride` bytes from the top; the library's answer: 0 nothing, 1 the
// mask in place of a colour layer it could not compose, 2 colour.
int RenderArea(ddjvu_page_t* page, ddjvu_render_mode_t mode, ddjvu_format_style_t style,
               int32_t page_width, int32_t page_height, const ddjvu_rect_t& area, int32_t stride,
               uint8_t* pixels) {
  FormatHandle format(ddjvu_format_create(style, 0, nullptr));
  if (!format) return 0;
  ddjvu_format_set_row_order(format.get(), 1);
  ddjvu_format_set_y_direction(format.get(), 1);
  const ddjvu_rect_t all{0, 0, unsigned(page_width), unsigned(page_height)};
  return ddjvu_page_render(page, mode, &all, &area, format.get(),
                           static_cast<unsigned long>(stride), reinterpret_cast<char*>(pixels));
}

// What a page's chunks tell of its layers; sizes are as stored, before the
// page's rotation, and 0 where the chunks do not say.
struct StoredChunks {
  int32_t background_width = 0;
  int32_t background_height = 0;
  bool background_grey = false;
  int32_t palette_colours = 0;   // of an FGbz chunk; 0 without one
  int32_t foreground_width = 0;  // of an FG44 chunk
  int32_t foreground_height = 0;
  bool mask = false;        // a JB2 or G4 mask chunk
  bool background = false;  // a background chunk of any coding
};

// Reads the library's dump of a page's chunks, the lines djvudump prints:
// "BG44 [1119]  IW4 data #1, 74 slices, v1.2 (color), 739x1213" and
// "FGbz [85]  JB2 colors data, v0, 8 colors". Only an IW44 layer's first
// chunk carries its size; JPEG layers say nothing of theirs.
StoredChunks ParseDump(const char* dump) {
  StoredChunks chunks;
  const char* line = dump;
  while (*line) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? end : line + std::strlen(line));
    line = end ? end + 1 : line + text.size();
    const size_t id_at = text.find_first_not_of(' ');
    const size_t close = text.find("] ");
    if (id_at == std::string::npos || close == std::string::npos || close < id_at + 4) continue;
    const std::string id = text.substr(id_at, 4);
    chunks.mask = chunks.mask || id == "Sjbz" || id == "Smmr";
    chunks.background = chunks.background || id.starts_with("BG");
    const size_t desc_at = text.find_first_not_of(' ', close + 1);
    if (desc_at == std::string::npos) continue;
    const std::string desc = text.substr(desc_at);
    if ((id == "BG44" || id == "FG44") && desc.starts_with("IW4 data #1,")) {
      int32_t* width = id == "BG44" ? &chunks.background_width : &chunks.foreground_width;
      int32_t* height = id == "BG44" ? &chunks.background_height : &chunks.foreground_height;
      const size_t size_at = desc.find("), ");
      if (*width > 0 || size_at == std::string::npos) continue;
      int w = 0, h = 0;
      if (std::sscanf(desc.c_str() + size_at + 3, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
        *width = w;
        *height = h;
        if (id == "BG44") chunks.background_grey = desc.find("(b&w)") != std::string::npos;
      }
    } else if (id == "FGbz" && chunks.palette_colours == 0) {
      int version = 0, colours = 0;
      if (std::sscanf(desc.c_str(), "JB2 colors data, v%d, %d colors", &version, &colours) == 2) {
        chunks.palette_colours = std::max(colours, 0);
      }
    }
  }
  return chunks;
}

bool IsWhite(const PageImage& image) {
  const size_t bytes = static_cast<size_t>(image.Width()) * BytesPerPixel(image.Kind());
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Row(y);
    for (size_t i = 0; i < bytes; ++i) {
      if (row[i] != 255) return false;
    }
  }
  return true;
}

bool FirstInk(const PageImage& mask, int32_t* x, int32_t* y) {
  for (int32_t row = 0; row < mask.Height(); ++row) {
    const void* at = std::memchr(mask.Row(row), 1, static_cast<size_t>(mask.Width()));
    if (at) {
      *x = static_cast<int32_t>(static_cast<const uint8_t*>(at) - mask.Row(row));
      *y = row;
      return true;
    }
  }
  return false;
}

// Reduces a full-size foreground, row by row from the top, to a grid of
// cells stretched over the page (cell x·cells_x/width, as a PDF places an
// image): each cell the mean of the text pixels it covers. Pixels off the
// text are whatever the library paints there and are skipped.
class ForegroundReducer {
 public:
  bool Start(int32_t width, int32_t height, int32_t cells_x, int32_t cells_y, std::string* error) {
    width_ = width;
    height_ = height;
    cells_x_ = cells_x;
    cells_y_ = cells_y;
    image_ = PageImage::Make(kKindBgr, cells_x, cells_y, 0, error);
    if (!image_) return false;
    cell_of_x_.resize(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
      cell_of_x_[x] = static_cast<int32_t>(int64_t{x} * cells_x / width);
    }
    sums_.assign(static_cast<size_t>(cells_x) * 3, 0);
    counts_.assign(static_cast<size_t>(cells_x), 0);
    has_text_.assign(static_cast<size_t>(cells_x) * cells_y, 0);
    return true;
  }

  // Row y of the page: its mask bytes (1 for text) and the foreground's BGR.
  void AddRow(int32_t y, const uint8_t* mask, const uint8_t* bgr) {
    const int32_t cell_row = static_cast<int32_t>(int64_t{y} * cells_y_ / height_);
    if (cell_row != cell_row_) {
      FlushCellRow();
      cell_row_ = cell_row;
    }
    for (int32_t x = NextInk(mask, 0, width_); x < width_; x = NextInk(mask, x + 1, width_)) {
      const size_t cell = static_cast<size_t>(cell_of_x_[x]);
      ++counts_[cell];
      ++text_pixels_;
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = bgr[3 * x + c];
        sums_[3 * cell + c] += v;
        total_[c] += v;
        low_[c] = std::min(low_[c], v);
        high_[c] = std::max(high_[c], v);
      }
    }
  }

  // After the last row: the text's one colour, when no text pixel lies
  // further than kColourTolerance from the mean; true with no colour set
  // when there is no text, whose colour does not matter.
  bool OneColour(uint32_t* colour) {
    FlushCellRow();
    if (text_pixels_ == 0) return true;
    uint8_t mean[3];
    for (int c = 0; c < 3; ++c) {
      mean[c] = static_cast<uint8_t>((total_[c] + text_pixels_ / 2) / text_pixels_);
      if (high_[c] - mean[c] > kColourTolerance || mean[c] - low_[c] > kColourTolerance) {
        return false;
      }
    }
    *colour = uint32_t{mean[2]} << 16 | uint32_t{mean[1]} << 8 | mean[0];
    return true;
  }

  Ref<PageImage> Foreground() {
    FillCellsWithoutText();
    return std::move(image_);
  }

 private:
  void FlushCellRow() {
    uint8_t* row = image_->Row(cell_row_);
    uint8_t* has_text = &has_text_[static_cast<size_t>(cell_row_) * cells_x_];
    for (int32_t cx = 0; cx < cells_x_; ++cx) {
      const uint32_t n = counts_[cx];
      if (n == 0) continue;
      for (int c = 0; c < 3; ++c) {
        row[3 * cx + c] = static_cast<uint8_t>((sums_[3 * cx + c] + n / 2) / n);
        sums_[3 * cx + c] = 0;
      }
      counts_[cx] = 0;
      has_text[cx] = 1;
    }
  }

  // Off the text the foreground is never seen, but a JPEG coder sees it: a
  // cell without text takes the colour of the text cell before it in its
  // row (the first one when none is before), a row without any that of the
  // text row above (the first one at the top), so no edges ring into text.
  void FillCellsWithoutText() {
    const size_t row_bytes = static_cast<size_t>(cells_x_) * 3;
    int32_t last_row = -1;
    for (int32_t cy = 0; cy < cells_y_; ++cy) {
      uint8_t* row = image_->Row(cy);
      const uint8_t* has_text = &has_text_[static_cast<size_t>(cy) * cells_x_];
      int32_t last = -1;
      for (int32_t cx = 0; cx < cells_x_; ++cx) {
        if (has_text[cx]) {
          for (int32_t i = last + 1; i < cx; ++i) std::memcpy(row + 3 * i, row + 3 * cx, 3);
          last = cx;
        }
      }
      if (last < 0) continue;
      for (int32_t i = last + 1; i < cells_x_; ++i) std::memcpy(row + 3 * i, row + 3 * last, 3);
      for (int32_t r = last_row + 1; r < cy; ++r) std::memcpy(image_->Row(r), row, row_bytes);
      last_row = cy;
    }
    for (int32_t r = last_row + 1; r < cells_y_; ++r) {
      std::memcpy(image_->Row(r), image_->Row(last_row), row_bytes);
    }
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t cells_x_ = 0;
  int32_t cells_y_ = 0;
  Ref<PageImage> image_;
  std::vector<int32_t> cell_of_x_;
  std::vector<uint64_t> sums_;  // B, G, R of each cell in the current cell row
  std::vector<uint32_t> counts_;
  std::vector<uint8_t> has_text_;
  int32_t cell_row_ = 0;
  uint64_t text_pixels_ = 0;
  uint64_t total_[3] = {0, 0, 0};
  uint8_t low_[3] = {255, 255, 255};
  uint8_t high_[3] = {0, 0, 0};
};

// The exact colours of the text pixels of a full-size foreground, row by
// row from the top, while they are few: each text pixel's colour numbered in
// a plane of the page, so that once all colours and their boxes are known
// each colour's mask is cut to its box in one more pass, and no mask is ever
// larger than its box. Gives up, and frees the plane, at one colour too many.
class ExactColours {
 public:
  bool Start(int32_t width, int32_t height, std::string* error) {
    plane_ = PageImage::Make(kKindGrey, width, height, 0, error);
    return static_cast<bool>(plane_);
  }

  bool Few() const { return static_cast<bool>(plane_); }

  // False at the colour that is one too many: row y is then only partly
  // numbered, the rows above it whole, until Replay.
  bool AddRow(int32_t y, const uint8_t* mask, const uint8_t* bgr) {
    const int32_t width = plane_->Width();
    uint8_t* numbers = plane_->Row(y);
    // Glyphs are runs of one colour: the last one found is the likely next.
    size_t last = 0;
    for (int32_t x = NextInk(mask, 0, width); x < width; x = NextInk(mask, x + 1, width)) {
      const uint8_t* p = bgr + 3 * x;
      const uint32_t colour = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      if (last >= colours_.size() || colours_[last].colour != colour) {
        last = Find(colour);
        if (last == colours_.size()) {
          if (colours_.size() == kMaxExactColours) return false;
          colours_.push_back({colour, x, y, x, y, 0});
        }
      }
      Seen& seen = colours_[last];
      ++seen.pixels;
      seen.left = std::min(seen.left, x);
      seen.right = std::max(seen.right, x);
      seen.bottom = y;  // rows come from the top
      numbers[x] = static_cast<uint8_t>(last);
    }
    return true;
  }

  // After AddRow gave up at row `rows`: hands the rows above it to `reducer`
  // in their colours and frees the plane, so the page was read only once.
  bool Replay(int32_t rows, const PageImage& mask, ForegroundReducer* reducer, std::string* error) {
    Ref<PageImage> bgr = PageImage::Make(kKindBgr, plane_->Width(), 1, 0, error);
    if (!bgr) return false;
    uint8_t* row = bgr->Row(0);
    const int32_t width = plane_->Width();
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* ink = mask.Row(y);
      const uint8_t* numbers = plane_->Row(y);
      for (int32_t x = NextInk(ink, 0, width); x < width; x = NextInk(ink, x + 1, width)) {
        const uint32_t colour = colours_[numbers[x]].colour;
        row[3 * x] = static_cast<uint8_t>(colour);
        row[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(colour >> 16);
      }
      reducer->AddRow(y, ink, row);
    }
    plane_.reset();
    colours_.clear();
    return true;
  }

  // The text's one colour by the reducer's rule (every pixel within
  // kColourTolerance of the mean), from the colours alone.
  bool OneColour(uint32_t* colour) const {
    uint64_t pixels = 0;
    uint64_t total[3] = {0, 0, 0};
    int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    for (const Seen& seen : colours_) {
      pixels += seen.pixels;
      for (int c = 0; c < 3; ++c) {
        const int v = static_cast<int>((seen.colour >> (8 * c)) & 0xff);
        total[c] += seen.pixels * static_cast<uint64_t>(v);
        low[c] = std::min(low[c], v);
        high[c] = std::max(high[c], v);
      }
    }
    if (pixels == 0) return true;
    uint32_t result = 0;
    for (int c = 0; c < 3; ++c) {
      const int mean = static_cast<int>((total[c] + pixels / 2) / pixels);
      if (high[c] - mean > kColourTolerance || mean - low[c] > kColourTolerance) return false;
      result |= static_cast<uint32_t>(mean) << (8 * c);
    }
    *colour = result;
    return true;
  }

  // One mask per colour, most pixels first, each cut to its box.
  bool Cut(const PageImage& mask, std::vector<ColouredMask>* out, std::string* error) {
    std::vector<size_t> order(colours_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return colours_[a].pixels > colours_[b].pixels; });
    std::vector<ColouredMask> parts(order.size());
    Ref<PageImage> by_number[kMaxExactColours];
    for (size_t rank = 0; rank < order.size(); ++rank) {
      const Seen& seen = colours_[order[rank]];
      ColouredMask& part = parts[rank];
      part.colour = seen.colour;
      part.x = seen.left;
      part.y = seen.top;
      part.mask = PageImage::Make(kKindBilevel, seen.right - seen.left + 1,
                                  seen.bottom - seen.top + 1, 0, error);
      if (!part.mask) return false;
      by_number[order[rank]] = part.mask;
    }
    const int32_t width = mask.Width();
    for (int32_t y = 0; y < mask.Height(); ++y) {
      const uint8_t* ink = mask.Row(y);
      const uint8_t* numbers = plane_->Row(y);
      for (int32_t x = NextInk(ink, 0, width); x < width; x = NextInk(ink, x + 1, width)) {
        const Seen& seen = colours_[numbers[x]];
        by_number[numbers[x]]->Row(y - seen.top)[x - seen.left] = 1;
      }
    }
    plane_.reset();
    *out = std::move(parts);
    return true;
  }

 private:
  struct Seen {
    uint32_t colour;
    int32_t left, top, right, bottom;
    uint64_t pixels;
  };

  size_t Find(uint32_t colour) const {
    size_t i = 0;
    while (i < colours_.size() && colours_[i].colour != colour) ++i;
    return i;
  }

  Ref<PageImage> plane_;  // kind 2 only for its byte a pixel: colour numbers
  std::vector<Seen> colours_;
};

std::u16string ExpressionText(miniexp_t expr) {
  const char* text = nullptr;
  if (!miniexp_stringp(expr)) return {};
  const size_t length = miniexp_to_lstr(expr, &text);
  return text ? Utf8ToUtf16({text, length}) : std::u16string();
}

}  // namespace

struct DjvuReader::State {
  explicit State(std::string* error_out) : error(*error_out) {}

  ContextHandle context;
  DocumentHandle document;
  std::vector<PageFacts> pages;
  std::string path;
  std::string& error;         // the reader's reason for LastError
  std::string library_error;  // the first error message since the last reset
  // Where the pages' own chunks are, found the first time text is asked for.
  DjvuComponents components;
  bool components_ready = false;
  std::string components_error;

  // Takes every queued message; errors become the reason of the running call.
  void Drain() {
    ddjvu_context_t* ctx = context.get();
    while (const ddjvu_message_t* msg = ddjvu_message_peek(ctx)) {
      if (msg->m_any.tag == DDJVU_ERROR && library_error.empty() && msg->m_error.message) {
        library_error = WithoutCode(msg->m_error.message);
      }
      ddjvu_message_pop(ctx);
    }
  }

  // Handles messages until done() holds; false when `limit` passes.
  template <class Done>
  bool Pump(Done done, std::chrono::steady_clock::duration limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Read before draining, so that a message posted meanwhile wakes us.
      const uint64_t seen = PostedCount();
      Drain();
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      WaitForMessage(seen, std::min(deadline, now + kRecheckPeriod));
    }
  }

  // Waits for a job to end; false when it failed, was stopped or timed out.
  bool RunJob(ddjvu_job_t* job) {
    const bool ended = Pump([&] { return ddjvu_job_status(job) >= DDJVU_JOB_OK; });
    if (!ended) {
      ddjvu_job_stop(job);
      library_error = "timed out after " + std::to_string(kWaitLimit.count()) + " s";
      return false;
    }
    if (ddjvu_job_status(job) == DDJVU_JOB_OK) return true;
    AwaitErrorMessage();
    return false;
  }

  // A failure's status may be set before its error message is posted; the
  // message belongs to this call, not to the next one.
  void AwaitErrorMessage() {
    const auto until = std::chrono::steady_clock::now() + kErrorGrace;
    for (;;) {
      const uint64_t seen = PostedCount();
      Drain();
      if (!library_error.empty() || std::chrono::steady_clock::now() >= until) return;
      WaitForMessage(seen, until);
    }
  }

  // Starts a call's reason afresh; messages left from earlier calls are not its own.
  void BeginCall() {
    Drain();
    library_error.clear();
  }

  std::string Reason(const std::string& fallback) const {
    return library_error.empty() ? fallback : fallback + ": " + library_error;
  }

  // Reads the page's INFO chunk without decoding the page; the entry stays
  // as it was when the chunk cannot be read.
  void ReadInfo(int32_t index, Entry* entry) {
    PageFacts* page = &pages[static_cast<size_t>(index)];
    const auto hold = HoldLibrary();
    BeginCall();
    ddjvu_pageinfo_t info{};
    ddjvu_status_t status = DDJVU_JOB_NOTSTARTED;
    const bool ended = Pump([&] {
      status = ddjvu_document_get_pageinfo(document.get(), index, &info);
      return status >= DDJVU_JOB_OK;
    });
    const std::string where = PageName(index);
    if (!ended) {
      page->failure = where + ": timed out reading its information";
      return;
    }
    if (status != DDJVU_JOB_OK || info.width <= 0 || info.height <= 0) {
      if (status != DDJVU_JOB_OK) AwaitErrorMessage();
      page->failure =
          status == DDJVU_JOB_OK ? where + " has no valid size" : Reason("cannot read " + where);
      return;
    }
    // Already as seen: the library swaps the sides of a page turned by 90°.
    entry->width = info.width;
    entry->height = info.height;
    entry->resolution_x = entry->resolution_y = SaneDpi(info.dpi);
    page->rotation = info.rotation & 3;
  }

  PageHandle Decode(int32_t index, const Entry& entry);
  Ref<PageImage> Render(int32_t index, const Entry& entry);
  bool RenderPage(ddjvu_page_t* page, ddjvu_render_mode_t mode, ddjvu_format_style_t style,
                  PageImage* image);
  bool Layers(int32_t index, const Entry& entry, StoredLayers* out);
  StoredChunks Chunks(int32_t index);
  Ref<PageImage> RenderBackground(ddjvu_page_t* page, const StoredChunks& chunks, bool turned,
                                  const std::string& where);
  bool RenderForeground(ddjvu_page_t* page, const StoredChunks& chunks, bool turned, double dpi,
                        const PageImage& mask, const std::string& where, StoredLayers* layers);
  Ref<ReaderOutline> BuildOutline();
  // Page identifiers and file names, for "#name" targets.
  std::unordered_map<std::string, int32_t> NamedPages();
  int32_t ResolveTarget(miniexp_t target, const std::unordered_map<std::string, int32_t>& named);
  int32_t ResolveHref(const std::string& href,
                      const std::unordered_map<std::string, int32_t>& named);
  // The page's frame for its text and links; false for a page without a size.
  bool Frame(int32_t index, const Entry& entry, StoredPageFrame* frame);
  // An s-expression the library computes while messages are handled;
  // miniexp_nil when it has none or fails.
  template <class Get>
  miniexp_t Expression(Get get);
  const std::unordered_map<std::string, int32_t>& Names() {
    if (!names_ready) {
      names = NamedPages();
      names_ready = true;
    }
    return names;
  }
  std::unordered_map<std::string, int32_t> names;
  bool names_ready = false;
  // The last page whose chunks were listed: the budget's two estimates and
  // the layers' reading ask for the same page in turn.
  int32_t chunks_index = -1;
  StoredChunks chunks;
};

DjvuReader::DjvuReader() : PageTableReader("DjVu") {}

DjvuReader::~DjvuReader() = default;

bool DjvuReader::OpenDocument(const std::string& path, std::vector<Entry>* table) {
  if (!state_) state_ = MakeState<State>(ErrorOut());
  if (!state_) return false;
  State& s = *state_;
  s.document.reset();
  s.pages.clear();
  s.names.clear();
  s.names_ready = false;
  s.chunks_index = -1;
  s.components_ready = false;
  s.components_error.clear();
  s.path = path;
  // Creating a context sets the process's locale (setlocale is not safe
  // on two threads at once): under the library's lock too.
  const auto hold = HoldLibrary();
  if (!s.context) {
    s.context.reset(ddjvu_context_create("zendry"));
    if (!s.context) {
      s.error = "cannot create a DjVu decoding context";
      return false;
    }
    ddjvu_message_set_callback(s.context.get(), OnMessagePosted, nullptr);
    // Pages are decoded once each; a large cache would only hold memory.
    ddjvu_cache_set_size(s.context.get(), 1 << 20);
  }
  s.BeginCall();
  s.document.reset(ddjvu_document_create_by_filename_utf8(s.context.get(), path.c_str(), 1));
  if (!s.document) {
    s.Drain();
    s.error = s.Reason("cannot open DjVu file " + path);
    return false;
  }
  if (!s.RunJob(ddjvu_document_job(s.document.get()))) {
    s.error = s.Reason("cannot read DjVu document " + path);
    s.document.reset();
    return false;
  }
  const int pages = ddjvu_document_get_pagenum(s.document.get());
  if (pages <= 0) {
    s.error = "the DjVu document has no pages";
    s.document.reset();
    return false;
  }
  s.pages.resize(static_cast<size_t>(pages));
  // Sizes come from each page's information, read when first asked for.
  Entry unknown;
  unknown.resolution_x = unknown.resolution_y = kDefaultDpi;
  unknown.known = false;
  table->assign(static_cast<size_t>(pages), unknown);
  return true;
}

void DjvuReader::LearnPage(int32_t index, Entry* entry) {
  state_->ReadInfo(index, entry);
}

Ref<PageImage> DjvuReader::DecodePage(int32_t index) {
  return state_->Render(index, *EntryOf(index));
}

bool DjvuReader::GetStoredLayers(int32_t index, StoredLayers* out) {
  if (!out) {
    *ErrorOut() = "no place was given for the layers";
    return false;
  }
  return CheckPage(index) && state_->Layers(index, *EntryOf(index), out);
}

// The page decoded, its size as its INFO chunk announced; none otherwise.
PageHandle DjvuReader::State::Decode(int32_t index, const Entry& entry) {
  const PageFacts& facts = pages[static_cast<size_t>(index)];
  if (!facts.failure.empty()) {
    error = facts.failure;
    return {};
  }
  // The smallest image the page can give (one byte a pixel) must fit the
  // limits before the decoder allocates anything for it.
  const std::string where = PageName(index);
  if (entry.width > kMaxImageSide || entry.height > kMaxImageSide ||
      int64_t{entry.width} * entry.height > kMaxImageBytes) {
    error = where + " is too large: " + std::to_string(entry.width) + "x" +
            std::to_string(entry.height) + " pixels";
    return {};
  }
  auto hold = HoldLibrary();
  BeginCall();
  PageHandle page(ddjvu_page_create_by_pageno(document.get(), index));
  if (!page) {
    Drain();
    error = Reason("cannot decode " + where);
    return {};
  }
  if (!RunJob(ddjvu_page_job(page.get()))) {
    error = Reason("cannot decode " + where);
    return {};
  }
  const int width = ddjvu_page_get_width(page.get());
  const int height = ddjvu_page_get_height(page.get());
  if (width != entry.width || height != entry.height) {
    error = where + ": decoded size " + std::to_string(width) + "x" + std::to_string(height) +
            " differs from its information chunk";
    return {};
  }
  return page;
}

Ref<PageImage> DjvuReader::State::Render(int32_t index, const Entry& entry) {
  PageHandle page = Decode(index, entry);
  if (!page) return {};
  const int width = ddjvu_page_get_width(page.get());
  const int height = ddjvu_page_get_height(page.get());
  if (ddjvu_page_get_type(page.get()) == DDJVU_PAGETYPE_BITONAL) {
    Ref<PageImage> image = PageImage::Make(kKindBilevel, width, height, 0, &error);
    if (!image) return {};
    if (RenderPage(page.get(), DDJVU_RENDER_MASKONLY, DDJVU_FORMAT_GREY8, image.get())) {
      return image;
    }
    // A mask-only render that gives nothing means the page has no mask after
    // all; its colour rendering below decides.
  }
  Ref<PageImage> image = PageImage::Make(kKindBgr, width, height, 0, &error);
  if (!image) return {};
  if (!RenderPage(page.get(), DDJVU_RENDER_COLOR, DDJVU_FORMAT_BGR24, image.get())) {
    Drain();
    error = Reason(PageName(index) + " has no image data to render");
    return {};
  }
  return image;
}

// Renders the whole page into `image`'s rows. A mask is rendered as grey
// bytes (0 for ink), which the library writes faster than packed bits and
// which need only one in-place pass to become mask bytes (1 for ink). One
// call for the whole page: rendering in bands would save the library's
// full-page pixmap, but its scaling of colour layers is not exact at band
// edges.
bool DjvuReader::State::RenderPage(ddjvu_page_t* page, ddjvu_render_mode_t mode,
                                   ddjvu_format_style_t style, PageImage* image) {
  const int32_t width = image->Width();
  const int32_t height = image->Height();
  if (RenderArea(page, mode, style, width, height, {0, 0, unsigned(width), unsigned(height)},
                 image->Stride(), image->Pixels()) == 0) {
    return false;
  }
  if (style == DDJVU_FORMAT_GREY8 && image->Kind() == kKindBilevel) {
    // Ink is a grey below 128: a clear top bit, turned into 1 eight at a time.
    constexpr uint64_t kLowBits = 0x0101010101010101u;
    const int32_t whole = width / 8;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = image->Row(y);
      for (int32_t i = 0; i < whole; ++i) {
        uint64_t v;
        std::memcpy(&v, row + 8 * i, 8);
        v = (~v >> 7) & kLowBits;
        std::memcpy(row + 8 * i, &v, 8);
      }
      for (int32_t x = whole * 8; x < width; ++x) row[x] = row[x] < 128 ? 1 : 0;
    }
  }
  return true;
}

bool DjvuReader::State::Layers(int32_t index, const Entry& entry, StoredLayers* out) {
  PageHandle page = Decode(index, entry);
  if (!page) return false;
  const std::string where = PageName(index);
  switch (ddjvu_page_get_type(page.get())) {
    case DDJVU_PAGETYPE_COMPOUND: break;
    case DDJVU_PAGETYPE_BITONAL:
      error = where + " is bitonal: it has no colour layers";
      return false;
    case DDJVU_PAGETYPE_PHOTO: error = where + " is a photo: it has no mask"; return false;
    default: error = where + " has no complete set of layers"; return false;
  }
  // From here on the page has layers: failing means one of them is damaged.
  out->damaged = true;
  const StoredChunks chunks = Chunks(index);
  const bool turned = (ddjvu_page_get_rotation(page.get()) & 1) != 0;
  StoredLayers layers;
  layers.mask = PageImage::Make(kKindBilevel, ddjvu_page_get_width(page.get()),
                                ddjvu_page_get_height(page.get()), 0, &error);
  if (!layers.mask) return false;
  if (!RenderPage(page.get(), DDJVU_RENDER_MASKONLY, DDJVU_FORMAT_GREY8, layers.mask.get())) {
    Drain();
    error = Reason("the mask of " + where + " cannot be decoded");
    return false;
  }
  layers.background = RenderBackground(page.get(), chunks, turned, where);
  if (!layers.background) return false;
  if (IsWhite(*layers.background)) layers.background.reset();
  if (!RenderForeground(page.get(), chunks, turned, entry.resolution_x, *layers.mask, where,
                        &layers)) {
    return false;
  }
  *out = std::move(layers);
  return true;
}

// What the page's own chunks say about its layers, from the library's dump
// of them; what the dump does not say stays unknown.
StoredChunks DjvuReader::State::Chunks(int32_t index) {
  if (index == chunks_index) return chunks;
  // The page's data is in memory (bundled, or read for its information)
  // and the dump comes at once; a dump that fails posts an error and is
  // not asked for again, nor kept.
  const auto hold = HoldLibrary();
  BeginCall();
  char* dump = nullptr;
  Pump(
      [&] {
        if (!library_error.empty()) return true;
        dump = ddjvu_document_get_pagedump(document.get(), index);
        return dump != nullptr;
      },
      kErrorGrace);
  library_error.clear();
  if (!dump) return {};
  chunks = ParseDump(dump);
  chunks_index = index;
  std::free(dump);
  return chunks;
}

Ref<PageImage> DjvuReader::State::RenderBackground(ddjvu_page_t* page, const StoredChunks& chunks,
                                                   bool turned, const std::string& where) {
  const int32_t page_width = ddjvu_page_get_width(page);
  const int32_t page_height = ddjvu_page_get_height(page);
  // Asked for at its own size, the library copies the background's pixels
  // unscaled. Without a size in the dump (JPEG backgrounds), a third of the
  // page is what DjVu encoders store.
  int32_t width = chunks.background_width;
  int32_t height = chunks.background_height;
  if (width <= 0 || height <= 0) {
    width = CeilDiv(page_width, kUsualBackgroundReduction);
    height = CeilDiv(page_height, kUsualBackgroundReduction);
  } else if (turned) {
    std::swap(width, height);
  }
  const bool grey = chunks.background_grey;
  Ref<PageImage> image = PageImage::Make(grey ? kKindGrey : kKindBgr, width, height, 0, &error);
  if (!image) return {};
  if (RenderArea(page, DDJVU_RENDER_BACKGROUND, grey ? DDJVU_FORMAT_GREY8 : DDJVU_FORMAT_BGR24,
                 width, height, {0, 0, unsigned(width), unsigned(height)}, image->Stride(),
                 image->Pixels()) != 2) {
    Drain();
    error = Reason("the background of " + where + " cannot be decoded");
    return {};
  }
  return image;
}

// The library's foreground render is the text painted in its colours over
// white; at a reduced size it blends each colour with white by how much of
// the cell is text. So it is rendered at full size, where nothing is scaled
// and bands are exact, and reduced here over text pixels only. A one-colour
// palette needs one text pixel.
bool DjvuReader::State::RenderForeground(ddjvu_page_t* page, const StoredChunks& chunks,
                                         bool turned, double dpi, const PageImage& mask,
                                         const std::string& where, StoredLayers* layers) {
  const int32_t width = mask.Width();
  const int32_t height = mask.Height();
  const auto failed = [&] {
    Drain();
    error = Reason("the foreground of " + where + " cannot be decoded");
    return false;
  };
  if (chunks.palette_colours == 1) {
    int32_t ink_x = -1, ink_y = -1;
    if (!FirstInk(mask, &ink_x, &ink_y)) return true;  // no text: its colour does not matter
    uint8_t bgr[3];
    if (RenderArea(page, DDJVU_RENDER_FOREGROUND, DDJVU_FORMAT_BGR24, width, height,
                   {ink_x, ink_y, 1, 1}, 3, bgr) != 2) {
      return failed();
    }
    layers->colour = uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
    return true;
  }
  // An IW44 foreground keeps its stored size. A palette colours glyph by
  // glyph, so its cells are small enough not to straddle two; a JPEG
  // foreground, whose size is not known, gets the same cells.
  int32_t cells_x = chunks.foreground_width;
  int32_t cells_y = chunks.foreground_height;
  if (chunks.palette_colours > 1 || cells_x <= 0 || cells_y <= 0) {
    const int32_t reduction =
        static_cast<int32_t>(std::clamp(std::lround(dpi / kPaletteCellsPerInch), 1L, 12L));
    cells_x = CeilDiv(width, reduction);
    cells_y = CeilDiv(height, reduction);
  } else if (turned) {
    std::swap(cells_x, cells_y);
  }
  ForegroundReducer reducer;
  if (!reducer.Start(width, height, cells_x, cells_y, &error)) return false;
  // Only a palette gives exact colours; a continuous foreground's few exact
  // colours at this size would be an accident of its scaling.
  const bool palette = chunks.palette_colours > 1;
  ExactColours exact;
  if (palette && !exact.Start(width, height, &error)) return false;
  const int32_t band_rows = static_cast<int32_t>(
      std::clamp<int64_t>(kBandBytes / (int64_t{width} * 3), 1, std::min(height, 256)));
  Ref<PageImage> band = PageImage::Make(kKindBgr, width, band_rows, 0, &error);
  if (!band) return false;
  for (int32_t y = 0; y < height; y += band_rows) {
    const int32_t rows = std::min(band_rows, height - y);
    if (RenderArea(page, DDJVU_RENDER_FOREGROUND, DDJVU_FORMAT_BGR24, width, height,
                   {0, y, unsigned(width), unsigned(rows)}, band->Stride(), band->Pixels()) != 2) {
      return failed();
    }
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* ink = mask.Row(y + r);
      if (exact.Few() && !exact.AddRow(y + r, ink, band->Row(r)) &&
          !exact.Replay(y + r, mask, &reducer, &error)) {
        return false;
      }
      if (!exact.Few()) reducer.AddRow(y + r, ink, band->Row(r));
    }
  }
  if (exact.Few()) {
    if (exact.OneColour(&layers->colour)) return true;
    return exact.Cut(mask, &layers->colour_masks, &error);
  }
  if (reducer.OneColour(&layers->colour)) return true;
  layers->foreground = reducer.Foreground();
  return true;
}

// DjVuLibre builds an outline's s-expression recursively, a frame per
// level, and a file may nest 65 535 levels: far more than the 8 MiB a
// thread's stack usually has. It is read on a thread with room for that,
// while this one waits; where no such thread can be had, on this one.
constexpr size_t kOutlineStack = size_t{256} << 20;

Ref<ReaderOutline> DjvuReader::Outline() {
  if (!IsOpen()) return {};
  Ref<ReaderOutline> outline;
  std::function<void()> task = [&] { outline = state_->BuildOutline(); };
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    started = pthread_attr_setstacksize(&attributes, kOutlineStack) == 0 &&
              pthread_create(
                  &thread, &attributes,
                  [](void* run) -> void* {
                    (*static_cast<std::function<void()>*>(run))();
                    return nullptr;
                  },
                  &task) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    task();
  }
  return outline;
}

Ref<ReaderOutline> DjvuReader::State::BuildOutline() {
  ddjvu_document_t* doc = document.get();
  const auto library = HoldLibrary();
  BeginCall();
  miniexp_t outline = miniexp_dummy;
  const bool ended = Pump([&] {
    outline = ddjvu_document_get_outline(doc);
    return outline != miniexp_dummy;
  });
  if (!ended) return {};
  ExpressionHold hold(doc, outline);
  if (!miniexp_consp(outline) || miniexp_car(outline) != miniexp_symbol("bookmarks")) return {};

  const std::unordered_map<std::string, int32_t>& named = Names();

  std::vector<OutlineTableNode> nodes(1);
  struct Frame {
    miniexp_t rest;  // entries still to visit at this level
    int32_t parent;
  };
  std::vector<Frame> stack{{miniexp_cdr(outline), 0}};
  while (!stack.empty() && nodes.size() < kMaxOutlineEntries) {
    Frame& frame = stack.back();
    if (!miniexp_consp(frame.rest)) {
      stack.pop_back();
      continue;
    }
    const miniexp_t entry = miniexp_car(frame.rest);
    frame.rest = miniexp_cdr(frame.rest);
    // An entry is (title target child...); anything else is not one.
    if (!miniexp_consp(entry)) continue;
    const int32_t parent = frame.parent;
    const int32_t id = static_cast<int32_t>(nodes.size());
    const miniexp_t after_title = miniexp_cdr(entry);
    OutlineTableNode node;
    node.parent = parent;
    node.position = static_cast<int32_t>(nodes[parent].children.size());
    node.item = MakeOutlineItem(id, ResolveTarget(miniexp_car(after_title), named),
                                ExpressionText(miniexp_car(entry)));
    if (!node.item) return {};
    nodes[parent].children.push_back(id);
    nodes.push_back(std::move(node));
    // `frame` may dangle from here on.
    const miniexp_t children = miniexp_cdr(after_title);
    if (miniexp_consp(children)) {
      stack.push_back({children, id});
    }
  }
  if (nodes.front().children.empty()) return {};
  return MakeTableOutline(std::move(nodes));
}

// "#N" is the one-based page N; "#name" a page identifier or file name.
// External links and pages that do not exist point at none.
std::unordered_map<std::string, int32_t> DjvuReader::State::NamedPages() {
  std::unordered_map<std::string, int32_t> named;
  ddjvu_document_t* doc = document.get();
  const int files = ddjvu_document_get_filenum(doc);
  for (int f = 0; f < files; ++f) {
    ddjvu_fileinfo_t info{};
    if (ddjvu_document_get_fileinfo(doc, f, &info) != DDJVU_JOB_OK) continue;
    if (info.type != 'P' || info.pageno < 0) continue;
    if (info.id) named.emplace(info.id, info.pageno);
    if (info.name) named.emplace(info.name, info.pageno);
  }
  return named;
}

int32_t DjvuReader::State::ResolveTarget(miniexp_t target,
                                         const std::unordered_map<std::string, int32_t>& named) {
  const char* text = nullptr;
  if (!miniexp_stringp(target)) return -1;
  const size_t length = miniexp_to_lstr(target, &text);
  return text ? ResolveHref(std::string(text, length), named) : -1;
}

int32_t DjvuReader::State::ResolveHref(const std::string& href,
                                       const std::unordered_map<std::string, int32_t>& named) {
  if (href.size() < 2 || href[0] != '#') return -1;
  const std::string name = href.substr(1);
  if (name.size() <= 9 &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long number = 0;
    for (char c : name) number = number * 10 + (c - '0');
    if (number >= 1 && number <= static_cast<long>(pages.size())) {
      return static_cast<int32_t>(number - 1);
    }
  }
  const auto found = named.find(name);
  if (found != named.end() && found->second < static_cast<int32_t>(pages.size())) {
    return found->second;
  }
  return -1;
}

bool DjvuReader::State::Frame(int32_t index, const Entry& entry, StoredPageFrame* frame) {
  const PageFacts& facts = pages[static_cast<size_t>(index)];
  if (!facts.failure.empty()) {
    error = facts.failure;
    return false;
  }
  const bool turned = (facts.rotation & 1) != 0;
  frame->width = turned ? entry.height : entry.width;
  frame->height = turned ? entry.width : entry.height;
  frame->rotation = facts.rotation;
  return true;
}

template <class Get>
miniexp_t DjvuReader::State::Expression(Get get) {
  const auto hold = HoldLibrary();
  BeginCall();
  miniexp_t expr = miniexp_dummy;
  const bool ended = Pump([&] {
    expr = get();
    return expr != miniexp_dummy || !library_error.empty();
  });
  if (!ended || expr == miniexp_dummy) return miniexp_nil;
  return expr;
}

// The library's own text decoder crashes on some malformed text chunks, so
// the text is read from the file by our own chunk reader and decoder.
bool DjvuReader::GetPageText(int32_t index, PageText* out) {
  if (!out || !CheckPage(index)) return false;
  State& s = *state_;
  StoredPageFrame frame;
  if (!s.Frame(index, *EntryOf(index), &frame)) return false;
  if (!s.components_ready) {
    s.components_ready = true;
    if (!s.components.Load(s.document.get(), s.path, &s.components_error) &&
        s.components_error.empty()) {
      s.components_error = "the document's components cannot be placed";
    }
  }
  const std::string where = PageName(index);
  if (!s.components_error.empty()) {
    s.error = where + ": " + s.components_error;
    return false;
  }
  DjvuPlace place;
  if (!s.components.Page(index, &place)) {
    s.error = where + " has no component of its own";
    return false;
  }
  DjvuTextChunk chunk;
  std::string why;
  const auto included = [&](const std::string& id, DjvuPlace* p) {
    return s.components.Included(id, p);
  };
  if (!FindTextChunk(place, included, &chunk, &why)) {
    s.error = where + (why.empty() ? " has no hidden text" : ": " + why);
    return false;
  }
  const TextLayer layer = chunk.compressed
                              ? DecodeCompressedTextLayer(chunk.data.data(), chunk.data.size())
                              : DecodeTextLayer(chunk.data.data(), chunk.data.size());
  PageText page = TextFromZones(layer, frame);
  if (page.Empty()) {
    s.error = where + (layer.fault.empty() ? " has no hidden text"
                                           : ": its hidden text is damaged: " + layer.fault);
    return false;
  }
  *out = std::move(page);
  return true;
}

bool DjvuReader::GetPageLinks(int32_t index, std::vector<PageLink>* out) {
  if (!out || !CheckPage(index)) return false;
  State& s = *state_;
  StoredPageFrame frame;
  if (!s.Frame(index, *EntryOf(index), &frame)) return false;
  ddjvu_document_t* doc = s.document.get();
  const miniexp_t anno = s.Expression([&] { return ddjvu_document_get_pageanno(doc, index); });
  ExpressionHold hold(doc, anno);
  if (!miniexp_consp(anno)) return false;
  std::vector<miniexp_t> areas;
  if (miniexp_t* found = ddjvu_anno_get_hyperlinks(anno)) {
    for (miniexp_t* p = found; *p; ++p) areas.push_back(*p);
    std::free(found);
  }
  const auto& named = s.Names();
  std::vector<PageLink> links = LinksFromMapAreas(
      areas, frame, [&](const std::string& href) { return s.ResolveHref(href, named); });
  if (links.empty()) return false;
  *out = std::move(links);
  return true;
}

std::u16string DjvuReader::PageTitle(int32_t index) {
  if (!CheckPage(index)) return {};
  ddjvu_document_t* doc = state_->document.get();
  const int files = ddjvu_document_get_filenum(doc);
  for (int f = 0; f < files; ++f) {
    ddjvu_fileinfo_t info{};
    if (ddjvu_document_get_fileinfo(doc, f, &info) != DDJVU_JOB_OK) continue;
    if (info.type != 'P' || info.pageno != index) continue;
    // The directory gives every page a title, its file name by default.
    if (!info.title || !*info.title) return {};
    if ((info.id && std::strcmp(info.title, info.id) == 0) ||
        (info.name && std::strcmp(info.title, info.name) == 0)) {
      return {};
    }
    return Utf8ToUtf16(info.title);
  }
  return {};
}

DocumentMetadata DjvuReader::Metadata() {
  DocumentMetadata meta;
  if (!IsOpen()) return meta;
  State& s = *state_;
  ddjvu_document_t* doc = s.document.get();
  const miniexp_t anno = s.Expression([&] { return ddjvu_document_get_anno(doc, 1); });
  ExpressionHold hold(doc, anno);
  if (!miniexp_consp(anno)) return meta;
  const auto get = [&](const char* key) {
    const char* value = ddjvu_anno_get_metadata(anno, miniexp_symbol(key));
    return value ? Utf8ToUtf16(value) : std::u16string();
  };
  meta.title = get("title");
  meta.author = get("author");
  meta.subject = get("subject");
  meta.keywords = get("keywords");
  return meta;
}

// A page whose size is known and that has not failed; none otherwise.
const DjvuReader::Entry* DjvuReader::BudgetedEntry(int32_t index) {
  if (!IsOpen() || !state_) return nullptr;
  const Entry* entry = EntryOf(index);
  if (!entry || entry->width <= 0 || entry->height <= 0) return nullptr;
  if (!state_->pages[static_cast<size_t>(index)].failure.empty()) return nullptr;
  return entry;
}

// The library keeps a decoded page's layers at their stored size (IW44
// coefficients at two bytes a sample, three planes in colour; a JPEG layer
// as pixels) while it renders: a mask drawn whole at a byte a pixel, a
// background at its own size, the layers' own passes over a band, or, for
// a colour render of the page, the page composed whole at three bytes a
// pixel over its scaled background. A page whose chunks cannot be listed
// counts as the costliest render.
int64_t DjvuReader::PageDecodingBytes(int32_t index, bool layers) {
  const Entry* entry = BudgetedEntry(index);
  if (!entry) return 0;
  const int64_t page = int64_t{entry->width} * entry->height;
  StoredChunks chunks = state_->Chunks(index);
  if (!chunks.mask && !chunks.background) chunks.mask = chunks.background = true;
  if (!chunks.background) return page;  // bitonal: the mask drawn whole
  int64_t background = int64_t{chunks.background_width} * chunks.background_height;
  int64_t stored = background * (chunks.background_grey ? 2 : 6);
  if (background <= 0) {
    background = page / (kUsualBackgroundReduction * kUsualBackgroundReduction);
    stored = background * 3;
  }
  stored += int64_t{chunks.foreground_width} * chunks.foreground_height * 6;
  if (layers && chunks.mask) return stored + std::max(page, background * 3) + 2 * kBandBytes;
  return stored + background * 3 + page * 3 + (chunks.mask ? page : 0);
}

// A compound page's text in several colours comes as one mask per colour,
// each cut to its colour's box: together about one more page of mask.
int64_t DjvuReader::PageResultBytes(int32_t index, bool layers) {
  const Entry* entry = BudgetedEntry(index);
  if (!entry) return 0;
  const int64_t page = int64_t{entry->width} * entry->height;
  const StoredChunks chunks = state_->Chunks(index);
  if (!chunks.mask && !chunks.background) return page * 3;  // not known: a colour render
  if (!chunks.background) return page;                      // bitonal: the mask alone
  if (!layers || !chunks.mask) return page * 3;
  int64_t background = int64_t{chunks.background_width} * chunks.background_height;
  if (background <= 0) background = page / (kUsualBackgroundReduction * kUsualBackgroundReduction);
  const int64_t foreground = int64_t{chunks.foreground_width} * chunks.foreground_height * 3;
  return page + background * (chunks.background_grey ? 1 : 3) + foreground +
         (chunks.palette_colours > 1 ? page : 0);
}

}  // namespace zendry
